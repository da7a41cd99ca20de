#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace parketon::engine {

/**
 * Which level of a slide or a pyramidal TIFF a cut reads: by number, by microns per pixel or
 * by magnification; at most one is set (none: level 0).
 */
struct LevelChoice {
    std::optional<int> level;
    std::optional<double> mpp;
    std::optional<double> magnification;
    bool any() const { return level || mpp || magnification; }
};

/** One level as its file gives it: its size, and how much smaller than level 0 it is. */
struct LevelSize {
    int width = 0;
    int height = 0;
    double downsample = 1;
};

/** An image of a slide that is no level (a label, a macro, a thumbnail). */
struct AssociatedImage {
    QString name;
    int width = 0;
    int height = 0;
};

/** What a slide or a pyramidal TIFF tells about itself, level 0 first. */
struct SlideFacts {
    QString vendor;                 // OpenSlide's name for a vendor's format, "tiff" for ours
    std::vector<LevelSize> levels;  // finest first, never empty
    std::optional<double> mppX;     // microns per pixel of level 0, where recorded
    std::optional<double> mppY;
    std::optional<double> objectivePower;  // the magnification of level 0, where recorded
    std::vector<AssociatedImage> associated;
    std::vector<std::pair<QString, QString>> properties;  // the slide's own, by name
};

/**
 * The level a cut reads and what it makes of it: the level's rows reduced by a box filter of
 * `reduce` x `reduce` pixels (1: as they are) into a picture of width x height.
 */
struct ChosenLevel {
    int level = 0;
    int reduce = 1;
    int width = 0;
    int height = 0;
    double downsample = 1;  // of the picture made against level 0: the level's times `reduce`
    std::optional<double> mppX;
    std::optional<double> mppY;
    std::optional<double> magnification;
};

/**
 * How far a level's mpp or magnification may lie from the one asked for and still count as
 * it (slides record 0.2527 where they mean 0.25): 2 %.
 */
inline constexpr double kLevelTolerance = 0.02;

/**
 * The level `choice` asks for among `facts`' levels. By number: that level. By mpp (or
 * magnification, which the slide's objective power turns into a downsample): the coarsest
 * level whose mpp is at or below the target (within kLevelTolerance) that a whole factor
 * brings to the target (within kLevelTolerance), reduced by that factor; where the coarsest
 * such level needs a factor that is not whole, the next finer one is tried, down to level 0.
 * Throws
 * UsageError naming `path` for a level that does not exist, an mpp or a magnification the
 * slide does not record, a target finer than level 0, or one that no whole factor reaches.
 */
ChosenLevel ChooseLevel(const QString& path, const SlideFacts& facts, const LevelChoice& choice);

/**
 * Where pixel `at` of a level whose downsample is `downsample` lies in level 0: truncated, as
 * OpenSlide's readers (and vips's openslideload) place a level's pixels.
 */
inline std::int64_t LevelZero(std::int64_t at, double downsample) {
    return static_cast<std::int64_t>(static_cast<double>(at) * downsample);
}

}  // namespace parketon::engine

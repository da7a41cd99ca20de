#pragma once

#include "engine/codecs/tileencoder.h"
#include "engine/plan/cutplan.h"

#include <QRgb>
#include <QString>

#include <cstdint>

#include <functional>
#include <optional>
#include <vector>

namespace parketon::engine {

/** The manifest layout this code writes and reads. */
inline constexpr int kManifestVersion = 2;

/** One tile as a manifest lists it. */
struct ManifestTile {
    QString file;  // relative to the manifest's tile folder
    TileInfo info;
    bool blank = false;  // left out as blank: every pixel is the background (within tolerance)
    std::optional<double> foreground;  // the tile's foreground share, with a foreground rule
    bool sparse = false;               // left out: its foreground share was below the least
    bool dropped = false;              // left out: not chosen (labels' --empty-tiles)
};

/** A mask cut with the picture: its tiles are the picture's, named with ".NAME.png". */
struct ManifestMask {
    QString name;
    QString file;  // absolute path at the time of the cut
    std::uint32_t padding = 0;
    int factorX = 1;  // each mask pixel covers factorX x factorY picture pixels
    int factorY = 1;
    friend bool operator==(const ManifestMask&, const ManifestMask&) = default;
};

/**
 * What a manifest says of the level of a slide or a pyramidal TIFF that a cut read: each tile
 * is then also placed in level 0 (level0_x, level0_y, level0_width, level0_height).
 */
struct ManifestLevel {
    QString vendor;  // OpenSlide's name of the vendor's format, "tiff" for the TIFF reader's levels
    int level = 0;
    int reduce = 1;         // the box filter's factor on the level, 1 for none
    double downsample = 1;  // of the tiles' picture against level 0
    int levelZeroWidth = 0;
    int levelZeroHeight = 0;
    std::optional<double> mppX;  // of the tiles' picture, where the file records level 0's
    std::optional<double> mppY;
    std::optional<double> objectivePower;  // of level 0, where recorded
    std::optional<double> magnification;   // of the tiles' picture
    struct Associated {
        QString name;
        int width = 0;
        int height = 0;
    };
    std::vector<Associated> associated;  // the label, macro, thumbnail: listed, not cut
};

/**
 * Everything a manifest says about a cut: enough to put the picture back together. JSON:
 * one object with the picture-level fields and a "tiles" array. CSV: the picture-level
 * fields as leading "# key=value" comment lines, then a header and one line per tile.
 */
struct Manifest {
    int version = kManifestVersion;
    QString picture;  // absolute path at the time of the cut
    QString folder;   // absolute path of the tiles' folder at the time of the cut
    CutPlan plan;
    QRgb background = 0xff000000;
    TileFormat format = TileFormat::Bmp;
    QString nameTemplate;
    std::optional<int> skipBlank;     // the blank tolerance, when blank tiles were left out
    std::vector<ManifestMask> masks;  // JSON only: a CSV manifest keeps no masks
    /**
     * What was done with the picture's colours, for a picture that carries a colour profile
     * or is CMYK (all empty for an sRGB picture, and then not written): `colour` "srgb"
     * (converted to sRGB, tiles without a profile), "embed" (pixels as stored, the profile
     * in every tile) or "keep" (pixels as stored, the profile in `profileFile` beside the
     * tiles); `colourSpace` "rgb", "grey" or "cmyk"; `colourProfile` the description of the
     * profile used (the standard CMYK profile's for a CMYK picture without one).
     */
    QString colour;
    QString colourSpace;
    QString colourProfile;
    QString profileFile;
    // The Exif orientation the picture's file gives, and the one its tiles were cut under
    // (the same when it was applied, 1 when the pixels were cut as stored). Written only when
    // either is not 1; both 1 in a manifest that lists neither.
    int orientation = 1;
    int orientationApplied = 1;
    std::optional<ManifestLevel> level;  // a slide's or a pyramidal TIFF's level
    std::vector<ManifestTile> tiles;
    /** The annotations of the picture's labels left out, one "<why>" line each; empty: none. */
    QString labelProblems;
};

/**
 * Writes the manifest as CSV (FILE.csv) or JSON (anything else): the picture-level fields,
 * then manifest.tiles in their order (column by column, as a cut lists them). The file is
 * replaced atomically. Failures: "Cannot create file ..." and "Stream write error".
 */
void WriteManifest(const QString& path, const Manifest& manifest);

/** The JSON manifest WriteManifest would write, as bytes (the manifest an archive holds). */
QByteArray ManifestJson(const Manifest& manifest);

/** Called for each tile as it is read, with the manifest's picture-level fields filled. */
using ManifestTileFn = std::function<void(const Manifest& manifest, const ManifestTile& tile)>;

/**
 * Reads a manifest that WriteManifest wrote (JSON or CSV, told apart by its first byte).
 * The grid is rebuilt from the picture-level fields and every tile must lie where that grid
 * puts it. With `onTile`, the tiles are handed to it one by one instead of being collected in
 * Manifest::tiles, so a manifest of millions of tiles is read in little memory: the file is
 * mapped and parsed in place, no document tree is built. Failures: "Cannot open file ..."
 * and parketon::Error "Manifest "..." is not valid: ..." saying what is wrong.
 */
Manifest ReadManifest(const QString& path, const ManifestTileFn& onTile = {});

/** ReadManifest of a manifest's text already in memory; `path` names it in messages. */
Manifest ReadManifestBytes(const QString& path, const QByteArray& text,
                           const ManifestTileFn& onTile = {});

}  // namespace parketon::engine

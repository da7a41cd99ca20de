#pragma once

#include "engine/codecs/tileencoder.h"
#include "engine/output/tilesink.h"
#include "engine/plan/pyramidplan.h"
#include "engine/plan/pyramidwork.h"
#include "engine/sources/bandsource.h"

#include <QRgb>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace parketon::engine {

struct PyramidCutSettings {
    TileFormat format = TileFormat::Jpg;
    EncoderSettings encoder;
    int jobs = 1;
    /** Tiles the sink holds already with the right pixel size are not encoded again. */
    bool resume = false;
    /**
     * Tiles whose every pixel is blank (FirstNotBlank: transparent, or within this many levels
     * of blankBackground in each channel) are left out, at every level, and tiles.json lists
     * the tiles there are.
     */
    std::optional<int> skipBlank;
    QRgb blankBackground = qRgba(255, 255, 255, 255);
};

struct PyramidCutResult {
    std::int64_t written = 0;  // tiles and other files
    std::int64_t skipped = 0;  // tiles already there (resume)
    /** What became of each tile, in the order the builder made them. */
    std::vector<TileRecord> records;
};

/** Called on the reading thread with the tiles made so far and the work's tile count. */
using PyramidProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

/** How many tiles `work` makes. */
std::int64_t PyramidWorkTiles(const PyramidPlan& plan, const PyramidWork& work);

/**
 * Reads the rows `work` needs from `source` once, from the top, and hands its tiles (and,
 * when work.textFiles, the metadata files and google's blank tile, after every tile) to
 * `sink`. The calling thread builds the levels; the crew (settings.jobs threads) encodes
 * copies of the tiles, a bounded queue between them. The sink is not committed here. The first
 * failure stops the cut and is thrown once the threads are done, after the tiles this run
 * wrote or kept are taken back (TileSink::remove: the rows they came from may be those a
 * damaged picture gave before its reader found the damage); `stop`, set from elsewhere (a
 * signal), ends it with parketon::EAbort after the tiles in flight, which stay.
 */
PyramidCutResult CutPyramid(BandSource& source, const PyramidPlan& plan, const PyramidWork& work,
                            const PyramidCutSettings& settings, TileSink& sink,
                            const PyramidProgressFn& progress = {},
                            const std::atomic<bool>* stop = nullptr);

}  // namespace parketon::engine

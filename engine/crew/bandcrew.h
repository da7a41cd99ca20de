#pragma once

#include "engine/codecs/bmp.h"
#include "engine/codecs/tileencoder.h"
#include "engine/output/tileoutput.h"
#include "engine/plan/cutplan.h"
#include "engine/plan/tilenames.h"
#include "engine/sources/bandsource.h"

#include <QRgb>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace parketon::engine {

struct CutSettings {
    QString outDir;
    QString nameTemplate = QString::fromUtf16(kDefaultNameTemplate);
    TileFormat format = TileFormat::Bmp;
    QRgb background = 0xff000000;
    int jobs = 1;
    bool resume = false;
    EncoderSettings encoder;
    // The tile rows to cut and list, firstRow .. endRow - 1 (a share of a batch); endRow -1:
    // to the last row.
    int firstRow = 0;
    int endRow = -1;
    /** When set, a tile within this many levels of the background in every channel of every
     *  pixel (padding included) is blank and not written. */
    std::optional<int> skipBlank;
    /** When set, the tiles go here (an archive) instead of into outDir, each at its place in
     *  the cut's order: row by row of the rows cut, column by column within a row. Not with
     *  resume. */
    TileOutput* output = nullptr;
};

/** The tile rows settings.firstRow .. endRow - 1, clamped to the plan, as [first, end). */
std::pair<int, int> RowsToCut(const CutPlan& plan, const CutSettings& settings);

struct CutResult {
    std::int64_t written = 0;
    std::int64_t skipped = 0;  // already there with the right size (--resume)
    std::int64_t blank = 0;    // not written: blank (settings.skipBlank)
    /** By tile index, which tiles were blank; empty unless settings.skipBlank. */
    std::vector<bool> blankTiles;
};

/** Called on the cutting thread after each band with the tiles done so far. */
using ProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

/**
 * Cuts the source band by band (one row of tiles at a time) and writes every tile of the
 * plan into settings.outDir, which must exist, with settings.jobs threads encoding and
 * writing the tiles of a band while the calling thread reads and prepares the next band.
 * Tiles keep the source's layout(): a deeper one than BGR goes to TileEncoder::encodeDeep, its
 * padding the background with its alpha.
 * Each file is written atomically (it gets its name only once complete). Memory: one band of
 * the picture and two bands of tiles, plus one encoded tile per thread. A failure stops the cut
 * and is thrown once the threads have finished their current tile; `stop`, when set from
 * elsewhere (a signal), ends the cut after the tiles in flight with parketon::EAbort.
 */
CutResult CutTiles(BandSource& source, const CutPlan& plan, const CutSettings& settings,
                   const ProgressFn& progress = {}, const std::atomic<bool>* stop = nullptr);

}  // namespace parketon::engine

#pragma once

#include "engine/codecs/tileencoder.h"
#include "engine/masks/masklayer.h"
#include "engine/output/tilesink.h"
#include "engine/plan/cutplan.h"
#include "engine/plan/tilenames.h"
#include "engine/sources/bandsource.h"

#include <QRgb>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace parketon::engine {

/** How the tiles of a flat cut are made: their names, format, padding and which rows. */
struct CutSettings {
    QString outDir;  // for CutTiles, and the manifest's folder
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
    /** Masks cut with exactly the picture's windows, each a layer of PNG tiles after the
     *  picture's (MaskTileFile names them), read band by band beside it. */
    std::vector<MaskLayer> masks;
    /** Tiles whose share of a mask's values is below the rule's least are left out (sparse). */
    std::optional<ForegroundRule> foreground;
    /** The tiles to cut, by TileInfo::index; the others are left out as dropped. Empty:
     *  every tile. */
    std::vector<bool> wanted;
    /** Each tile's share of tissue by TileInfo::index, recorded as its foreground share; a
     *  tile below leastShare is left out as sparse before its pixels are looked at, and a band
     *  of such tiles is passed over unread. Empty: no tissue filter. */
    std::vector<double> shares;
    double leastShare = 0;
    /** When set, each tile's data set split (TileRecord::split), from its place. */
    std::function<std::string(const TileInfo&)> splitOf;
};

/** The tile rows settings.firstRow .. endRow - 1, clamped to the plan, as [first, end). */
std::pair<int, int> RowsToCut(const CutPlan& plan, const CutSettings& settings);

struct CutResult {
    std::int64_t written = 0;
    std::int64_t skipped = 0;  // already there with the right size (--resume)
    std::int64_t blank = 0;    // not written: blank (settings.skipBlank)
    std::int64_t dropped = 0;  // not written: not wanted (settings.wanted)
    /** What became of each tile of the rows cut, in plan order (row by row). */
    std::vector<TileRecord> records;
};

/** Called on the cutting thread after each band with the tiles done so far. */
using ProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

/**
 * Cuts the source band by band (one row of tiles at a time) and hands every tile of the
 * rows settings cuts to `sink`, on a crew of settings.jobs threads: the calling thread reads
 * the next band while the crew encodes the tiles of the band before straight from its rows
 * (a tile is copied only to pad it or to lay it out as a BMP file). Memory: two bands of the
 * picture, and one tile per thread. Tiles keep the source's layout(); one deeper than BGR goes
 * to TileEncoder::encodeDeep, its padding the background with its alpha. Overlapping bands
 * take the rows they share from the band before, so the source is read forward only.
 *
 * With settings.resume a band whose tiles are all there is passed over without decoding it
 * where the source can (BandSource::skipRows), and a tile that is there is not made again.
 *
 * A failure stops the cut and is thrown once the threads have finished their current tile,
 * after the tiles this cut wrote or kept are taken back (TileSink::remove): a source may find
 * its damage only after the rows it gave. `stop`, when set from elsewhere (a signal), ends the
 * cut after the tiles in flight with parketon::EAbort, the tiles written staying. The sink is
 * not committed here.
 */
CutResult CutGrid(BandSource& source, const CutPlan& plan, const CutSettings& settings,
                  TileSink& sink, const ProgressFn& progress = {},
                  const std::atomic<bool>* stop = nullptr);

/**
 * The records CutGrid would make of the rows settings cuts, without a pixel read: each tile's
 * place and names, the tiles settings.wanted leaves out as dropped, and those below
 * settings.leastShare as sparse, with their share. Blank tiles cannot be told without pixels.
 */
CutResult ListGrid(const CutPlan& plan, const CutSettings& settings);

/** CutGrid into the folder settings.outDir, which must exist. */
CutResult CutTiles(BandSource& source, const CutPlan& plan, const CutSettings& settings,
                   const ProgressFn& progress = {}, const std::atomic<bool>* stop = nullptr);

}  // namespace parketon::engine

#pragma once

#include "cutengine/bandsource.h"
#include "cutengine/nametemplate.h"
#include "tiling/tilegrid.h"

#include <QRgb>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace parketon::cut {

/** What becomes of the tiles at the right and bottom edges that reach past the picture. */
enum class EdgeMode {
    Pad,   ///< full tile size, the background where the picture ends (the window's way)
    Keep,  ///< cut to the picture: edge tiles are smaller
    Drop,  ///< not written at all
};

enum class TileFormat { Bmp, Png, Jpg };

/** The tiles of one cut: the grid after the edge rule, and each tile's place and size. */
struct CutPlan {
    int pictureWidth = 0;
    int pictureHeight = 0;
    tiling::TileSize tile;
    EdgeMode edge = EdgeMode::Pad;
    int columns = 0;
    int rows = 0;

    std::int64_t parts() const { return std::int64_t{columns} * rows; }
};

/** One tile as it is written and listed in the manifest. */
struct TileInfo {
    int col = 0;
    int row = 0;
    std::int64_t index = 0;  // column-major, as the window orders its tiles
    int x = 0;               // top-left in the picture
    int y = 0;
    int width = 0;  // of the tile file
    int height = 0;
    int padRight = 0;  // background columns at the right, rows at the bottom
    int padBottom = 0;
};

/** The grid for a picture, a tile size (both sides positive) and an edge rule. */
CutPlan MakePlan(int pictureWidth, int pictureHeight, tiling::TileSize tile, EdgeMode edge);

TileInfo PlanTile(const CutPlan& plan, int col, int row);

/** The size of a tile file in BMP form, headers included. */
std::uint64_t BmpTileBytes(const TileInfo& tile);

/** Bytes of all tiles in BMP form. */
std::uint64_t BmpTotalBytes(const CutPlan& plan);

struct CutSettings {
    QString outDir;
    QString nameTemplate = QStringLiteral("{col}-{row}.bmp");
    TileFormat format = TileFormat::Bmp;
    QRgb background = 0xff000000;
    int jobs = 1;
    bool resume = false;
    int quality = -1;  // JPEG/PNG writer quality, -1 for Qt's default
    // The tile rows to cut and list, firstRow .. endRow - 1 (a share of a batch); endRow -1:
    // to the last row.
    int firstRow = 0;
    int endRow = -1;
};

/** The tile rows settings.firstRow .. endRow - 1, clamped to the plan, as [first, end). */
std::pair<int, int> RowsToCut(const CutPlan& plan, const CutSettings& settings);

struct CutResult {
    std::int64_t written = 0;
    std::int64_t skipped = 0;  // already there with the right size (--resume)
};

/** Called on the cutting thread after each band with the tiles done so far. */
using ProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

/**
 * Cuts the source band by band (one row of tiles at a time) and writes every tile of the
 * plan into settings.outDir, which must exist, with settings.jobs threads encoding and
 * writing the tiles of a band while the calling thread reads and prepares the next band.
 * Each file is written atomically (it gets its name only once complete). Memory: one band of
 * the picture and two bands of tiles, plus one encoded tile per thread. A failure stops the cut
 * and is thrown once the threads have finished their current tile; `stop`, when set from
 * elsewhere (a signal), ends the cut after the tiles in flight with parketon::EAbort.
 */
CutResult CutTiles(BandSource& source, const CutPlan& plan, const CutSettings& settings,
                   const ProgressFn& progress = {}, const std::atomic<bool>* stop = nullptr);

}  // namespace parketon::cut

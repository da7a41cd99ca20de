#include "engine/job/windowexport.h"

#include "core/errors.h"
#include "engine/crew/crew.h"
#include "engine/output/foldersink.h"
#include "engine/plan/cutplan.h"
#include "engine/plan/tilenames.h"
#include "engine/sources/imagebands.h"

#include <QCoreApplication>
#include <QFile>
#include <QRect>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace parketon::engine {

namespace {

// Starts fetching the picture rows of tile (column, row) into the cache. A tile's rows lie a
// picture line apart, each on its own page, where the hardware does not see them coming:
// fetched while the tile before is being written, they no longer stall the copy. A tile
// too large to stay in the cache until its turn is left to the copy itself.
void PrefetchTile(const QImage& bitmap, const TileInfo& info) {
    if (bitmap.isNull()) return;
    const std::int64_t top = std::max(info.y, 0);
    const std::int64_t bottom = std::min<std::int64_t>(
        std::int64_t{info.y} + info.height - info.padBottom, bitmap.height());
    const std::int64_t depth = bitmap.depth();
    const std::int64_t first = std::max(info.x, 0) * depth / 8 & ~63;
    const std::int64_t last =
        (std::min<std::int64_t>(std::int64_t{info.x} + info.width - info.padRight, bitmap.width()) *
             depth +
         7) /
        8;
    if ((bottom - top) * (last - first) > 512 * 1024) return;
    const uchar* const bits = bitmap.constBits();
    const qsizetype stride = bitmap.bytesPerLine();
    for (std::int64_t y = top; y < bottom; ++y) {
        const uchar* const line = bits + y * stride;
        for (std::int64_t offset = first; offset < last; offset += 64)
            __builtin_prefetch(line + offset);
    }
}

// Tiles of at least this many bytes are made ahead on a thread of their own; for smaller ones
// the hand-over would cost about as much as making them.
constexpr std::size_t kMakeAheadBytes = 64 * 1024;

}  // namespace

void ExportTiles(const TileExportJob& job, const TileCallback& afterTile) {
    if (job.grid.Columns < 1 || job.grid.Rows < 1) return;

    // The files go into the folder as every cut's do, each named before its callback. A
    // folder that cannot be opened leaves every tile to the ordinary write, which reports why.
    FolderSink folder(job.folder, TileFormat::Bmp, {}, FolderSink::Unopened::WriteEachFile);
    folder.prepare(1);
    TileRecord record;
    record.files.resize(1);

    // Large tiles are made one ahead on a second thread, in a second buffer, while the tile
    // before is written; small ones one after the other in a single buffer. Either way each
    // tile is complete before it is written, and the tiles are written in order. The buffers
    // outlive the maker, which finishes the tile in hand before it goes.
    std::unique_ptr<BmpImage> tile;
    std::unique_ptr<BmpImage> nextTile;
    // The crew in its ordered way: one thread, one tile ahead, whose failure shows at the
    // tile's turn.
    Crew::Group ahead;  // before the crew: a tile being made when a failure comes finishes first
    std::unique_ptr<Crew> maker;
    if (!job.bitmap.isNull() &&
        BmpFileSize(std::uint32_t(job.size.width), std::uint32_t(job.size.height)) >=
            kMakeAheadBytes &&
        job.grid.Columns * std::int64_t{job.grid.Rows} > 1) {
        try {
            maker = std::make_unique<Crew>(1, nullptr, 1);
        } catch (const std::system_error&) {
            // No thread to be had: the tiles are made one after the other.
        }
    }
    // The tiles' places: the plan the command line cuts by, tiles of the job's size with the
    // background (black) past the picture's edges. A size no tile can have fails here as the
    // tile's buffer would fail.
    if (!BmpSizeFits(job.size.width, job.size.height))
        throw EOutOfResources(QStringLiteral("Out of system resources"));
    const CutPlan plan = MakePlan(job.bitmap.width(), job.bitmap.height(), job.size, EdgeMode::Pad);
    bool nextMade = false;  // nextTile holds the tile whose turn it is
    char name[32];
    for (std::int32_t column = 0; column < job.grid.Columns; ++column) {
        for (std::int32_t row = 0; row < job.grid.Rows; ++row) {
            const bool last = row + 1 == job.grid.Rows && column + 1 == job.grid.Columns;
            const std::int32_t nextColumn = row + 1 < job.grid.Rows ? column : column + 1;
            const std::int32_t nextRow = row + 1 < job.grid.Rows ? row + 1 : 0;
            if (nextMade) {
                std::swap(tile, nextTile);
                nextMade = false;
            } else {
                if (!tile) {
                    tile = std::make_unique<BmpImage>(job.size.width, job.size.height);
                    tile->fillBlack();
                }
                MakeTile(job.bitmap, PlanTile(plan, column, row), *tile);
            }
            if (maker && !last) {
                if (!nextTile) {
                    nextTile = std::make_unique<BmpImage>(job.size.width, job.size.height);
                    nextTile->fillBlack();
                }
                maker->add(ahead, [&, info = PlanTile(plan, nextColumn, nextRow)](int) {
                    MakeTile(job.bitmap, info, *nextTile);
                });
            } else if (!last) {
                PrefetchTile(job.bitmap, PlanTile(plan, nextColumn, nextRow));
            }

            DefaultTileName(name, column, row);
            record.files.front().assign(name);
            const LayerBytes bytes[] = {tile->fileBytes()};
            folder.put(0, record, bytes);
            folder.flush(0);

            if (afterTile) afterTile(column, row);
            if (maker && !last) {
                maker->wait(ahead);
                maker->rethrow();  // a failure to make the next tile shows at its turn
                nextMade = true;
            }
        }
    }
}

}  // namespace parketon::engine

#pragma once

#include "engine/codecs/bmp.h"
#include "engine/plan/tilegrid.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

namespace parketon::engine {

/** What an export works on, all taken before the first tile and never changed afterwards. */
struct TileExportJob {
    /** The target folder as the folder dialog gives it, without a trailing separator. */
    QString folder;
    /** Both sides non-zero. */
    TileSize size;
    TileGrid grid;
    /** The picture's pixels, shared (not copied); null when the picture is not a bitmap. */
    QImage bitmap;
};

/** Runs after each tile file has been written, with that tile's column and row. */
using TileCallback = std::function<void(std::int32_t column, std::int32_t row)>;

/**
 * Writes every tile of the job column by column, top to bottom within a column, each to
 * TileFileName via WriteTileFile, calling `afterTile` after each one. At most one tile is in
 * memory at a time. A failure (see MakeTile, BmpImage and WriteTileFile) ends the export
 * where it happens; the tiles written before stay. A grid without columns or rows writes
 * nothing.
 */
void ExportTiles(const TileExportJob& job, const TileCallback& afterTile);

}  // namespace parketon::engine

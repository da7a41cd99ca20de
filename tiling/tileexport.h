#pragma once

#include "tiling/bmpwriter.h"
#include "tiling/tilegrid.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

namespace parketon::tiling {

/** A rectangle of picture pixels, right and bottom exclusive; 64-bit so no tile overflows. */
struct PixelRect {
    std::int64_t Left = 0;
    std::int64_t Top = 0;
    std::int64_t Right = 0;
    std::int64_t Bottom = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

/** Source rectangle of tile (column, row): left c * width, top r * height, one tile in size. */
PixelRect TileSourceRect(std::int32_t column, std::int32_t row, TileSize size);

/** The tile's file: folder, "/", column, "-", row, ".bmp" (decimal, no leading zeros). */
QString TileFileName(const QString& folder, std::int32_t column, std::int32_t row);

/**
 * Makes tile (column, row) in `tile` (already of the tile's size): black, then the part of
 * the tile's source rectangle that lies inside `bitmap` copied one to one to its top-left.
 * Indexed, 16-, 24- and 32-bit bitmaps are read as they are; any other format is converted
 * for this tile's pixels only. A null `bitmap` (the picture is not a bitmap) throws
 * EInvalidGraphicOperation("Can only modify an image if it contains a bitmap").
 */
void MakeTile(const QImage& bitmap, std::int32_t column, std::int32_t row, BmpImage& tile);

/** What an export works on, all taken before the first tile and never changed afterwards. */
struct TileExportJob {
    /** The target folder as the folder dialog gives it, without a trailing separator. */
    QString Folder;
    /** Both sides non-zero. */
    TileSize Size;
    TileGrid Grid;
    /** The picture's pixels, shared (not copied); null when the picture is not a bitmap. */
    QImage Bitmap;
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

/**
 * The per-tile step of an interactive front end: show the tile's column as the progress
 * position, then run every pending event, so the window stays live during the export.
 */
TileCallback ProgressAndEvents(std::function<void(std::int32_t column)> setPosition);

}  // namespace parketon::tiling

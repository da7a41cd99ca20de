#pragma once

#include "engine/codecs/bmp.h"
#include "engine/sources/bandsource.h"

#include <QImage>

#include <cstdint>
#include <memory>

namespace parketon::engine {

/**
 * Makes tile (column, row) in `tile` (already of the tile's size): black, then the part of
 * the tile's source rectangle that lies inside `bitmap` copied one to one to its top-left.
 * Indexed, 16-, 24- and 32-bit bitmaps are read as they are; any other format is converted
 * for this tile's pixels only. A null `bitmap` (the picture is not a bitmap) throws
 * EInvalidGraphicOperation("Can only modify an image if it contains a bitmap").
 */
void MakeTile(const QImage& bitmap, std::int32_t column, std::int32_t row, BmpImage& tile);

/**
 * Bands of a picture held whole in memory, the rows converted exactly as the window's export
 * converts a tile's pixels. Bands of the first band's height at multiples of it are converted
 * whole; bands that start elsewhere (overlapping tiles, an equal split) a row at a time. A
 * null image (the picture is not a bitmap) fails at the first band with "Can only modify an
 * image if it contains a bitmap".
 */
std::unique_ptr<BandSource> ImageBands(QImage image);

}  // namespace parketon::engine

#pragma once

#include "engine/codecs/bmp.h"
#include "engine/plan/cutplan.h"
#include "engine/sources/bandsource.h"

#include <QImage>
#include <QRgb>

#include <memory>

namespace parketon::engine {

/**
 * Makes the tile `info` of a plan over `bitmap` (PlanTile) in `tile`, already of the tile's
 * size: the tile's picture pixels (info.x, info.y on, the tile less its padding) copied one to
 * one to its top-left, black in the padding. Indexed, 16-, 24- and 32-bit bitmaps are read as
 * they are; any other format is converted for this tile's pixels only. A null `bitmap` (the
 * picture is not a bitmap) throws EInvalidGraphicOperation("Can only modify an image if it
 * contains a bitmap").
 */
void MakeTile(const QImage& bitmap, const TileInfo& info, BmpImage& tile);

/**
 * Bands of a picture held whole in memory, the rows converted exactly as the window's export
 * converts a tile's pixels. Bands of the first band's height at multiples of it are converted
 * whole; bands that start elsewhere (overlapping tiles, an equal split) a row at a time. A
 * null image (the picture is not a bitmap) fails at the first band with "Can only modify an
 * image if it contains a bitmap". With a `keep` deeper than Bgr8, an image with alpha or
 * 16-bit samples gives its rows in the layout FitLayout gives for it instead, converted by Qt
 * (alpha straight).
 */
std::unique_ptr<BandSource> ImageBands(QImage image, PixelLayout keep = PixelLayout::Bgr8);

/**
 * As ImageBands, for a picture of a kind the window does not read: where its rows are read as
 * Bgr8, an image with alpha or 16-bit samples is reduced as the streamed sources reduce theirs
 * (ConvertRowTo: alpha laid over `background`, samples rounded to 8 bits) rather than by the
 * window's conversion, which drops alpha. An 8-bit image without alpha gives the same rows as
 * ImageBands. With `grey`, an image Qt holds as grey (Grayscale8, Grayscale16) gives Grey8 or
 * Grey16 rows, as FitLayout keeps its depth.
 */
std::unique_ptr<BandSource> DecodedPictureBands(QImage image, PixelLayout keep, QRgb background,
                                                bool grey = false);

}  // namespace parketon::engine

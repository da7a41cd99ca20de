#pragma once

#include "engine/pixels/pixellayout.h"

#include <QRgb>

#include <cstddef>
#include <cstdint>

namespace parketon::engine {

/**
 * The first of `count` pixels in `layout` that is not blank, or -1: a pixel is blank when it
 * is fully transparent, whatever colour it stores, or when each of its channels (alpha too,
 * where the layout has it) is within `tolerance` levels of the background's (for 16-bit
 * samples, levels of 257). A grey pixel's sample is held against each of the background's red,
 * green and blue, as the same pixel widened to colour would be.
 */
int FirstNotBlank(const std::uint8_t* pixels, int count, PixelLayout layout, QRgb background,
                  int tolerance);

/**
 * Whether every pixel of `height` rows of `width` pixels, `top` the top row and `stride` the
 * bytes from a row to the row below (negative for rows stored bottom-up), is blank as
 * FirstNotBlank tells it.
 */
bool RowsBlank(const std::uint8_t* top, std::ptrdiff_t stride, int width, int height,
               PixelLayout layout, QRgb background, int tolerance);

}  // namespace parketon::engine

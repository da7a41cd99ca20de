#pragma once

// The libwmf side of old-style metafiles. libwmf's headers define macros that clash with Qt's,
// so this interface carries no Qt type and its implementation includes no Qt header.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace parketon::picture::detail {

struct WmfRendering {
    int width = 0;
    int height = 0;
    /** Rows top-down, 0xAARRGGBB. */
    std::vector<std::uint32_t> pixels;
};

/**
 * Plays a placeable metafile (`data` starts with the 22-byte placeable header) onto a
 * width x height canvas. False if libwmf refuses it.
 */
bool RenderWmf(const unsigned char* data, std::size_t size, int width, int height,
               WmfRendering& out);

}  // namespace parketon::picture::detail

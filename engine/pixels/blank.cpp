#include "engine/pixels/blank.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace parketon::engine {

int FirstNotBlank(const std::uint8_t* pixels, int count, PixelLayout layout, QRgb background,
                  int tolerance) {
    const std::size_t bpp = BytesPerPixel(layout);
    const bool alpha = HasAlpha(layout);
    const int channels = alpha ? 4 : 3;
    const bool wide = IsWide(layout);
    const std::array<std::uint8_t, 8> bg = BackgroundPixel(layout, background);
    const int within = std::max(tolerance, 0) * (wide ? 257 : 1);
    const auto sample = [&](const std::uint8_t* p, int c) {
        if (!wide) return int{p[c]};
        std::uint16_t v;
        std::memcpy(&v, p + 2 * c, 2);
        return int{v};
    };
    for (int x = 0; x < count; ++x) {
        const std::uint8_t* p = pixels + bpp * static_cast<std::size_t>(x);
        if (alpha && sample(p, 3) == 0) continue;
        for (int c = 0; c < channels; ++c) {
            if (std::abs(sample(p, c) - sample(bg.data(), c)) > within) return x;
        }
    }
    return -1;
}

bool RowsBlank(const std::uint8_t* top, std::ptrdiff_t stride, int width, int height,
               PixelLayout layout, QRgb background, int tolerance) {
    if (layout == PixelLayout::Bgr8 && tolerance <= 0) {
        // The common case, an exact background without alpha: whole rows compared at once.
        const auto rowBytes = static_cast<std::size_t>(width) * 3;
        const std::array<std::uint8_t, 8> bg = BackgroundPixel(layout, background);
        std::vector<std::uint8_t> plain(rowBytes);
        for (std::size_t k = 0; k < rowBytes; ++k) plain[k] = bg[k % 3];
        for (int y = 0; y < height; ++y) {
            if (std::memcmp(top + stride * y, plain.data(), rowBytes) != 0) return false;
        }
        return true;
    }
    for (int y = 0; y < height; ++y) {
        if (FirstNotBlank(top + stride * y, width, layout, background, tolerance) >= 0)
            return false;
    }
    return true;
}

}  // namespace parketon::engine

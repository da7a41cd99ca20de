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
    const bool wide = IsWide(layout);
    const int scale = wide ? 257 : 1;
    const int within = std::max(tolerance, 0) * scale;
    const auto sample = [&](const std::uint8_t* p, int c) {
        if (!wide) return int{p[c]};
        std::uint16_t v;
        std::memcpy(&v, p + 2 * c, 2);
        return int{v};
    };
    // The background's samples in the order the layout keeps them (B, G, R for 8 bits, R, G,
    // B for 16), alpha last. A grey pixel is compared with each of the three colours, as the
    // same pixel widened to colour would be: a grey picture's tiles are blank exactly where
    // its colour twin's are, whatever the background.
    const std::array<std::uint8_t, 8> bg = BackgroundPixel(Widened(layout), background);
    int want[4];
    for (int c = 0; c < 4; ++c) want[c] = sample(bg.data(), c);
    const int colours = IsGrey(layout) ? 1 : 3;
    for (int x = 0; x < count; ++x) {
        const std::uint8_t* p = pixels + bpp * static_cast<std::size_t>(x);
        if (alpha) {
            const int a = sample(p, colours);
            if (a == 0) continue;
            if (std::abs(a - want[3]) > within) return x;
        }
        for (int c = 0; c < 3; ++c) {
            if (std::abs(sample(p, colours == 1 ? 0 : c) - want[c]) > within) return x;
        }
    }
    return -1;
}

bool RowsBlank(const std::uint8_t* top, std::ptrdiff_t stride, int width, int height,
               PixelLayout layout, QRgb background, int tolerance) {
    if (!HasAlpha(layout) && tolerance <= 0 && (!IsGrey(layout) || IsGreyColour(background))) {
        // The common case, an exact background without alpha: whole rows compared at once.
        const std::size_t bpp = BytesPerPixel(layout);
        const auto rowBytes = static_cast<std::size_t>(width) * bpp;
        const std::array<std::uint8_t, 8> bg = BackgroundPixel(layout, background);
        std::vector<std::uint8_t> plain(rowBytes);
        for (std::size_t k = 0; k < rowBytes; ++k) plain[k] = bg[k % bpp];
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

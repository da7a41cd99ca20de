#pragma once

#include <QRgb>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace parketon::engine {

/**
 * How a row of pixels lies in memory. Bgr8 is the byte order of a 24-bit BMP row; Bgra8 adds
 * straight (not premultiplied) alpha, the byte order of a little-endian QImage::Format_ARGB32;
 * Rgb16 and Rgba16 hold 16-bit samples in the machine's byte order, alpha straight.
 */
enum class PixelLayout { Bgr8, Bgra8, Rgb16, Rgba16 };

constexpr std::size_t BytesPerPixel(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Bgra8:
            return 4;
        case PixelLayout::Rgb16:
            return 6;
        case PixelLayout::Rgba16:
            return 8;
        case PixelLayout::Bgr8:
            break;
    }
    return 3;
}

constexpr bool HasAlpha(PixelLayout layout) {
    return layout == PixelLayout::Bgra8 || layout == PixelLayout::Rgba16;
}

constexpr bool IsWide(PixelLayout layout) {
    return layout == PixelLayout::Rgb16 || layout == PixelLayout::Rgba16;
}

/**
 * What an output can hold of a picture whose own layout is `native`: it keeps alpha when
 * `most` has alpha, 16 bits when `most` is 16-bit, and is reduced otherwise (16 bits rounded
 * to 8, alpha laid over a background).
 */
constexpr PixelLayout FitLayout(PixelLayout native, PixelLayout most) {
    const bool alpha = HasAlpha(native) && HasAlpha(most);
    const bool wide = IsWide(native) && IsWide(most);
    if (wide) return alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16;
    return alpha ? PixelLayout::Bgra8 : PixelLayout::Bgr8;
}

/** A colour as one pixel in `layout` (8-bit channels widened by 257 to 16 bits). */
inline std::array<std::uint8_t, 8> BackgroundPixel(PixelLayout layout, QRgb background) {
    std::array<std::uint8_t, 8> pixel{};
    const auto r = static_cast<std::uint8_t>(qRed(background));
    const auto g = static_cast<std::uint8_t>(qGreen(background));
    const auto b = static_cast<std::uint8_t>(qBlue(background));
    const auto a = static_cast<std::uint8_t>(qAlpha(background));
    if (IsWide(layout)) {
        const std::uint16_t samples[4] = {std::uint16_t(r * 257), std::uint16_t(g * 257),
                                          std::uint16_t(b * 257), std::uint16_t(a * 257)};
        std::memcpy(pixel.data(), samples, sizeof samples);
    } else {
        pixel = {b, g, r, a};
    }
    return pixel;
}

}  // namespace parketon::engine

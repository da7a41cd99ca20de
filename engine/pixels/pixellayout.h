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
 * Rgb16 and Rgba16 hold 16-bit samples in the machine's byte order, alpha straight. The grey
 * layouts hold one grey sample a pixel: Grey8 and Grey16 alone, GreyA8 and GreyA16 followed by
 * straight alpha (16-bit samples in the machine's byte order).
 */
enum class PixelLayout { Bgr8, Bgra8, Rgb16, Rgba16, Grey8, GreyA8, Grey16, GreyA16 };

constexpr bool IsGrey(PixelLayout layout) {
    return layout == PixelLayout::Grey8 || layout == PixelLayout::GreyA8 ||
           layout == PixelLayout::Grey16 || layout == PixelLayout::GreyA16;
}

constexpr bool HasAlpha(PixelLayout layout) {
    return layout == PixelLayout::Bgra8 || layout == PixelLayout::Rgba16 ||
           layout == PixelLayout::GreyA8 || layout == PixelLayout::GreyA16;
}

constexpr bool IsWide(PixelLayout layout) {
    return layout == PixelLayout::Rgb16 || layout == PixelLayout::Rgba16 ||
           layout == PixelLayout::Grey16 || layout == PixelLayout::GreyA16;
}

/** The samples of a pixel: its colour channels (1 grey, 3 colour) and alpha, if any. */
constexpr int Channels(PixelLayout layout) {
    return (IsGrey(layout) ? 1 : 3) + (HasAlpha(layout) ? 1 : 0);
}

constexpr std::size_t BytesPerPixel(PixelLayout layout) {
    return static_cast<std::size_t>(Channels(layout)) * (IsWide(layout) ? 2 : 1);
}

/** The layout of `grey` (alpha, depth) or `colour` pixels with the given alpha and depth. */
constexpr PixelLayout LayoutOf(bool grey, bool alpha, bool wide) {
    if (grey) {
        if (wide) return alpha ? PixelLayout::GreyA16 : PixelLayout::Grey16;
        return alpha ? PixelLayout::GreyA8 : PixelLayout::Grey8;
    }
    if (wide) return alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16;
    return alpha ? PixelLayout::Bgra8 : PixelLayout::Bgr8;
}

/** A grey layout's colour twin, each grey sample repeated in red, green and blue. */
constexpr PixelLayout Widened(PixelLayout layout) {
    return LayoutOf(false, HasAlpha(layout), IsWide(layout));
}

/**
 * What an output can hold of a picture whose own layout is `native`: it keeps alpha when
 * `most` has alpha, 16 bits when `most` is 16-bit, and is reduced otherwise (16 bits rounded
 * to 8, alpha laid over a background). A grey picture stays grey when the output takes grey
 * (`grey`) and is widened to colour otherwise; `most` says only how much alpha and depth the
 * output keeps, whether it is grey or not.
 */
constexpr PixelLayout FitLayout(PixelLayout native, PixelLayout most, bool grey = false) {
    return LayoutOf(IsGrey(native) && grey, HasAlpha(native) && HasAlpha(most),
                    IsWide(native) && IsWide(most));
}

/** Whether a colour is a grey: red, green and blue equal. */
constexpr bool IsGreyColour(QRgb colour) {
    return qRed(colour) == qGreen(colour) && qGreen(colour) == qBlue(colour);
}

/**
 * The grey level of a colour: the grey itself when the colour is grey; otherwise its luma,
 * 0.299 R + 0.587 G + 0.114 B in 16-bit fixed point, rounded, as Pillow's convert("L") makes
 * it. Sources keep a picture grey only where the background is grey (padding of another
 * colour needs colour tiles), so no cut depends on this fallback.
 */
constexpr std::uint8_t GreyLevel(QRgb colour) {
    if (IsGreyColour(colour)) return static_cast<std::uint8_t>(qRed(colour));
    return static_cast<std::uint8_t>((19595u * unsigned(qRed(colour)) +
                                      38470u * unsigned(qGreen(colour)) +
                                      7471u * unsigned(qBlue(colour)) + 32768u) >>
                                     16);
}

/**
 * A colour as one pixel in `layout` (8-bit channels widened by 257 to 16 bits; in a grey
 * layout its GreyLevel).
 */
inline std::array<std::uint8_t, 8> BackgroundPixel(PixelLayout layout, QRgb background) {
    std::array<std::uint8_t, 8> pixel{};
    const auto r = static_cast<std::uint8_t>(qRed(background));
    const auto g = static_cast<std::uint8_t>(qGreen(background));
    const auto b = static_cast<std::uint8_t>(qBlue(background));
    const auto a = static_cast<std::uint8_t>(qAlpha(background));
    if (IsGrey(layout)) {
        const std::uint8_t level = GreyLevel(background);
        if (IsWide(layout)) {
            const std::uint16_t samples[2] = {std::uint16_t(level * 257), std::uint16_t(a * 257)};
            std::memcpy(pixel.data(), samples, sizeof samples);
        } else {
            pixel[0] = level;
            pixel[1] = a;
        }
    } else if (IsWide(layout)) {
        const std::uint16_t samples[4] = {std::uint16_t(r * 257), std::uint16_t(g * 257),
                                          std::uint16_t(b * 257), std::uint16_t(a * 257)};
        std::memcpy(pixel.data(), samples, sizeof samples);
    } else {
        pixel = {b, g, r, a};
    }
    return pixel;
}

/**
 * Widens `count` pixels of a grey layout to its colour twin (Widened): each grey sample
 * repeated in the three colour channels, alpha kept; exactly the rows a colour source gives
 * for the same picture.
 */
inline void WidenGrey(const std::uint8_t* grey, int count, PixelLayout layout,
                      std::uint8_t* colour) {
    if (layout == PixelLayout::Grey8) {
        for (int x = 0; x < count; ++x, colour += 3) colour[0] = colour[1] = colour[2] = grey[x];
        return;
    }
    if (layout == PixelLayout::GreyA8) {
        for (int x = 0; x < count; ++x, grey += 2, colour += 4) {
            colour[0] = colour[1] = colour[2] = grey[0];
            colour[3] = grey[1];
        }
        return;
    }
    // 16-bit samples: copied as bytes, whatever their order.
    const bool alpha = layout == PixelLayout::GreyA16;
    for (int x = 0; x < count; ++x) {
        for (int c = 0; c < 3; ++c, colour += 2) std::memcpy(colour, grey, 2);
        grey += 2;
        if (alpha) {
            std::memcpy(colour, grey, 2);
            colour += 2;
            grey += 2;
        }
    }
}

}  // namespace parketon::engine

#pragma once

#include "core/nametable.h"
#include "engine/pixels/pixellayout.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace parketon::engine {

/** The largest side of a JPEG tile (libjpeg's limit) and of a WebP tile (the format's). */
inline constexpr int kMostJpegSide = 65500;
inline constexpr int kMostWebpSide = 16383;

enum class TileFormat { Bmp, Png, Jpg, Webp };

/** The formats' names, which are also their file-name extensions; JPEG's also "jpeg". */
inline constexpr NameTable<TileFormat, 4> kTileFormatNames{{{TileFormat::Bmp, u"bmp"},
                                                            {TileFormat::Png, u"png"},
                                                            {TileFormat::Jpg, u"jpg", u"jpeg"},
                                                            {TileFormat::Webp, u"webp"}}};

/** The format a name or an extension stands for, in any case (kTileFormatNames). */
inline std::optional<TileFormat> TileFormatNamed(QStringView name) {
    return ValueNamed(kTileFormatNames, name);
}

/** The file-name extension of a format (its name in kTileFormatNames). */
inline QString TileFormatExtension(TileFormat format) {
    return NameFor(kTileFormatNames, format);
}

/**
 * JPEG chroma subsampling, as vips's jpegsave chooses it: Auto keeps full-resolution colour
 * (4:4:4) from quality 90 up and halves it both ways (4:2:0) below; On always halves it, Off
 * never does.
 */
enum class JpegSubsample { Auto, On, Off };

/** vips's names for its subsample_mode. */
inline constexpr NameTable<JpegSubsample, 3> kJpegSubsampleNames{
    {{JpegSubsample::Auto, u"auto"}, {JpegSubsample::On, u"on"}, {JpegSubsample::Off, u"off"}}};

/** Whether JPEG tiles of that quality and mode have their colour halved (4:2:0). */
bool JpegSubsamples(int quality, JpegSubsample mode);

/** How tiles are compressed; each field matters only to the formats it names. */
struct EncoderSettings {
    /** PNG: 0 (stored) to 9 (smallest). The default is fast and still smaller than zlib's 6. */
    static constexpr int kDefaultPngCompression = 2;
    static constexpr int kDefaultQuality = 75;

    /** From this quality up JpegSubsample::Auto keeps the colour at full resolution. */
    static constexpr int kLeastUnsubsampledQuality = 90;

    int pngCompression = kDefaultPngCompression;
    int quality = kDefaultQuality;  // JPEG and lossy WebP, 1 to 100
    bool lossless = false;          // WebP
    JpegSubsample subsample = JpegSubsample::Auto;
    /** An ICC profile each PNG, JPEG and WebP tile carries (ProfileEmbedder); empty: none. */
    QByteArray profile;
};

/**
 * The pixels of one tile: `height` rows of `width` pixels in the byte order of a 24-bit BMP
 * row (B, G, R), `top` pointing at the top row and `stride` the distance in bytes from one
 * row to the row below (negative for rows stored bottom-up, as in a BMP file).
 */
struct BgrPixels {
    const std::uint8_t* top = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
};

/**
 * Pixels of a tile in a layout other than BGR (alpha, 16-bit samples, grey): `height` rows of
 * `width` pixels, `top` pointing at the top row, `stride` bytes from a row to the next.
 */
struct DeepPixels {
    const std::uint8_t* top = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    PixelLayout layout = PixelLayout::Bgra8;
};

/**
 * The most of a picture tiles of `format` hold: PNG everything (16 bits, alpha), lossless
 * WebP alpha with 8-bit samples, the others (BMP, JPEG, lossy WebP) 8-bit BGR.
 */
PixelLayout MostKept(TileFormat format, const EncoderSettings& settings);

/**
 * Whether tiles of `format` are made from a grey picture's grey rows (SourceOptions::keepGrey):
 * PNG, whose tiles are then grey PNG of the picture's depth, and lossless WebP, which has no
 * grey and widens the rows to BGR(A) as it encodes them, exactly as a colour source would
 * have given them, from a band a third the size. BMP, JPEG and lossy WebP tiles are made from
 * the BGR rows the sources have always given them.
 */
bool GreyKept(TileFormat format, const EncoderSettings& settings);

/**
 * Encodes tiles into files of one format with one set of settings. Holds the compressors and
 * the scratch memory between tiles, so one encoder per thread, reused for every tile, is the
 * way to use it; it is not safe to share between threads.
 *
 * - BMP: 24-bit, as the window writes it.
 * - PNG: standard 8-bit PNG through libdeflate, lossless. A tile of at most 256 colours
 *   becomes a paletted PNG (1, 2, 4 or 8 bits), a grey tile of more colours a grey one, any
 *   other an RGB one; rows are filtered with the usual minimum-sum choice per row.
 * - JPEG: libjpeg-turbo, baseline, accurate DCT; chroma 4:2:0 or 4:4:4 as JpegSubsamples says.
 * - WebP: libwebp, lossy at the given quality (encoding method 2 of 0-6) or lossless (exact
 *   pixels, libwebp's default effort).
 *
 * Every format decodes to a tile of the given size; PNG, BMP and lossless WebP to exactly
 * the given pixels. Deeper pixels (DeepPixels) go into PNG as 8-bit RGBA, 16-bit RGB or
 * 16-bit RGBA, and into lossless WebP as BGRA. Grey pixels go into PNG as grey PNG of their
 * own layout (8-bit grey, 8-bit grey and alpha, 16-bit grey, 16-bit grey and alpha, never
 * paletted), and into every other format widened to BGR (BGRA for lossless WebP), each grey
 * repeated in the three colours: the same file as for those BGR(A) pixels.
 */
class TileEncoder {
public:
    /** Throws EOutOfResources when the encoder's memory cannot be had. */
    TileEncoder(TileFormat format, const EncoderSettings& settings);
    ~TileEncoder();
    TileEncoder(const TileEncoder&) = delete;
    TileEncoder& operator=(const TileEncoder&) = delete;

    TileFormat format() const { return format_; }

    /**
     * The whole file for `pixels` (both sides positive). The bytes stay valid until the next
     * call. Throws EOutOfResources when memory runs out, and for a size the format cannot
     * hold ("Out of system resources").
     */
    std::span<const std::uint8_t> encode(const BgrPixels& pixels);

    /**
     * The whole file for pixels of any layout whose alpha and depth MostKept allows for the
     * format, grey or not (other layouts throw std::logic_error); otherwise as encode.
     */
    std::span<const std::uint8_t> encodeDeep(const DeepPixels& pixels);

private:
    std::span<const std::uint8_t> encodeBare(const BgrPixels& pixels);
    std::span<const std::uint8_t> encodeDeepBare(const DeepPixels& pixels);
    std::span<const std::uint8_t> withProfile(std::span<const std::uint8_t> file);

    struct Codecs;
    TileFormat format_;
    EncoderSettings settings_;
    std::unique_ptr<Codecs> codecs_;
};

}  // namespace parketon::engine

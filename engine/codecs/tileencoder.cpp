#include "engine/codecs/tileencoder.h"

#include "core/errors.h"
#include "engine/codecs/bmp.h"

#include "engine/codecs/formatencoder.h"
#include "engine/codecs/jpeg.h"
#include "engine/codecs/png.h"
#include "engine/codecs/profileembedder.h"
#include "engine/codecs/webp.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <vector>

namespace parketon::engine {

// With Auto, quality 89 gives true and 90 gives false; On and Off ignore the quality.
bool JpegSubsamples(int quality, JpegSubsample mode) {
    switch (mode) {
        case JpegSubsample::On:
            return true;
        case JpegSubsample::Off:
            return false;
        case JpegSubsample::Auto:
            break;
    }
    // Halved colour smears fine lines and small text; at the qualities chosen to keep such
    // detail it costs more than the bytes it saves.
    return quality < EncoderSettings::kLeastUnsubsampledQuality;
}

PixelLayout MostKept(TileFormat format, const EncoderSettings& settings) {
    if (format == TileFormat::Png) return PixelLayout::Rgba16;
    if (format == TileFormat::Webp && settings.lossless) return PixelLayout::Bgra8;
    return PixelLayout::Bgr8;
}

bool GreyKept(TileFormat format, const EncoderSettings& settings) {
    return format == TileFormat::Png || (format == TileFormat::Webp && settings.lossless);
}

// What a codec without its own encodeDeep inherits. The layout is the caller's choice, so a wrong
// one is a logic_error and not a lack of resources.
std::span<const std::uint8_t> FormatEncoder::encodeDeep(const DeepPixels&) {
    throw std::logic_error("the tile format cannot hold these pixels");
}

// ENOMEM is named outright because errno need not be set when an allocation fails by exception.
void OutOfMemory() {
    throw EOutOfResources(SystemErrorText(ENOMEM));
}

void TooLarge() {
    throw EOutOfResources(QStringLiteral("Out of system resources"));
}

struct TileEncoder::Codecs {
    std::unique_ptr<FormatEncoder> png;
    std::unique_ptr<FormatEncoder> jpeg;
    std::unique_ptr<FormatEncoder> webp;
    std::vector<std::uint8_t> bmp;
    std::vector<std::uint8_t> widened;  // grey rows widened for a format without grey
    std::unique_ptr<ProfileEmbedder> profile;
};

TileEncoder::TileEncoder(TileFormat format, const EncoderSettings& settings)
    : format_(format), settings_(settings), codecs_(std::make_unique<Codecs>()) {
    switch (format) {
        case TileFormat::Png:
            codecs_->png = MakePngEncoder(std::clamp(settings.pngCompression, 0, 9));
            break;
        case TileFormat::Jpg: {
            const int quality = std::clamp(settings.quality, 1, 100);
            codecs_->jpeg = MakeJpegEncoder(quality, JpegSubsamples(quality, settings.subsample));
            break;
        }
        case TileFormat::Webp:
            codecs_->webp =
                MakeWebpEncoder(std::clamp(settings.quality, 1, 100), settings.lossless);
            break;
        case TileFormat::Bmp:
            break;
    }
    if (!settings.profile.isEmpty()) {
        codecs_->profile = std::make_unique<ProfileEmbedder>(format, settings.profile);
    }
}

// Defined here because unique_ptr needs the complete Codecs to delete it, and the header only
// declares that type.
TileEncoder::~TileEncoder() = default;

std::span<const std::uint8_t> TileEncoder::withProfile(std::span<const std::uint8_t> file) {
    if (!codecs_->profile) return file;
    try {
        return codecs_->profile->embed(file);
    } catch (const std::bad_alloc&) {
        OutOfMemory();
    }
}

std::span<const std::uint8_t> TileEncoder::encode(const BgrPixels& pixels) {
    return withProfile(encodeBare(pixels));
}

std::span<const std::uint8_t> TileEncoder::encodeDeep(const DeepPixels& pixels) {
    return withProfile(encodeDeepBare(pixels));
}

std::span<const std::uint8_t> TileEncoder::encodeBare(const BgrPixels& pixels) {
    if (pixels.width < 1 || pixels.height < 1) TooLarge();
    try {
        switch (format_) {
            case TileFormat::Png:
                return codecs_->png->encode(pixels);
            case TileFormat::Jpg:
                return codecs_->jpeg->encode(pixels);
            case TileFormat::Webp:
                return codecs_->webp->encode(pixels);
            case TileFormat::Bmp:
                break;
        }
        codecs_->bmp = EncodeBmp(pixels.width, pixels.height, pixels.top, pixels.stride);
        return codecs_->bmp;
    } catch (const std::bad_alloc&) {
        OutOfMemory();
    }
}

std::span<const std::uint8_t> TileEncoder::encodeDeepBare(const DeepPixels& pixels) {
    if (pixels.layout == PixelLayout::Bgr8)
        return encodeBare(BgrPixels{pixels.top, pixels.width, pixels.height, pixels.stride});
    if (pixels.width < 1 || pixels.height < 1) TooLarge();
    if (FitLayout(pixels.layout, MostKept(format_, settings_), true) != pixels.layout)
        throw std::logic_error("the tile format cannot hold these pixels");
    try {
        if (format_ == TileFormat::Png) return codecs_->png->encodeDeep(pixels);
        if (IsGrey(pixels.layout)) {
            // No grey in the format: the colour rows a colour source would have given.
            const PixelLayout colour = Widened(pixels.layout);
            const auto width = static_cast<std::size_t>(pixels.width);
            const std::size_t rowBytes = width * BytesPerPixel(colour);
            codecs_->widened.resize(rowBytes * static_cast<std::size_t>(pixels.height));
            for (int y = 0; y < pixels.height; ++y) {
                WidenGrey(pixels.top + pixels.stride * y, pixels.width, pixels.layout,
                          codecs_->widened.data() + rowBytes * static_cast<std::size_t>(y));
            }
            return encodeDeepBare({codecs_->widened.data(), pixels.width, pixels.height,
                                   static_cast<std::ptrdiff_t>(rowBytes), colour});
        }
        return codecs_->webp->encodeDeep(pixels);
    } catch (const std::bad_alloc&) {
        OutOfMemory();
    }
}

}  // namespace parketon::engine

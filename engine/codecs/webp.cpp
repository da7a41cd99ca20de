#include "engine/codecs/webp.h"

#include "core/errors.h"
#include "engine/codecs/tileencoder.h"

#include <webp/encode.h>

namespace parketon::engine {

namespace {

class WebpEncoder final : public FormatEncoder {
public:
    WebpEncoder(int quality, bool lossless) {
        if (!WebPConfigInit(&config_)) OutOfMemory();
        if (lossless) {
            // quality is the effort here; libwebp's own default stays.
            config_.lossless = 1;
            config_.exact = 1;
        } else {
            config_.quality = float(quality);
            // Method 2 encodes three times as fast as libwebp's default 4 on photo-like tiles
            // at the same quality (PSNR within 0.1 dB) and about the same size; methods 3 and
            // up add the slow rate-distortion search.
            config_.method = kLossyMethod;
        }
        WebPMemoryWriterInit(&writer_);
    }
    ~WebpEncoder() { WebPMemoryWriterClear(&writer_); }
    WebpEncoder(const WebpEncoder&) = delete;
    WebpEncoder& operator=(const WebpEncoder&) = delete;

    std::span<const std::uint8_t> encode(const BgrPixels& pixels) override {
        return encodeRows(pixels.top, pixels.width, pixels.height, pixels.stride, false);
    }

    // BGRA, lossless only: lossy WebP tiles are made of BGR.
    std::span<const std::uint8_t> encodeDeep(const DeepPixels& pixels) override {
        return encodeRows(pixels.top, pixels.width, pixels.height, pixels.stride, true);
    }

private:
    std::span<const std::uint8_t> encodeRows(const std::uint8_t* top, int width, int height,
                                             std::ptrdiff_t stride, bool alpha) {
        static_assert(kMostWebpSide == WEBP_MAX_DIMENSION);
        if (width > kMostWebpSide || height > kMostWebpSide) TooLarge();
        WebPMemoryWriterClear(&writer_);
        WebPMemoryWriterInit(&writer_);
        WebPPicture picture;
        if (!WebPPictureInit(&picture)) OutOfMemory();
        picture.width = width;
        picture.height = height;
        picture.use_argb = config_.lossless;
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer_;
        // libwebp steps from row to row by the stride, so bottom-up rows import as they are.
        const int imported = alpha ? WebPPictureImportBGRA(&picture, top, int(stride))
                                   : WebPPictureImportBGR(&picture, top, int(stride));
        if (!imported) {
            WebPPictureFree(&picture);
            OutOfMemory();
        }
        const bool done = WebPEncode(&config_, &picture) != 0;
        const WebPEncodingError error = picture.error_code;
        WebPPictureFree(&picture);
        if (!done) {
            if (error == VP8_ENC_ERROR_OUT_OF_MEMORY ||
                error == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
                OutOfMemory();
            throw EWriteError();
        }
        return {writer_.mem, writer_.size};
    }

    static constexpr int kLossyMethod = 2;
    WebPConfig config_;
    WebPMemoryWriter writer_;
};

}  // namespace

std::unique_ptr<FormatEncoder> MakeWebpEncoder(int quality, bool lossless) {
    return std::make_unique<WebpEncoder>(quality, lossless);
}

}  // namespace parketon::engine

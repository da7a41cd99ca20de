#include "engine/codecs/jpeg.h"

#include "core/errors.h"
#include "engine/codecs/tileencoder.h"

#include <algorithm>
#include <cstdlib>

#include <turbojpeg.h>

namespace parketon::engine {

namespace {

class JpegEncoder final : public FormatEncoder {
public:
    JpegEncoder(int quality, bool subsample)
        : handle_(tjInitCompress()),
          quality_(quality),
          sampling_(subsample ? TJSAMP_420 : TJSAMP_444) {
        if (handle_ == nullptr) OutOfMemory();
    }
    ~JpegEncoder() {
        tjFree(buffer_);
        tjDestroy(handle_);
    }
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    std::span<const std::uint8_t> encode(const BgrPixels& pixels) override {
        if (pixels.width > kMostJpegSide || pixels.height > kMostJpegSide) TooLarge();
        const std::uint8_t* rows = pixels.top;
        std::ptrdiff_t pitch = pixels.stride;
        // TurboJPEG compresses with the fast DCT unless told otherwise, where libjpeg (and so
        // vips jpegsave) uses the accurate one: its tiles differ from vips's by up to 10% of
        // the range on fine detail.
        int flags = TJFLAG_ACCURATEDCT;
        if (pitch < 0) {  // rows stored bottom-up: hand the bottom row first, as the file has it
            rows = pixels.top + pitch * (pixels.height - 1);
            pitch = -pitch;
            flags |= TJFLAG_BOTTOMUP;
        }
        unsigned long size = capacity_;
        if (tjCompress2(handle_, rows, pixels.width, int(pitch), pixels.height, TJPF_BGR, &buffer_,
                        &size, sampling_, quality_, flags) != 0) {
            throw EWriteError();
        }
        // TurboJPEG grows the buffer when the tile needs more; it is kept for the next tile.
        capacity_ = std::max(capacity_, size);
        return {buffer_, std::size_t(size)};
    }

private:
    tjhandle handle_;
    int quality_;
    int sampling_;
    unsigned char* buffer_ = nullptr;
    unsigned long capacity_ = 0;
};

}  // namespace

std::unique_ptr<FormatEncoder> MakeJpegEncoder(int quality, bool subsample) {
    return std::make_unique<JpegEncoder>(quality, subsample);
}

}  // namespace parketon::engine

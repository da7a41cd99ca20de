#include "engine/sources/pngbands.h"

#include "core/fileopen.h"
#include "engine/sources/sourcesupport.h"

#include <spng.h>

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace parketon::engine {

namespace {

// Ancillary chunks (text, ICC profiles, EXIF) are held in memory while the header is read;
// these bound what a hostile file can make the library keep.
constexpr std::size_t kChunkSizeLimit = 16u << 20;
constexpr std::size_t kChunkCacheLimit = 64u << 20;
// The widest picture read: a decoded row of it (up to 8 bytes a pixel) stays within 128 MB.
constexpr std::uint32_t kWidthLimit = 1u << 24;

bool IsGreyType(std::uint8_t colourType) {
    return colourType == SPNG_COLOR_TYPE_GRAYSCALE || colourType == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
}

bool HasAlphaChannel(std::uint8_t colourType) {
    return colourType == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
           colourType == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
}

struct CtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

class PngBands final : public SequentialBands {
public:
    /**
     * Reads the file open on `fd` (from its start, through pread: the descriptor's offset is
     * not used), which stays the caller's. With `headerOnly`, reads the header and nothing more
     * (for header()).
     */
    PngBands(const QString& path, int fd, QRgb background, PixelLayout keep = PixelLayout::Bgr8,
             bool grey = false, bool headerOnly = false)
        : path_(path), background_(background), keep_(keep), grey_(grey), fd_(fd) {
        open(headerOnly);
    }

    /** Takes over the descriptor it reads, to close it when it goes. */
    void adopt(FileHandle& file) { owned_.reset(file.release()); }

    spng_ihdr header() const {
        spng_ihdr ihdr{};
        check(spng_get_ihdr(ctx_.get(), &ihdr));
        return ihdr;
    }

    /**
     * The layout that holds the file's samples: grey for the grey colour types, alpha for an
     * alpha channel or a tRNS chunk (also when that chunk cannot be read: the most it may be).
     */
    PixelLayout native() const {
        const spng_ihdr ihdr = header();
        spng_trns trns{};
        const int trnsError = spng_get_trns(ctx_.get(), &trns);
        return LayoutOf(IsGreyType(ihdr.color_type),
                        HasAlphaChannel(ihdr.color_type) || trnsError != SPNG_ECHUNKAVAIL,
                        ihdr.bit_depth == 16);
    }

    /** The profile of the iCCP chunk, read with the chunks before the pixels; empty without. */
    QByteArray profile() const {
        spng_iccp iccp{};
        const int error = spng_get_iccp(ctx_.get(), &iccp);
        if (error == SPNG_ECHUNKAVAIL) return {};
        check(error);
        return QByteArray(iccp.profile, static_cast<qsizetype>(iccp.profile_len));
    }

    int width() const override { return width_; }
    int height() const override { return height_; }
    PixelLayout layout() const override { return out_; }

private:
    void open(bool headerOnly = false) {
        ctx_.reset();
        offset_ = 0;  // from the start again, the file opened once
        buffered_ = 0;
        used_ = 0;
        ioError_ = 0;
        ctx_.reset(spng_ctx_new(0));
        if (!ctx_) throw EOutOfResources(QStringLiteral("Out of system resources"));
        spng_set_chunk_limits(ctx_.get(), kChunkSizeLimit, kChunkCacheLimit);
        check(spng_set_png_stream(ctx_.get(), &PngBands::Read, this));
        const spng_ihdr ihdr = header();
        if (headerOnly) return;
        if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
            ThrowNotStreamable(path_, QStringLiteral("interlaced PNG"));
        }
        if (ihdr.width > kWidthLimit) {
            ThrowUnreadable(path_, QStringLiteral("a picture %1 pixels wide is more than can be "
                                                  "read (%2 at most)")
                                       .arg(ihdr.width)
                                       .arg(kWidthLimit));
        }
        width_ = static_cast<int>(ihdr.width);  // the library keeps both below 2^31
        height_ = static_cast<int>(ihdr.height);

        spng_trns trns{};
        const int trnsError = spng_get_trns(ctx_.get(), &trns);
        if (trnsError != SPNG_OK && trnsError != SPNG_ECHUNKAVAIL) check(trnsError);
        const bool trnsAlpha = trnsError == SPNG_OK;
        const bool alpha = HasAlphaChannel(ihdr.color_type) || trnsAlpha;
        const bool wide = ihdr.bit_depth == 16;
        out_ = FitLayout(LayoutOf(IsGreyType(ihdr.color_type), alpha, wide), keep_, grey_);
        int format = 0;
        int flags = SPNG_DECODE_PROGRESSIVE;
        if (IsGrey(out_)) {
            // Grey stays grey: one sample a pixel (and alpha), 1, 2 and 4 bits widened to 8.
            // The file's own samples where they are 8 or 16 bits; tRNS through the library.
            layout_.colours = 1;
            layout_.bits = wide ? 16 : 8;
            layout_.alpha = alpha ? SampleLayout::Alpha::Straight : SampleLayout::Alpha::None;
            layout_.samplesPerPixel = alpha ? 2 : 1;
            if (trnsAlpha) {
                format = wide ? SPNG_FMT_GA16 : SPNG_FMT_GA8;
                flags |= SPNG_DECODE_TRNS;
            } else {
                format = ihdr.bit_depth < 8 ? SPNG_FMT_G8 : SPNG_FMT_PNG;
            }
        } else {
            // The library widens every layout to RGB(A): 8 bits for depths up to 8, 16 bits
            // for 16, so that rounding and compositing stay here, done one way for all.
            layout_.colours = 3;
            layout_.bits = wide ? 16 : 8;
            layout_.alpha = alpha ? SampleLayout::Alpha::Straight : SampleLayout::Alpha::None;
            layout_.samplesPerPixel = alpha || wide ? 4 : 3;
            format = wide ? SPNG_FMT_RGBA16 : alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
            if (alpha) flags |= SPNG_DECODE_TRNS;
        }
        row_.resize(static_cast<std::size_t>(width_) * layout_.samplesPerPixel * layout_.bits / 8);
        check(spng_decode_image(ctx_.get(), nullptr, 0, format, flags));
        rowsLeft_ = height_;
    }

    // The rows given so far set the band's size and layout: a file that no longer matches
    // them (replaced while it was read) is refused rather than read into the wrong band.
    void restart() override {
        const int width = width_, height = height_;
        const PixelLayout layout = out_;
        open();
        if (width_ != width || height_ != height || out_ != layout) {
            ThrowUnreadable(path_, QStringLiteral("the file changed while it was read"));
        }
    }

    // The data's CRCs and zlib checksum are checked only as the decoder reaches them.
    bool checksAtEnd() const override { return true; }

    // Rows passed over are decoded all the same, without their conversion: the data's CRCs
    // and the zlib stream are checked as they go by, so damage there still fails the cut.
    void passRows(int count) override {
        for (int k = 0; k < count; ++k) nextRow();
    }

    void decodeRows(int count, unsigned char* dest, std::size_t stride) override {
        for (int k = 0; k < count; ++k) {
            nextRow();
            ConvertRowTo(row_.data(), width_, layout_, out_, background_,
                         dest + stride * static_cast<std::size_t>(k));
        }
    }

    void nextRow() {
        const int error = spng_decode_row(ctx_.get(), row_.data(), row_.size());
        // The last row reports the end of the picture; the chunks after it are not needed.
        if (error == SPNG_EOI && rowsLeft_ == 1) {
            rowsLeft_ = 0;
            return;
        }
        check(error);
        --rowsLeft_;
    }

    void check(int error) const {
        if (error == SPNG_OK) return;
        if (ioError_ != 0) ThrowUnreadable(path_, SystemReason(ioError_));
        // The library reports a file that ends early as an end of the stream, or as a
        // chunk or an image that stops short.
        if (error == SPNG_IO_EOF || error == SPNG_EOF || error == SPNG_EIDAT_TOO_SHORT) {
            ThrowUnreadable(path_, TruncatedReason());
        }
        if (error == SPNG_EMEM) throw EOutOfResources(QStringLiteral("Out of system resources"));
        // The library's own word for a row or picture size past what it can count in.
        if (error == SPNG_EOVERFLOW) {
            ThrowUnreadable(path_,
                            QStringLiteral("its width and height are more than can be read"));
        }
        ThrowUnreadable(path_, OneLine(spng_strerror(error)));
    }

    // The library's reader: exactly `length` bytes, through a buffer of our own.
    static int Read(spng_ctx*, void* user, void* dest, std::size_t length) {
        auto& self = *static_cast<PngBands*>(user);
        auto* out = static_cast<unsigned char*>(dest);
        while (length > 0) {
            if (self.used_ == self.buffered_) {
                self.buffer_.resize(1u << 16);
                ssize_t got;
                do {
                    got = ::pread(self.fd_, self.buffer_.data(), self.buffer_.size(),
                                  static_cast<off_t>(self.offset_));
                } while (got < 0 && errno == EINTR);
                if (got < 0) {
                    self.ioError_ = errno;
                    return SPNG_IO_ERROR;
                }
                if (got == 0) return SPNG_IO_EOF;
                self.buffered_ = static_cast<std::size_t>(got);
                self.offset_ += static_cast<std::uint64_t>(got);
                self.used_ = 0;
            }
            const std::size_t n = std::min(length, self.buffered_ - self.used_);
            std::memcpy(out, self.buffer_.data() + self.used_, n);
            self.used_ += n;
            out += n;
            length -= n;
        }
        return 0;
    }

    QString path_;
    QRgb background_;
    PixelLayout keep_;
    bool grey_;
    PixelLayout out_ = PixelLayout::Bgr8;
    int fd_;
    FileHandle owned_;          // fd_, once the source has it
    std::uint64_t offset_ = 0;  // where the next read starts
    std::unique_ptr<spng_ctx, CtxDeleter> ctx_;
    std::vector<unsigned char> buffer_;
    std::size_t buffered_ = 0;
    std::size_t used_ = 0;
    int ioError_ = 0;
    int width_ = 0;
    int height_ = 0;
    int rowsLeft_ = 0;
    SampleLayout layout_;
    std::vector<unsigned char> row_;  // one decoded row
};

}  // namespace

PngInfo ProbePng(const QString& path, int fd) {
    const PngBands png(path, fd, 0, PixelLayout::Bgr8, false, true);
    const spng_ihdr ihdr = png.header();
    return {static_cast<int>(ihdr.width),
            static_cast<int>(ihdr.height),
            ihdr.bit_depth,
            ihdr.interlace_method != SPNG_INTERLACE_NONE,
            png.native(),
            png.profile()};
}

PngInfo ProbePng(const QString& path) {
    const FileHandle file(OpenRegularFile(path));
    return ProbePng(path, file.get());
}

std::unique_ptr<BandSource> OpenPngBands(const QString& path, FileHandle& file, QRgb background,
                                         PixelLayout keep, bool grey) {
    auto source = std::make_unique<PngBands>(path, file.get(), background, keep, grey);
    source->adopt(file);
    return source;
}

std::unique_ptr<BandSource> OpenPngBands(const QString& path, QRgb background, PixelLayout keep,
                                         bool grey) {
    FileHandle file(OpenRegularFile(path));
    return OpenPngBands(path, file, background, keep, grey);
}

}  // namespace parketon::engine

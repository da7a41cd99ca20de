#include "engine/masks/maskbands.h"

#include "engine/masks/tiffmask.h"

#include "core/errors.h"
#include "core/fileopen.h"
#include "engine/sources/sourcesupport.h"

#include <QFileInfo>

#include <spng.h>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace parketon::engine {

namespace {

// Ancillary chunks are kept while the header is read; these bound what a hostile file makes
// the library hold, as for pictures.
constexpr std::size_t kChunkSizeLimit = 16u << 20;
constexpr std::size_t kChunkCacheLimit = 64u << 20;
// The widest mask read: one row of it in 16-bit values within 32 MB.
constexpr std::uint32_t kWidthLimit = 1u << 24;

[[noreturn]] void RefuseMask(const QString& path, const QString& why) {
    throw UsageError(
        QStringLiteral("mask \"%1\": %2").arg(QFileInfo(path).absoluteFilePath(), why));
}

// Exactly `length` bytes at `offset`, or false at the file's end; a read error throws.
bool ReadAt(const QString& path, int fd, std::uint64_t offset, void* dest, std::size_t length) {
    auto* out = static_cast<unsigned char*>(dest);
    while (length > 0) {
        const ssize_t got = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ThrowUnreadable(path, SystemReason(errno));
        if (got == 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// `count` samples of `Depth` bits (most significant first) unpacked to a byte each.
template <int Depth>
void UnpackBits(const unsigned char* in, int count, unsigned char* out) {
    constexpr int kPerByte = 8 / Depth;
    constexpr unsigned kMask = (1u << Depth) - 1;
    const int whole = count / kPerByte;
    for (int k = 0; k < whole; ++k, out += kPerByte) {
        const unsigned byte = in[k];
        for (int j = 0; j < kPerByte; ++j)
            out[j] = static_cast<unsigned char>(byte >> (8 - Depth * (j + 1)) & kMask);
    }
    for (int j = 0; j < count - whole * kPerByte; ++j)
        out[j] = static_cast<unsigned char>(in[whole] >> (8 - Depth * (j + 1)) & kMask);
}

}  // namespace

void UnpackMaskRow(const unsigned char* in, int width, int depth, unsigned char* out) {
    switch (depth) {
        case 1:
            UnpackBits<1>(in, width, out);
            return;
        case 2:
            UnpackBits<2>(in, width, out);
            return;
        case 4:
            UnpackBits<4>(in, width, out);
            return;
        case 8:
            std::memcpy(out, in, static_cast<std::size_t>(width));
            return;
        default:
            for (int x = 0; x < width; ++x) {
                const auto value = static_cast<std::uint16_t>((in[2 * x] << 8) | in[2 * x + 1]);
                std::memcpy(out + 2 * x, &value, 2);
            }
    }
}

namespace {

void UnpackRow(const unsigned char* in, int width, int depth, unsigned char* out) {
    UnpackMaskRow(in, width, depth, out);
}

struct CtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// A PNG mask read a row at a time through libspng, its samples as stored.
class PngMask final : public SequentialBands {
public:
    PngMask(const MaskHeader& header, bool headerOnly = false)
        : path_(header.path), file_(OpenRegularFile(header.path)) {
        open(headerOnly);
    }

    MaskHeader header() const {
        MaskHeader header;
        header.path = path_;
        header.width = static_cast<int>(ihdr_.width);
        header.height = static_cast<int>(ihdr_.height);
        header.format.bitDepth = ihdr_.bit_depth;
        header.format.palette = ihdr_.color_type == SPNG_COLOR_TYPE_INDEXED;
        if (header.format.palette) {
            spng_plte plte{};
            check(spng_get_plte(ctx_.get(), &plte));
            for (std::uint32_t k = 0; k < plte.n_entries; ++k) {
                header.format.colours.insert(
                    header.format.colours.end(),
                    {plte.entries[k].red, plte.entries[k].green, plte.entries[k].blue});
            }
            spng_trns trns{};
            const int error = spng_get_trns(ctx_.get(), &trns);
            if (error == SPNG_OK) {
                header.format.alpha.assign(trns.type3_alpha,
                                           trns.type3_alpha + trns.n_type3_entries);
            } else if (error != SPNG_ECHUNKAVAIL) {
                check(error);
            }
        }
        return header;
    }

    int width() const override { return static_cast<int>(ihdr_.width); }
    int height() const override { return static_cast<int>(ihdr_.height); }
    PixelLayout layout() const override {
        return ihdr_.bit_depth == 16 ? PixelLayout::Grey16 : PixelLayout::Grey8;
    }

private:
    void open(bool headerOnly) {
        offset_ = 0;
        ctx_.reset(spng_ctx_new(0));
        if (!ctx_) throw EOutOfResources(QStringLiteral("Out of system resources"));
        spng_set_chunk_limits(ctx_.get(), kChunkSizeLimit, kChunkCacheLimit);
        check(spng_set_png_stream(ctx_.get(), &PngMask::Read, this));
        check(spng_get_ihdr(ctx_.get(), &ihdr_));
        if (ihdr_.color_type != SPNG_COLOR_TYPE_GRAYSCALE &&
            ihdr_.color_type != SPNG_COLOR_TYPE_INDEXED) {
            RefuseMask(path_, QStringLiteral("a mask holds grey or palette values, not colours "
                                             "or alpha"));
        }
        if (ihdr_.width > kWidthLimit) {
            ThrowUnreadable(path_, QStringLiteral("a mask %1 pixels wide is more than can be "
                                                  "read (%2 at most)")
                                       .arg(ihdr_.width)
                                       .arg(kWidthLimit));
        }
        if (headerOnly) return;
        if (ihdr_.interlace_method != SPNG_INTERLACE_NONE) {
            RefuseMask(path_, QStringLiteral("an interlaced PNG cannot be read band by band; "
                                             "save it without interlacing"));
        }
        packed_.resize((std::size_t{ihdr_.width} * ihdr_.bit_depth + 7) / 8);
        check(spng_decode_image(ctx_.get(), nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE));
        rowsLeft_ = height();
    }

    void restart() override { open(false); }
    bool checksAtEnd() const override { return true; }
    void passRows(int count) override {
        for (int k = 0; k < count; ++k) nextRow();
    }
    void decodeRows(int count, unsigned char* dest, std::size_t stride) override {
        for (int k = 0; k < count; ++k) {
            nextRow();
            UnpackRow(packed_.data(), width(), ihdr_.bit_depth,
                      dest + stride * static_cast<std::size_t>(k));
        }
    }

    void nextRow() {
        const int error = spng_decode_row(ctx_.get(), packed_.data(), packed_.size());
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
        if (error == SPNG_IO_EOF || error == SPNG_EOF || error == SPNG_EIDAT_TOO_SHORT) {
            ThrowUnreadable(path_, TruncatedReason());
        }
        if (error == SPNG_EMEM) throw EOutOfResources(QStringLiteral("Out of system resources"));
        ThrowUnreadable(path_, OneLine(spng_strerror(error)));
    }

    static int Read(spng_ctx*, void* user, void* dest, std::size_t length) {
        auto& self = *static_cast<PngMask*>(user);
        try {
            if (!ReadAt(self.path_, self.file_.get(), self.offset_, dest, length))
                return SPNG_IO_EOF;
        } catch (const Error&) {
            self.ioError_ = errno != 0 ? errno : EIO;
            return SPNG_IO_ERROR;
        }
        self.offset_ += length;
        return 0;
    }

    QString path_;
    FileHandle file_;
    std::uint64_t offset_ = 0;
    std::unique_ptr<spng_ctx, CtxDeleter> ctx_;
    spng_ihdr ihdr_{};
    int ioError_ = 0;
    int rowsLeft_ = 0;
    std::vector<unsigned char> packed_;  // one row as stored
};

std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// An uncompressed BMP of palette indices, its rows read where they lie (bottom-up or
// top-down), one at a time.
class BmpMask final : public BandSource {
public:
    explicit BmpMask(const QString& path) : path_(path), file_(OpenRegularFile(path)) {
        std::array<unsigned char, 54> head{};
        if (!ReadAt(path, file_.get(), 0, head.data(), head.size())) {
            ThrowUnreadable(path, TruncatedReason());
        }
        const std::uint32_t infoSize = Le32(&head[14]);
        const auto width = static_cast<std::int32_t>(Le32(&head[18]));
        const auto height = static_cast<std::int32_t>(Le32(&head[22]));
        const int bits = head[28] | head[29] << 8;
        const std::uint32_t compression = Le32(&head[30]);
        std::uint32_t used = Le32(&head[46]);
        if (infoSize < 40 || width <= 0 || height == 0 || height == INT32_MIN ||
            width > static_cast<std::int32_t>(kWidthLimit)) {
            ThrowUnreadable(path, QStringLiteral("its header is not a BMP header"));
        }
        if (bits != 1 && bits != 4 && bits != 8) {
            RefuseMask(path, QStringLiteral("a BMP mask holds palette indices of 1, 4 or 8 bits, "
                                            "not %1-bit colours")
                                 .arg(bits));
        }
        if (compression != 0) {
            RefuseMask(path, QStringLiteral("a BMP mask is read uncompressed; save it without "
                                            "run-length coding"));
        }
        width_ = width;
        height_ = height < 0 ? -height : height;
        bottomUp_ = height > 0;
        format_.bitDepth = bits;
        format_.palette = true;
        if (used == 0 || used > (1u << bits)) used = 1u << bits;
        std::vector<unsigned char> palette(std::size_t{used} * 4);
        if (!ReadAt(path, file_.get(), 14 + std::uint64_t{infoSize}, palette.data(),
                    palette.size())) {
            ThrowUnreadable(path, TruncatedReason());
        }
        for (std::uint32_t k = 0; k < used; ++k) {
            format_.colours.insert(format_.colours.end(),
                                   {palette[4 * k + 2], palette[4 * k + 1], palette[4 * k]});
        }
        pixels_ = Le32(&head[10]);
        rowBytes_ = (std::size_t(width_) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
        row_.resize(rowBytes_);
    }

    MaskHeader header() const { return {path_, width_, height_, format_}; }
    int width() const override { return width_; }
    int height() const override { return height_; }
    PixelLayout layout() const override { return PixelLayout::Grey8; }

    void readRows(int top, int count, unsigned char* dest, std::size_t stride) override {
        for (int k = 0; k < count; ++k) {
            const int y = top + k;
            const int stored = bottomUp_ ? height_ - 1 - y : y;
            if (!ReadAt(path_, file_.get(),
                        pixels_ + rowBytes_ * static_cast<std::uint64_t>(stored), row_.data(),
                        rowBytes_)) {
                ThrowUnreadable(path_, TruncatedReason());
            }
            UnpackRow(row_.data(), width_, format_.bitDepth,
                      dest + stride * static_cast<std::size_t>(k));
        }
    }

private:
    QString path_;
    FileHandle file_;
    int width_ = 0;
    int height_ = 0;
    bool bottomUp_ = true;
    MaskFormat format_;
    std::uint64_t pixels_ = 0;
    std::size_t rowBytes_ = 0;
    std::vector<unsigned char> row_;
};

enum class MaskKind { Png, Bmp, Tiff };

// The mask's kind from its first bytes; every other kind refused, saying why.
MaskKind KindOf(const QString& path) {
    const FileHandle file(OpenRegularFile(path));
    std::array<unsigned char, 16> magic{};
    const bool whole = ReadAt(path, file.get(), 0, magic.data(), magic.size());
    const auto starts = [&](std::initializer_list<unsigned char> bytes, std::size_t at = 0) {
        return std::equal(bytes.begin(), bytes.end(), magic.begin() + at);
    };
    if (whole && starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})) return MaskKind::Png;
    if (whole && starts({'B', 'M'})) return MaskKind::Bmp;
    if (starts({0xff, 0xd8, 0xff})) {
        RefuseMask(path, QStringLiteral("JPEG is lossy: its values are not exact; a mask is PNG, "
                                        "BMP or TIFF"));
    }
    if (whole && starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) {
        if (starts({'V', 'P', '8', ' '}, 12)) {
            RefuseMask(path, QStringLiteral("lossy WebP: its values are not exact; a mask is "
                                            "PNG, BMP or TIFF"));
        }
        RefuseMask(path, QStringLiteral("a WebP mask is not read; a mask is PNG, BMP or TIFF"));
    }
    if (whole && (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) ||
                  starts({'I', 'I', 43, 0}) || starts({'M', 'M', 0, 43}))) {
        return MaskKind::Tiff;
    }
    RefuseMask(path, QStringLiteral("not a PNG, BMP or TIFF file; a mask is one of those"));
}

// A mask's values at a picture's size, each repeated factorX x factorY times.
class Replicated final : public BandSource {
public:
    Replicated(std::unique_ptr<BandSource> low, int factorX, int factorY, int width, int height)
        : low_(std::move(low)),
          factorX_(factorX),
          factorY_(factorY),
          width_(width),
          height_(height),
          bytes_(BytesPerPixel(low_->layout())),
          row_(static_cast<std::size_t>(low_->width()) * bytes_) {
        low_->readOnlyForward();
    }

    int width() const override { return width_; }
    int height() const override { return height_; }
    PixelLayout layout() const override { return low_->layout(); }

    void readRows(int top, int count, unsigned char* dest, std::size_t stride) override {
        const std::size_t bytes = static_cast<std::size_t>(width_) * bytes_;
        for (int k = 0; k < count; ++k) {
            const int lowRow = (top + k) / factorY_;
            if (lowRow != held_) {
                // A mask row is widened once, for the factorY rows that repeat it.
                low_->readRows(lowRow, 1, row_.data(), row_.size());
                held_ = lowRow;
                widen();
            }
            std::memcpy(dest + stride * static_cast<std::size_t>(k),
                        factorX_ == 1 ? row_.data() : wide_.data(), bytes);
        }
    }

    void verifyRest() override { low_->verifyRest(); }

private:
    // The held row with each value repeated factorX times, up to the picture's width.
    void widen() {
        if (factorX_ == 1) return;
        wide_.resize(static_cast<std::size_t>(width_) * bytes_);
        unsigned char* out = wide_.data();
        for (int x = 0; x < width_; x += factorX_) {
            const int run = std::min(factorX_, width_ - x);
            const unsigned char* value =
                row_.data() + bytes_ * static_cast<std::size_t>(x / factorX_);
            if (bytes_ == 1) {
                std::memset(out, *value, static_cast<std::size_t>(run));
                out += run;
            } else {
                for (int r = 0; r < run; ++r, out += bytes_) std::memcpy(out, value, bytes_);
            }
        }
    }

    std::unique_ptr<BandSource> low_;
    int factorX_, factorY_, width_, height_;
    std::size_t bytes_;
    std::vector<unsigned char> row_;   // the mask row held
    std::vector<unsigned char> wide_;  // row_ widened (factorX > 1)
    int held_ = -1;
};

}  // namespace

MaskHeader ReadMaskHeader(const QString& path) {
    MaskHeader wanted;
    wanted.path = path;
    switch (KindOf(path)) {
        case MaskKind::Bmp:
            return BmpMask(path).header();
        case MaskKind::Tiff:
            return ReadTiffMaskHeader(path);
        case MaskKind::Png:
            break;
    }
    return PngMask(wanted, true).header();
}

std::unique_ptr<BandSource> OpenMaskBands(const MaskHeader& header) {
    const MaskKind kind = KindOf(header.path);
    if (kind == MaskKind::Tiff) return OpenTiffMaskBands(header);
    if (kind == MaskKind::Bmp) {
        auto bmp = std::make_unique<BmpMask>(header.path);
        if (bmp->header().width != header.width || bmp->header().height != header.height ||
            !(bmp->header().format == header.format)) {
            ThrowUnreadable(header.path, QStringLiteral("the file changed while it was read"));
        }
        return bmp;
    }
    auto png = std::make_unique<PngMask>(header);
    const MaskHeader now = png->header();
    if (now.width != header.width || now.height != header.height ||
        !(now.format == header.format)) {
        ThrowUnreadable(header.path, QStringLiteral("the file changed while it was read"));
    }
    return png;
}

std::unique_ptr<BandSource> ReplicatedBands(std::unique_ptr<BandSource> low, int factorX,
                                            int factorY, int width, int height) {
    if (factorX == 1 && factorY == 1) return low;
    return std::make_unique<Replicated>(std::move(low), factorX, factorY, width, height);
}

MaskImage DecodeMaskPng(std::span<const std::uint8_t> png, const QString& name,
                        std::int64_t mostPixels) {
    const std::unique_ptr<spng_ctx, CtxDeleter> ctx(spng_ctx_new(0));
    if (!ctx) throw EOutOfResources(QStringLiteral("Out of system resources"));
    const auto check = [&](int error) {
        if (error == SPNG_EMEM) throw EOutOfResources(QStringLiteral("Out of system resources"));
        if (error != SPNG_OK) ThrowUnreadable(name, OneLine(spng_strerror(error)));
    };
    spng_set_chunk_limits(ctx.get(), kChunkSizeLimit, kChunkCacheLimit);
    check(spng_set_png_buffer(ctx.get(), png.data(), png.size()));
    spng_ihdr ihdr{};
    check(spng_get_ihdr(ctx.get(), &ihdr));
    if ((ihdr.color_type != SPNG_COLOR_TYPE_GRAYSCALE &&
         ihdr.color_type != SPNG_COLOR_TYPE_INDEXED) ||
        ihdr.width > kWidthLimit) {
        ThrowUnreadable(name, QStringLiteral("not a mask tile of grey or palette values"));
    }
    if (std::int64_t{ihdr.width} * ihdr.height > mostPixels) {
        ThrowUnreadable(name, QStringLiteral("%1 x %2 pixels is larger than its tile")
                                  .arg(ihdr.width)
                                  .arg(ihdr.height));
    }
    MaskImage image;
    image.width = static_cast<int>(ihdr.width);
    image.height = static_cast<int>(ihdr.height);
    image.format.bitDepth = ihdr.bit_depth;
    image.format.palette = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    if (image.format.palette) {
        spng_plte plte{};
        check(spng_get_plte(ctx.get(), &plte));
        for (std::uint32_t k = 0; k < plte.n_entries; ++k) {
            image.format.colours.insert(
                image.format.colours.end(),
                {plte.entries[k].red, plte.entries[k].green, plte.entries[k].blue});
        }
        spng_trns trns{};
        const int error = spng_get_trns(ctx.get(), &trns);
        if (error == SPNG_OK) {
            image.format.alpha.assign(trns.type3_alpha, trns.type3_alpha + trns.n_type3_entries);
        } else if (error != SPNG_ECHUNKAVAIL) {
            check(error);
        }
    }
    std::size_t size = 0;
    check(spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &size));
    std::vector<unsigned char> packed(size);
    check(spng_decode_image(ctx.get(), packed.data(), packed.size(), SPNG_FMT_RAW, 0));
    const std::size_t rowBytes = size / std::max<std::size_t>(ihdr.height, 1);
    const std::size_t stride = image.format.bytesPerValue() * ihdr.width;
    image.values.resize(stride * ihdr.height);
    for (std::uint32_t y = 0; y < ihdr.height; ++y) {
        UnpackRow(packed.data() + rowBytes * y, image.width, ihdr.bit_depth,
                  image.values.data() + stride * y);
    }
    return image;
}

std::optional<MaskScale> MaskScaleFor(int pictureWidth, int pictureHeight, int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    if (pictureWidth % width == 0 && pictureHeight % height == 0) {
        return MaskScale{pictureWidth / width, pictureHeight / height};
    }
    // One factor on both axes, the mask's size rounded up: the factor is the least one that
    // brings the picture's width down to the mask's.
    const int factor = (pictureWidth + width - 1) / width;
    const auto down = [&](int size) { return (size + factor - 1) / factor; };
    if (factor >= 1 && down(pictureWidth) == width && down(pictureHeight) == height) {
        return MaskScale{factor, factor};
    }
    return std::nullopt;
}

}  // namespace parketon::engine

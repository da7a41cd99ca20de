#include "engine/masks/tiffmask.h"

#include "core/errors.h"
#include "engine/sources/sourcesupport.h"

#include <QFile>
#include <QFileInfo>

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace parketon::engine {

namespace {

// The most one decoded strip or row of tiles may take, and what the library may allocate at
// once: a hostile header cannot make either take all memory.
constexpr std::uint64_t kMostPieceBytes = std::uint64_t{256} << 20;

[[noreturn]] void RefuseMask(const QString& path, const QString& why) {
    throw UsageError(
        QStringLiteral("mask \"%1\": %2").arg(QFileInfo(path).absoluteFilePath(), why));
}

// The library's first message about the file, kept to explain a failure; nothing is printed.
struct Messages {
    QString first;
    static int Error(TIFF*, void* user, const char*, const char* format, va_list args) {
        auto& self = *static_cast<Messages*>(user);
        if (self.first.isEmpty()) {
            char text[512];
            std::vsnprintf(text, sizeof text, format, args);
            self.first = OneLine(text);
        }
        return 1;
    }
    static int Warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
};

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

template <typename T>
T Field(TIFF* tiff, ttag_t tag) {
    T value{};
    TIFFGetFieldDefaulted(tiff, tag, &value);
    return value;
}

}  // namespace

class TiffMaskBands final : public BandSource {
public:
    explicit TiffMaskBands(const QString& path) : path_(path) {
        static std::once_flag once;
        std::call_once(once, [] {
            TIFFSetErrorHandler(nullptr);  // errors before a handle exists print nothing either
            TIFFSetWarningHandler(nullptr);
        });
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMostPieceBytes));
        TIFFOpenOptionsSetErrorHandlerExtR(options, &Messages::Error, &messages_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, &Messages::Warning, &messages_);
        tiff_.reset(TIFFOpenExt(QFile::encodeName(path).constData(), "rm", options));
        TIFFOpenOptionsFree(options);
        if (!tiff_) {
            if (!QFileInfo::exists(path)) throw FileOpenError(path, ENOENT);
            fail();
        }
        TIFF* tiff = tiff_.get();
        const auto width = Field<std::uint32_t>(tiff, TIFFTAG_IMAGEWIDTH);
        const auto height = Field<std::uint32_t>(tiff, TIFFTAG_IMAGELENGTH);
        const auto samples = Field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL);
        const auto bits = Field<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE);
        const auto format = Field<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT);
        const auto photometric = Field<std::uint16_t>(tiff, TIFFTAG_PHOTOMETRIC);
        const auto compression = Field<std::uint16_t>(tiff, TIFFTAG_COMPRESSION);
        if (compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG ||
            compression == COMPRESSION_WEBP || compression == COMPRESSION_JXL) {
            RefuseMask(path, QStringLiteral("a JPEG-, WebP- or JPEG XL-compressed TIFF may be "
                                            "lossy: its values are not exact"));
        }
        if (samples != 1 || format != SAMPLEFORMAT_UINT ||
            (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)) {
            RefuseMask(path, QStringLiteral("a TIFF mask holds one unsigned value of 1, 2, 4, 8 or "
                                            "16 bits a pixel, not %1 %2-bit %3 samples")
                                 .arg(samples)
                                 .arg(bits)
                                 .arg(format == SAMPLEFORMAT_UINT ? QStringLiteral("unsigned")
                                                                  : QStringLiteral("other")));
        }
        if (photometric != PHOTOMETRIC_MINISBLACK &&
            !(photometric == PHOTOMETRIC_PALETTE && bits <= 8)) {
            RefuseMask(path, QStringLiteral("a TIFF mask holds grey (min-is-black) or palette "
                                            "values of up to 8 bits"));
        }
        if (width == 0 || height == 0 || width > (1u << 24) || height > (1u << 30)) {
            ThrowUnreadable(path,
                            QStringLiteral("a mask of %1 x %2 pixels").arg(width).arg(height));
        }
        width_ = static_cast<int>(width);
        height_ = static_cast<int>(height);
        format_.bitDepth = bits;
        format_.palette = photometric == PHOTOMETRIC_PALETTE;
        if (format_.palette) {
            // The top byte of each 16-bit entry: exact whether a writer scaled by 257 (the
            // format's full range) or by 256 (Pillow's).
            std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) fail();
            for (int k = 0; k < (1 << bits); ++k) {
                format_.colours.insert(format_.colours.end(),
                                       {static_cast<std::uint8_t>(red[k] >> 8),
                                        static_cast<std::uint8_t>(green[k] >> 8),
                                        static_cast<std::uint8_t>(blue[k] >> 8)});
            }
        }
        tiled_ = TIFFIsTiled(tiff) != 0;
        rowBytes_ = (static_cast<std::size_t>(width_) * bits + 7) / 8;
        if (tiled_) {
            tileWidth_ = Field<std::uint32_t>(tiff, TIFFTAG_TILEWIDTH);
            pieceRows_ = static_cast<int>(Field<std::uint32_t>(tiff, TIFFTAG_TILELENGTH));
            if (tileWidth_ == 0 || tileWidth_ % 8 != 0 || pieceRows_ <= 0) fail();
        } else {
            const auto rows = Field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP);
            pieceRows_ = static_cast<int>(std::min<std::uint32_t>(std::max(rows, 1u), height));
        }
        if (rowBytes_ * static_cast<std::uint64_t>(pieceRows_) > kMostPieceBytes) {
            ThrowUnreadable(path, QStringLiteral("its strips or tiles are too large to read"));
        }
    }

    MaskHeader header() const { return {path_, width_, height_, format_}; }
    int width() const override { return width_; }
    int height() const override { return height_; }
    PixelLayout layout() const override {
        return format_.bitDepth == 16 ? PixelLayout::Grey16 : PixelLayout::Grey8;
    }

    void readRows(int top, int count, unsigned char* dest, std::size_t stride) override {
        for (int k = 0; k < count; ++k) {
            const int y = top + k;
            const int piece = y / pieceRows_;
            if (piece != held_) decode(piece);
            const unsigned char* row =
                piece_.data() + rowBytes_ * static_cast<std::size_t>(y - piece * pieceRows_);
            unsigned char* out = dest + stride * static_cast<std::size_t>(k);
            if (format_.bitDepth == 16) {
                std::memcpy(out, row, rowBytes_);  // the library gives host-order samples
            } else {
                // Sub-byte samples as stored, most significant first (the library reverses
                // a file of the other fill order).
                UnpackMaskRow(row, width_, format_.bitDepth, out);
            }
        }
    }

private:
    [[noreturn]] void fail() const {
        ThrowUnreadable(
            path_, messages_.first.isEmpty() ? QStringLiteral("unreadable data") : messages_.first);
    }

    // The strip, or the row of tiles, `piece` into piece_: whole rows of packed samples.
    void decode(int piece) {
        TIFF* tiff = tiff_.get();
        const int rows = std::min(pieceRows_, height_ - piece * pieceRows_);
        piece_.assign(rowBytes_ * static_cast<std::size_t>(pieceRows_), 0);
        messages_.first.clear();
        if (!tiled_) {
            const tmsize_t want = static_cast<tmsize_t>(rowBytes_ * static_cast<std::size_t>(rows));
            if (TIFFReadEncodedStrip(tiff, static_cast<std::uint32_t>(piece), piece_.data(), want) <
                want) {
                fail();
            }
        } else {
            const std::size_t tileRowBytes = tileWidth_ * format_.bitDepth / 8;
            tile_.resize(tileRowBytes * static_cast<std::size_t>(pieceRows_));
            for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(width_); x += tileWidth_) {
                const std::uint32_t at =
                    TIFFComputeTile(tiff, x, static_cast<std::uint32_t>(piece * pieceRows_), 0, 0);
                if (TIFFReadEncodedTile(tiff, at, tile_.data(),
                                        static_cast<tmsize_t>(tile_.size())) < 0) {
                    fail();
                }
                const std::size_t from = x * format_.bitDepth / 8;
                const std::size_t length = std::min(tileRowBytes, rowBytes_ - from);
                for (int r = 0; r < rows; ++r) {
                    std::memcpy(piece_.data() + rowBytes_ * static_cast<std::size_t>(r) + from,
                                tile_.data() + tileRowBytes * static_cast<std::size_t>(r), length);
                }
            }
        }
        held_ = piece;
    }

    QString path_;
    Messages messages_;
    std::unique_ptr<TIFF, TiffCloser> tiff_;
    int width_ = 0;
    int height_ = 0;
    MaskFormat format_;
    bool tiled_ = false;
    std::uint32_t tileWidth_ = 0;
    int pieceRows_ = 1;
    std::size_t rowBytes_ = 0;
    std::vector<unsigned char> piece_;  // the piece held, whole rows
    std::vector<unsigned char> tile_;
    int held_ = -1;
};

MaskHeader ReadTiffMaskHeader(const QString& path) {
    return TiffMaskBands(path).header();
}

std::unique_ptr<BandSource> OpenTiffMaskBands(const MaskHeader& header) {
    auto tiff = std::make_unique<TiffMaskBands>(header.path);
    const MaskHeader now = tiff->header();
    if (now.width != header.width || now.height != header.height ||
        !(now.format == header.format)) {
        ThrowUnreadable(header.path, QStringLiteral("the file changed while it was read"));
    }
    return tiff;
}

}  // namespace parketon::engine

#include "engine/sources/picturesource.h"

#include "engine/sources/bmpbands.h"
#include "engine/sources/imagebands.h"
#include "engine/sources/jpegbands.h"
#include "engine/sources/pictureheader.h"
#include "engine/sources/pngbands.h"
#include "engine/sources/sourcesupport.h"
#include "engine/sources/tiffbands.h"

#include "core/errors.h"
#include "core/fileopen.h"
#include "engine/codecs/quietlibraries.h"
#include "engine/codecs/wholefile.h"
#include "picture/picture.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace parketon::engine {

namespace {

// The band source of a PNG, JPEG or TIFF picture whose header says it streams; nothing for
// any other picture, or one whose layout turns out not to stream once opened.
std::unique_ptr<BandSource> OpenStreamed(const QString& path, const PictureHeader& header,
                                         const SourceOptions& options) {
    if (!header.streamable) return nullptr;
    const bool grey = KeepsGrey(options);
    try {
        switch (header.format) {
            case PictureFormat::Png:
                return OpenPngBands(path, options.background, options.keep, grey);
            case PictureFormat::Jpeg:
                return OpenJpegBands(path, grey);
            case PictureFormat::Tiff:
                return OpenTiffBands(path, options.background, nullptr, options.keep, grey);
            default:
                return nullptr;
        }
    } catch (const ENotStreamable&) {
        return nullptr;
    }
}

// The header of a picture that is not a BMP by name; nothing for a name the window's own
// loader reads (BMP, icons, metafiles), which keeps its messages.
std::optional<PictureHeader> ProbeOther(const QString& path, const QString& extension) {
    if (extension == u"bmp" || extension == u"ico" || extension == u"emf" || extension == u"wmf") {
        return std::nullopt;
    }
    return ProbeHeader(path);
}

// A source's rows with an opaque alpha added, for tiles whose padding is not opaque.
class OpaqueAlphaBands final : public BandSource {
public:
    explicit OpaqueAlphaBands(std::unique_ptr<BandSource> inner)
        : inner_(std::move(inner)),
          layout_(LayoutOf(IsGrey(inner_->layout()), true, IsWide(inner_->layout()))) {}

    int width() const override { return inner_->width(); }
    int height() const override { return inner_->height(); }
    PixelLayout layout() const override { return layout_; }
    void verifyRest() override { inner_->verifyRest(); }

    void readRows(int top, int count, unsigned char* dest, std::size_t stride) override {
        if (count <= 0) return;
        const auto width = static_cast<std::size_t>(inner_->width());
        const std::size_t inBpp = BytesPerPixel(inner_->layout());
        const std::size_t rowBytes = width * inBpp;
        rows_.resize(rowBytes * static_cast<std::size_t>(count));
        inner_->readRows(top, count, rows_.data(), rowBytes);
        const bool wide = IsWide(layout_);
        const std::size_t outBpp = BytesPerPixel(layout_);
        for (int k = 0; k < count; ++k) {
            const unsigned char* in = rows_.data() + rowBytes * static_cast<std::size_t>(k);
            unsigned char* out = dest + stride * static_cast<std::size_t>(k);
            for (std::size_t x = 0; x < width; ++x) {
                std::memcpy(out + outBpp * x, in + inBpp * x, inBpp);
                // 0xFF or 0xFFFF, whatever the byte order.
                std::memset(out + outBpp * x + inBpp, 0xFF, wide ? 2 : 1);
            }
        }
    }

private:
    std::unique_ptr<BandSource> inner_;
    PixelLayout layout_;
    std::vector<unsigned char> rows_;
};

std::unique_ptr<BandSource> OpenBands(const QString& path, const SourceOptions& options);

}  // namespace

bool KeepsGrey(const SourceOptions& options) {
    return options.keepGrey && IsGreyColour(options.background);
}

std::unique_ptr<BandSource> OpenPictureBands(const QString& path, const SourceOptions& options) {
    std::unique_ptr<BandSource> source = OpenBands(path, options);
    // Padding of a background that is not opaque needs an alpha channel in the tiles.
    if (qAlpha(options.background) != 255 && HasAlpha(options.keep) &&
        !HasAlpha(source->layout())) {
        return std::make_unique<OpaqueAlphaBands>(std::move(source));
    }
    return source;
}

namespace {

// A streamed BMP's header as the budget reads it: its rows as they lie in the file.
PictureHeader StreamedBmpHeader(const BmpLayout& layout) {
    PictureHeader header;
    header.format = PictureFormat::Bmp;
    header.width = layout.width;
    header.height = layout.height;
    header.streamable = true;
    header.decoderBandBytes =
        static_cast<std::uint64_t>(std::max<std::int64_t>(layout.rowStride, 0));
    return header;
}

// A picture decoded whole with the cutter's bands read out of it on top (StreamedBytes of
// bands of up to 8 bytes a pixel, without a decoder).
PictureHeader WithBands(PictureHeader header, int bandRows) {
    PictureHeader bands = header;
    bands.decodedPixelBytes = std::min(header.decodedPixelBytes, 8);
    bands.decoderBandBytes = 0;
    const std::uint64_t more = StreamedBytes(bands, bandRows);
    header.decoderWholeBytes =
        header.decoderWholeBytes > UINT64_MAX - more ? UINT64_MAX : header.decoderWholeBytes + more;
    return header;
}

// The header of a picture that is not left to the window's loader, with the size Qt's reader
// finds for the kinds whose header does not tell it (GIF, ...), checked against the budget
// before anything is decoded; and whether it is read band by band.
PictureHeader CheckedHeader(const QString& path, const SourceOptions& options) {
    PictureHeader header = ProbeHeader(path);
    if (header.streamable) {
        // A grey picture read as grey is counted at its own layout, not at the most a colour
        // band may take.
        const PixelLayout band = FitLayout(header.native, options.keep, KeepsGrey(options));
        if (IsGrey(band)) header.bandPixelBytes = static_cast<int>(BytesPerPixel(band));
        CheckStreamed(path, header, options.bandRows, options.budget);
        return header;
    }
    if (header.width <= 0 || header.height <= 0) {
        const QuietStandardError quiet;
        const QSize size = QImageReader(path).size();
        header.width = size.width();
        header.height = size.height();
    }
    if (header.width > 0 && header.height > 0) {
        CheckWholeDecode(path, WithBands(header, options.bandRows), options.budget);
    }
    return header;
}

std::unique_ptr<BandSource> OpenBands(const QString& path, const SourceOptions& options) {
    const QString extension = picture::PictureExtension(path).toLower();
    if (extension == u"bmp") {
        if (const auto layout = ProbeStreamableBmp(path)) {
            CheckStreamed(path, StreamedBmpHeader(*layout), options.bandRows, options.budget);
            return OpenBmpBands(path, *layout);
        }
    }
    if (extension == u"bmp" || extension == u"ico" || extension == u"emf" || extension == u"wmf") {
        // The window's own reader, with the window's messages.
        const picture::Picture loaded = picture::LoadPicture(path);
        if (loaded.width() > 0 && loaded.height() > 0 && !loaded.isBitmap()) {
            throw EInvalidGraphicOperation(
                QStringLiteral("Can only modify an image if it contains a bitmap"));
        }
        return ImageBands(loaded.bitmap());
    }
    ::close(OpenRegularFile(path));  // the window's open error; a FIFO must not block
    PictureHeader header = CheckedHeader(path, options);
    if (auto streamed = OpenStreamed(path, header, options)) return streamed;
    if (header.streamable) {
        // Its layout turned out not to stream once opened: decoded whole after all.
        header.streamable = false;
        CheckWholeDecode(path, WithBands(header, options.bandRows), options.budget);
    }
    // Whatever Qt's image plugins read, decoded whole now that the header shows it fits.
    if (header.format == PictureFormat::Tiff) CheckTiffPieces(path);
    {
        QFile file;
        if (!file.open(OpenRegularFile(path), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            throw FileOpenError(path, EIO);
        }
        // A decoder fills in what a cut-off file lacks (libjpeg: grey blocks, with a warning at
        // most): a file that ends before its picture does is refused first.
        if (const qint64 size = file.size(); size > 0) {
            const uchar* bytes = file.map(0, size);
            if (bytes != nullptr && EndsEarly({bytes, static_cast<std::size_t>(size)})) {
                throw EInvalidGraphic(
                    QStringLiteral("Picture \"%1\" is truncated: its %2 bytes end "
                                   "before the picture does")
                        .arg(QFileInfo(path).absoluteFilePath())
                        .arg(size));
            }
        }
    }
    const QuietStandardError quiet;
    QImageReader reader(path);
    reader.setAllocationLimit(0);  // a picture of any size within the budget
    if (!reader.canRead() &&
        !QImageReader::supportedImageFormats().contains(extension.toLatin1())) {
        if (extension.isEmpty()) {
            throw EInvalidGraphic(QStringLiteral("Cannot tell what kind of picture \"%1\" is: "
                                                 "its name has no extension and its content "
                                                 "is of no known picture format")
                                      .arg(QFileInfo(path).absoluteFilePath()));
        }
        throw EInvalidGraphic(QStringLiteral("Unknown picture file extension (.%1)")
                                  .arg(picture::PictureExtension(path)));
    }
    QImage image;
    if (!reader.read(&image)) {
        throw EInvalidGraphic(QStringLiteral("Cannot read picture \"%1\": %2")
                                  .arg(QFileInfo(path).absoluteFilePath(), reader.errorString()));
    }
    return DecodedPictureBands(std::move(image), options.keep, options.background,
                               KeepsGrey(options));
}

}  // namespace

std::optional<MemoryNeed> PictureMemory(const QString& path, const SourceOptions& options) {
    const QString extension = picture::PictureExtension(path).toLower();
    if (extension == u"bmp") {
        if (const auto layout = ProbeStreamableBmp(path)) {
            const PictureHeader header = StreamedBmpHeader(*layout);
            CheckStreamed(path, header, options.bandRows, options.budget);
            return MemoryNeed{false, StreamedBytes(header, options.bandRows)};
        }
    }
    if (extension == u"bmp" || extension == u"ico" || extension == u"emf" || extension == u"wmf") {
        return std::nullopt;
    }
    ::close(OpenRegularFile(path));
    const PictureHeader header = CheckedHeader(path, options);
    if (header.streamable) return MemoryNeed{false, StreamedBytes(header, options.bandRows)};
    return MemoryNeed{true, WholeDecodeBytes(WithBands(header, options.bandRows))};
}

QSize PictureSize(const QString& path, const SourceOptions& options) {
    const QString extension = picture::PictureExtension(path).toLower();
    if (extension == u"bmp") {
        if (const auto layout = ProbeStreamableBmp(path)) return {layout->width, layout->height};
    } else if (QFileInfo(path).isFile()) {
        if (const auto header = ProbeOther(path, extension)) {
            if (header->width > 0 && header->height > 0) return {header->width, header->height};
            // GIF and the other kinds Qt's plugins read: their reader tells the size.
            const QuietStandardError quiet;
            const QSize size = QImageReader(path).size();
            if (size.isValid() && !size.isEmpty()) return size;
        }
    }
    const std::unique_ptr<BandSource> source = OpenPictureBands(path, options);
    return {source->width(), source->height()};
}

PictureHeader ReadPictureHeader(const QString& path, const SourceOptions& options) {
    PictureHeader header;
    const QString extension = picture::PictureExtension(path).toLower();
    if (extension != u"bmp" && QFileInfo(path).isFile()) {
        if (const auto probed = ProbeOther(path, extension)) header = *probed;
    } else if (extension == u"bmp") {
        header.format = PictureFormat::Bmp;
    }
    const QSize size = PictureSize(path, options);
    header.width = size.width();
    header.height = size.height();
    return header;
}

std::unique_ptr<BandSource> OpenPictureBands(const QString& path, const SourceOptions& options,
                                             const PictureHeader& header) {
    std::unique_ptr<BandSource> source = OpenPictureBands(path, options);
    if (source->width() != header.width || source->height() != header.height) {
        throw Error(QStringLiteral("\"%1\" is %2 x %3 pixels, not %4 x %5 as its header said")
                        .arg(QFileInfo(path).absoluteFilePath())
                        .arg(source->width())
                        .arg(source->height())
                        .arg(header.width)
                        .arg(header.height));
    }
    return source;
}

std::optional<MemoryNeed> PictureMemory(const QString& path, const PictureHeader&,
                                        const SourceOptions& options) {
    return PictureMemory(path, options);
}

}  // namespace parketon::engine

#include "engine/sources/picturesource.h"

#include "engine/sources/bmpbands.h"
#include "engine/sources/imagebands.h"
#include "engine/sources/jpegbands.h"
#include "engine/sources/pictureheader.h"
#include "engine/sources/pngbands.h"
#include "engine/sources/sourcesupport.h"
#include "engine/sources/srgbbands.h"
#include "engine/sources/tiffbands.h"

#include "core/errors.h"
#include "core/fileopen.h"
#include "engine/codecs/quietlibraries.h"
#include "engine/codecs/wholefile.h"
#include "engine/colour/colourtransform.h"
#include "picture/picture.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace parketon::engine {

bool KeepsGrey(const SourceOptions& options) {
    return options.keepGrey && IsGreyColour(options.background);
}

namespace {

// The kinds the window's own loader reads, with the window's messages, told by the name.
bool WindowKind(const QString& extension) {
    return extension == u"bmp" || extension == u"ico" || extension == u"emf" || extension == u"wmf";
}

// The band source of a PNG, JPEG or TIFF picture whose header says it streams, reading the
// file open on `file` (which it takes over); nothing for any other picture, or one whose
// layout turns out not to stream once opened (the file is then still the caller's).
std::unique_ptr<BandSource> OpenStreamed(const QString& path, FileHandle& file,
                                         const PictureHeader& header,
                                         const SourceOptions& options) {
    if (!header.streamable) return nullptr;
    const bool grey = KeepsGrey(options);
    try {
        switch (header.format) {
            case PictureFormat::Png:
                return OpenPngBands(path, file, options.background, options.keep, grey);
            case PictureFormat::Jpeg:
                return OpenJpegBands(path, file, grey);
            case PictureFormat::Tiff:
                return OpenTiffBands(path, file, options.background, nullptr, options.keep, grey);
            default:
                return nullptr;
        }
    } catch (const ENotStreamable&) {
        return nullptr;
    }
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
    int bandAlignment() const override { return inner_->bandAlignment(); }
    void verifyRest() override { inner_->verifyRest(); }
    void skipRows(int top, int count) override { inner_->skipRows(top, count); }
    void decodeInParallel(RunInParallel run) override { inner_->decodeInParallel(std::move(run)); }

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

// Padding of a background that is not opaque needs an alpha channel in the tiles.
std::unique_ptr<BandSource> WithPaddingAlpha(std::unique_ptr<BandSource> source,
                                             const SourceOptions& options) {
    if (qAlpha(options.background) != 255 && HasAlpha(options.keep) &&
        !HasAlpha(source->layout())) {
        return std::make_unique<OpaqueAlphaBands>(std::move(source));
    }
    return source;
}

// The picture's rows in sRGB where `options` asks for it and its profile is for RGB or grey
// pixels (a CMYK picture's source gives sRGB already).
std::unique_ptr<BandSource> WithSrgb(std::unique_ptr<BandSource> source, const QString& path,
                                     const QByteArray& profile, bool cmyk,
                                     const SourceOptions& options) {
    if (!options.toSrgb || cmyk || profile.isEmpty()) return source;
    const ProfileSpace space = SpaceOfProfile(profile);
    if (space == ProfileSpace::Cmyk) return source;
    return SrgbBands(std::move(source), path, profile);
}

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

// Qt's reader of the picture open on `fd`, from the file's start, the name's extension as the
// hint of its format that QImageReader(path) takes from the name. The descriptor stays open.
class QtReader {
public:
    QtReader(const QString& path, int fd) {
        if (!file_.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !file_.seek(0)) {
            throw FileOpenError(path, EIO);
        }
        reader_.setDevice(&file_);
        reader_.setFormat(picture::PictureExtension(path).toLower().toLatin1());
    }
    QImageReader& reader() { return reader_; }

private:
    QFile file_;
    QImageReader reader_;
};

// The size Qt's reader finds for the kinds whose header does not tell it (GIF, ...).
QSize QtSize(const QString& path, int fd) {
    const QuietStandardError quiet;
    QtReader qt(path, fd);
    return qt.reader().size();
}

// The header of the picture open on `fd`, not left to the window's loader, with the size Qt's
// reader finds for the kinds whose header does not tell it, checked against the budget before
// anything is decoded; and whether it is read band by band.
PictureHeader CheckedHeader(const QString& path, int fd, const SourceOptions& options) {
    PictureHeader header = ProbeHeader(path, fd);
    if (header.streamable) {
        // A grey picture read as grey is counted at its own layout, not at the most a colour
        // band may take.
        const PixelLayout band = FitLayout(header.native, options.keep, KeepsGrey(options));
        if (IsGrey(band)) header.bandPixelBytes = static_cast<int>(BytesPerPixel(band));
        CheckStreamed(path, header, options.bandRows, options.budget);
        return header;
    }
    if (header.width <= 0 || header.height <= 0) {
        const QSize size = QtSize(path, fd);
        header.width = size.width();
        header.height = size.height();
    }
    if (header.width > 0 && header.height > 0) {
        CheckWholeDecode(path, WithBands(header, options.bandRows), options.budget);
    }
    return header;
}

// "... is W x H pixels, not W' x H' as its header said", when `expected` is given and the
// picture is no longer of its size.
void CheckSize(const QString& path, int width, int height, const PictureHeader* expected) {
    if (!expected || (width == expected->width && height == expected->height)) return;
    throw Error(QStringLiteral("\"%1\" is %2 x %3 pixels, not %4 x %5 as its header said")
                    .arg(QFileInfo(path).absoluteFilePath())
                    .arg(width)
                    .arg(height)
                    .arg(expected->width)
                    .arg(expected->height));
}

// A decoder fills in what a cut-off file lacks (libjpeg: grey blocks, with a warning at most):
// a file that ends before its picture does is refused before it is decoded.
void CheckWholeFile(const QString& path, int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) return;
    const auto size = static_cast<std::size_t>(info.st_size);
    void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes == MAP_FAILED) return;
    const bool early = EndsEarly({static_cast<const unsigned char*>(bytes), size});
    ::munmap(bytes, size);
    if (early) {
        throw EInvalidGraphic(QStringLiteral("Picture \"%1\" is truncated: its %2 bytes end "
                                             "before the picture does")
                                  .arg(QFileInfo(path).absoluteFilePath())
                                  .arg(static_cast<qint64>(info.st_size)));
    }
}

// The band source of the picture open on `file`, which it reads from and takes over where it
// streams: the file is opened once, by the caller. With `expected`, a picture whose header no
// longer gives that size is refused once its budget is checked, before it is decoded.
std::unique_ptr<BandSource> OpenBands(const QString& path, FileHandle& file,
                                      const SourceOptions& options, const PictureHeader* expected,
                                      PictureHeader* seen = nullptr) {
    const QString extension = picture::PictureExtension(path).toLower();
    if (extension == u"bmp") {
        if (const auto layout = ProbeStreamableBmp(file.get())) {
            CheckStreamed(path, StreamedBmpHeader(*layout), options.bandRows, options.budget);
            CheckSize(path, layout->width, layout->height, expected);
            return OpenBmpBands(file, *layout);
        }
    }
    if (WindowKind(extension)) {
        // The window's own reader, with the window's messages.
        const picture::Picture loaded = picture::LoadPicture(path, file.get());
        if (loaded.width() > 0 && loaded.height() > 0 && !loaded.isBitmap()) {
            throw EInvalidGraphicOperation(
                QStringLiteral("Can only modify an image if it contains a bitmap"));
        }
        return ImageBands(loaded.bitmap());
    }
    PictureHeader header = CheckedHeader(path, file.get(), options);
    if (seen != nullptr) *seen = header;
    if (header.width > 0 && header.height > 0)
        CheckSize(path, header.width, header.height, expected);
    if (auto streamed = OpenStreamed(path, file, header, options)) return streamed;
    if (header.streamable) {
        // Its layout turned out not to stream once opened: decoded whole after all.
        header.streamable = false;
        CheckWholeDecode(path, WithBands(header, options.bandRows), options.budget);
    }
    // Whatever Qt's image plugins read, decoded whole now that the header shows it fits.
    if (header.format == PictureFormat::Tiff) CheckTiffPieces(path, file.get());
    CheckWholeFile(path, file.get());
    const QuietStandardError quiet;
    QtReader qt(path, file.get());
    QImageReader& reader = qt.reader();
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

MemoryNeed StreamedNeed(const QString& path, const PictureHeader& header,
                        const SourceOptions& options) {
    CheckStreamed(path, header, options.bandRows, options.budget);
    return MemoryNeed{false, StreamedBytes(header, options.bandRows)};
}

}  // namespace

std::unique_ptr<BandSource> OpenPictureBands(const QString& path, const SourceOptions& options) {
    // The one open of the picture: a missing file, a folder or a FIFO refused here, with the
    // window's message, whatever reads it then.
    FileHandle file(OpenRegularFile(path));
    PictureHeader seen;
    std::unique_ptr<BandSource> source = OpenBands(path, file, options, nullptr, &seen);
    source = WithSrgb(std::move(source), path, seen.profile, seen.cmyk, options);
    return WithPaddingAlpha(std::move(source), options);
}

std::unique_ptr<BandSource> OpenPictureBands(const QString& path, const SourceOptions& options,
                                             const PictureHeader& header) {
    FileHandle file(OpenRegularFile(path));
    std::unique_ptr<BandSource> source =
        WithPaddingAlpha(WithSrgb(OpenBands(path, file, options, &header), path, header.profile,
                                  header.cmyk, options),
                         options);
    // The window's kinds tell their size only once decoded.
    CheckSize(path, source->width(), source->height(), &header);
    return source;
}

std::optional<MemoryNeed> PictureMemory(const QString& path, const SourceOptions& options) {
    const QString extension = picture::PictureExtension(path).toLower();
    if (extension == u"bmp") {
        int error = 0;
        const FileHandle file(TryOpenRegularFile(path, error));  // the window's loader says why not
        if (file.get() >= 0) {
            if (const auto layout = ProbeStreamableBmp(file.get())) {
                return StreamedNeed(path, StreamedBmpHeader(*layout), options);
            }
        }
    }
    if (WindowKind(extension)) return std::nullopt;
    const FileHandle file(OpenRegularFile(path));
    const PictureHeader header = CheckedHeader(path, file.get(), options);
    if (header.streamable) return MemoryNeed{false, StreamedBytes(header, options.bandRows)};
    return MemoryNeed{true, WholeDecodeBytes(WithBands(header, options.bandRows))};
}

std::optional<MemoryNeed> PictureMemory(const QString& path, const PictureHeader& header,
                                        const SourceOptions& options) {
    const QString extension = picture::PictureExtension(path).toLower();
    if (WindowKind(extension)) {
        // Only a BMP whose rows ReadPictureHeader found in the file is read band by band.
        if (extension == u"bmp" && header.format == PictureFormat::Bmp && header.streamable) {
            return StreamedNeed(path, header, options);
        }
        return std::nullopt;
    }
    if (header.streamable) return StreamedNeed(path, header, options);
    if (header.width <= 0 || header.height <= 0) return PictureMemory(path, options);
    const PictureHeader whole = WithBands(header, options.bandRows);
    CheckWholeDecode(path, whole, options.budget);
    return MemoryNeed{true, WholeDecodeBytes(whole)};
}

PictureHeader ReadPictureHeader(const QString& path, const SourceOptions& options) {
    FileHandle file(OpenRegularFile(path));
    const QString extension = picture::PictureExtension(path).toLower();
    if (extension == u"bmp") {
        if (const auto layout = ProbeStreamableBmp(file.get())) return StreamedBmpHeader(*layout);
    }
    PictureHeader header;
    if (!WindowKind(extension)) {
        header = ProbeHeader(path, file.get());
        if (header.width > 0 && header.height > 0) return header;
        // GIF and the other kinds Qt's plugins read: their reader tells the size.
        const QSize size = QtSize(path, file.get());
        if (size.isValid() && !size.isEmpty()) {
            header.width = size.width();
            header.height = size.height();
            return header;
        }
    } else if (extension == u"bmp") {
        header.format = PictureFormat::Bmp;
    }
    // The window's kinds, and what tells its size only decoded: as the source finds it, with
    // its messages.
    const std::unique_ptr<BandSource> source = OpenBands(path, file, options, nullptr);
    header.width = source->width();
    header.height = source->height();
    return header;
}

QSize PictureSize(const QString& path, const SourceOptions& options) {
    const PictureHeader header = ReadPictureHeader(path, options);
    return {header.width, header.height};
}

}  // namespace parketon::engine

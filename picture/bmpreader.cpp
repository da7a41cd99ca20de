// Bitmaps: our own checks of the headers, then Qt's BMP reader for the pixels. Qt reads every
// standard layout (core and info headers, 1 to 32 bits, RLE4/RLE8, bit fields, top-down) but is
// lenient about some broken files and cannot tell a failed allocation from a bad file, so the
// checks below decide what is valid and what is too large before it runs.
//
// Plain 24- and 32-bit files, the common case for big pictures, are read here directly: Qt's
// reader refuses sides above 16384 pixels and decodes pixel by pixel (a 16384-pixel square takes
// it about 14 s). The result is the same RGB32 image Qt would give.

#include "core/errors.h"
#include "engine/codecs/bmp.h"
#include "picture/readers.h"

#include <QFile>
#include <QImageReader>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>

namespace parketon::picture::detail {

namespace {

constexpr qint64 kFileHeaderSize = 14;

[[noreturn]] void Invalid() {
    throw EInvalidGraphic(QStringLiteral("Bitmap image is not valid"));
}

enum Compression : quint32 { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

// The checks of the decoded headers: what this reader accepts, and what it calls invalid.
void CheckDibHeader(const engine::BmpHeader& h) {
    if (h.planes != 1 || h.width <= 0 || h.height == 0) Invalid();
    if (h.height == std::numeric_limits<qint32>::min()) Invalid();
    switch (h.bitsPerPixel) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            Invalid();
    }
    switch (h.compression) {
        case kRgb:
            break;
        case kRle8:
            if (h.bitsPerPixel != 8 || h.height < 0) Invalid();
            break;
        case kRle4:
            if (h.bitsPerPixel != 4 || h.height < 0) Invalid();
            break;
        case kBitFields:
            if (h.bitsPerPixel != 16 && h.bitsPerPixel != 32) Invalid();
            break;
        default:
            Invalid();
    }
    if (h.bitsPerPixel <= 8 && h.colorsUsed > (1u << h.bitsPerPixel)) Invalid();
}

// The image Qt will decode into: indexed for up to 8 bits, 32 bits per pixel above.
QImage::Format DecodedFormat(const engine::BmpHeader& h) {
    if (h.bitsPerPixel == 1) return QImage::Format_Mono;
    if (h.bitsPerPixel <= 8) return QImage::Format_Indexed8;
    return QImage::Format_RGB32;
}

// Qt 6 refuses images above 128 MB by default; a picture to be cut may be far larger.
void LiftAllocationLimit() {
    static const bool lifted = [] {
        QImageReader::setAllocationLimit(0);
        return true;
    }();
    (void)lifted;
}

}  // namespace

std::shared_ptr<const Picture::Data> ReadBitmap(QFile& file) {
    auto data = std::make_shared<Picture::Data>();
    data->kind = PictureKind::Bitmap;
    const qint64 fileSize = file.size();
    if (fileSize == 0) return data;

    uchar fileHeader[kFileHeaderSize + 124] = {};
    if (file.read(reinterpret_cast<char*>(fileHeader), kFileHeaderSize) != kFileHeaderSize) {
        throw EReadError();
    }
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') Invalid();
    const qint64 more = file.read(reinterpret_cast<char*>(fileHeader) + kFileHeaderSize, 124);
    if (more < 0) Invalid();
    const std::optional<engine::BmpHeader> stored =
        engine::DecodeBmpHeader({fileHeader, std::size_t(kFileHeaderSize + more)});
    if (!stored) Invalid();
    const engine::BmpHeader& h = *stored;
    CheckDibHeader(h);
    // Reading goes on right after the headers.
    if (!file.seek(kFileHeaderSize + h.infoSize)) Invalid();
    const qint64 rows = h.height < 0 ? -h.height : h.height;

    if (h.compression == kRgb || h.compression == kBitFields) {
        // The rows must all be there; Qt would quietly leave missing ones blank.
        const qint64 stride = (h.width * h.bitsPerPixel + 31) / 32 * 4;
        const qint64 offset = h.pixelOffset;
        const qint64 start = offset >= kFileHeaderSize + h.infoSize ? offset : file.pos();
        // Divided, not multiplied: a declared size near 2^31 x 2^31 overflows 64 bits.
        if (start > fileSize || rows > (fileSize - start) / stride) Invalid();
    }

    if (h.compression == kRgb && (h.bitsPerPixel == 24 || h.bitsPerPixel == 32)) {
        const qint64 offset = h.pixelOffset;
        const qint64 stride = (h.width * h.bitsPerPixel + 31) / 32 * 4;
        QImage image(int(h.width), int(rows), QImage::Format_RGB32);
        if (image.isNull()) throw EOSError(ENOMEM, SystemErrorText(ENOMEM));
        if (offset >= kFileHeaderSize + h.infoSize && !file.seek(offset)) Invalid();
        QByteArray row(stride, Qt::Uninitialized);
        const int bytesPerPixel = h.bitsPerPixel / 8;
        for (qint64 r = 0; r < rows; ++r) {
            if (file.read(row.data(), stride) != stride) Invalid();
            const int y = int(h.height > 0 ? rows - 1 - r : r);
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            const auto* in = reinterpret_cast<const uchar*>(row.constData());
            for (qint64 x = 0; x < h.width; ++x, in += bytesPerPixel) {
                out[x] = 0xff000000u | uint(in[2]) << 16 | uint(in[1]) << 8 | in[0];
            }
        }
        data->size = image.size();
        data->bitmap = std::move(image);
        return data;
    }

    // Try the allocation first: a failure here is the system's, not the file's.
    {
        QImage probe(int(std::min<qint64>(h.width, INT32_MAX)),
                     int(std::min<qint64>(rows, INT32_MAX)), DecodedFormat(h));
        if (probe.isNull()) throw EOSError(ENOMEM, SystemErrorText(ENOMEM));
    }

    LiftAllocationLimit();
    if (!file.seek(0)) Invalid();
    QImageReader reader(&file, "bmp");
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    QImage image;
    if (!reader.read(&image) || image.isNull()) Invalid();
    data->size = image.size();
    data->bitmap = std::move(image);
    return data;
}

}  // namespace parketon::picture::detail

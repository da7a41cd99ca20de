// Metafiles. Enhanced metafiles go through libemf2svg to SVG, which Qt Svg draws; placeable
// old-style metafiles through libwmf (wmfrender.cpp). Both are recognised and sized by our
// own reading of their headers, at 96 pixels per inch.

#include "core/errors.h"
#include "picture/readers.h"
#include "picture/wmfrender.h"

#include <QSvgRenderer>

#include <emf2svg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace parketon::picture::detail {

namespace {

constexpr quint32 kEmrHeader = 1;
constexpr quint32 kEmfSignature = 0x464D4520;  // " EMF"
constexpr qsizetype kEmfHeaderSize = 88;
constexpr quint32 kPlaceableKey = 0x9AC6CDD7;
constexpr qsizetype kPlaceableHeaderSize = 22;
constexpr qsizetype kWmfHeaderSize = 18;
constexpr int kPixelsPerInch = 96;
constexpr int kHundredthsOfMmPerInch = 2540;
// Old-style metafiles are rendered to a raster no larger than this on either side, then stretched.
constexpr int kMaxRendering = 4096;

[[noreturn]] void Invalid() {
    throw EInvalidGraphic(QStringLiteral("Metafile is not valid"));
}

quint16 Le16(const QByteArray& b, qsizetype at) {
    return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8);
}
quint32 Le32(const QByteArray& b, qsizetype at) {
    return quint32(Le16(b, at)) | quint32(Le16(b, at + 2)) << 16;
}
qint32 Int32(const QByteArray& b, qsizetype at) {
    return qint32(Le32(b, at));
}
qint16 Int16(const QByteArray& b, qsizetype at) {
    return qint16(Le16(b, at));
}

// value * numerator / denominator, rounded to the nearest whole number.
int Scale(qint64 value, int numerator, int denominator) {
    const double scaled = std::round(double(value) * numerator / denominator);
    return int(std::clamp(scaled, 0.0, double(INT32_MAX)));
}

bool IsEnhanced(const QByteArray& bytes) {
    return bytes.size() >= kEmfHeaderSize && Le32(bytes, 0) == kEmrHeader &&
           Le32(bytes, 40) == kEmfSignature;
}

bool IsPlaceable(const QByteArray& bytes) {
    if (bytes.size() < kPlaceableHeaderSize || Le32(bytes, 0) != kPlaceableKey) return false;
    quint16 checksum = 0;
    for (qsizetype i = 0; i < 20; i += 2) checksum ^= Le16(bytes, i);
    return checksum == Le16(bytes, 20);
}

// libemf2svg trusts the lengths and offsets it is given: a record running past the end of the
// file, or a header description outside the header, is read beyond the buffer. So every
// record must lie inside the file, with the header's description and pixel format inside the
// header; a description of 0 characters is dropped (the library would read it up to a NUL
// wherever that is). The records after the end-of-file record are dropped too.
QByteArray CheckedEnhancedRecords(const QByteArray& bytes) {
    constexpr quint32 kEmrEof = 14;
    QByteArray checked = bytes;
    const qsizetype headerSize = Le32(bytes, 4);
    if (headerSize < kEmfHeaderSize || headerSize > bytes.size()) Invalid();
    auto checkPart = [&](qsizetype countAt, qsizetype offsetAt, qsizetype unit) {
        const qint64 count = Le32(bytes, countAt);
        const qint64 offset = Le32(bytes, offsetAt);
        if (count == 0) {
            for (int i = 0; i < 4; ++i) checked[offsetAt + i] = 0;
        } else if (offset < kEmfHeaderSize || offset > headerSize ||
                   count * unit > headerSize - offset) {
            Invalid();
        }
    };
    checkPart(60, 64, 2);                         // nDescription, offDescription (UTF-16 units)
    if (headerSize >= 100) checkPart(88, 92, 1);  // cbPixelFormat, offPixelFormat (bytes)
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 8) Invalid();
        const qint64 size = Le32(bytes, at + 4);
        if (size < 8 || size % 4 != 0 || size > bytes.size() - at) Invalid();
        const quint32 type = Le32(bytes, at);
        at += size;
        if (type == kEmrEof) {
            checked.truncate(at);
            break;
        }
    }
    return checked;
}

// A metafile's device context starts with the stock white brush; libemf2svg starts with a
// black one and has no setting for it. So the records begin with a selection of the stock
// white brush, right after the header (whose byte and record counts include it).
QByteArray WithWhiteBrushFirst(const QByteArray& checked) {
    constexpr quint32 kEmrSelectObject = 37;
    constexpr quint32 kWhiteBrush = 0x80000000;
    const qsizetype headerSize = Le32(checked, 4);
    QByteArray select;
    for (quint32 v : {kEmrSelectObject, quint32(12), kWhiteBrush})
        for (int i = 0; i < 4; ++i) select.append(char((v >> (8 * i)) & 0xFF));
    QByteArray out = checked.left(headerSize) + select + checked.mid(headerSize);
    auto put32 = [&out](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i) out[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put32(48, quint32(out.size()));    // nBytes
    put32(52, Le32(checked, 52) + 1);  // nRecords
    return out;
}

std::shared_ptr<const Picture::Data> ReadEnhanced(const QByteArray& bytes) {
    // The frame, in hundredths of a millimetre, is the picture's size; the bounds (in device
    // pixels of the recording device) stand in when the frame is empty.
    const qint64 frameWidth = qint64(Int32(bytes, 32)) - Int32(bytes, 24);
    const qint64 frameHeight = qint64(Int32(bytes, 36)) - Int32(bytes, 28);
    QSize size(Scale(std::abs(frameWidth), kPixelsPerInch, kHundredthsOfMmPerInch),
               Scale(std::abs(frameHeight), kPixelsPerInch, kHundredthsOfMmPerInch));
    if (size.isEmpty()) {
        size = QSize(Scale(std::abs(qint64(Int32(bytes, 16)) - Int32(bytes, 8)) + 1, 1, 1),
                     Scale(std::abs(qint64(Int32(bytes, 20)) - Int32(bytes, 12)) + 1, 1, 1));
    }

    generatorOptions options{};
    options.nameSpace = const_cast<char*>("");
    options.verbose = false;
    options.emfplus = true;
    options.svgDelimiter = true;
    options.imgWidth = size.width();
    options.imgHeight = size.height();
    char* svg = nullptr;
    size_t svgLength = 0;
    // libemf2svg takes a mutable buffer; give it a copy of its own, checked first.
    QByteArray input = WithWhiteBrushFirst(CheckedEnhancedRecords(bytes));
    const int ok = emf2svg(input.data(), size_t(input.size()), &svg, &svgLength, &options);
    const QByteArray document = svg ? QByteArray(svg, qsizetype(svgLength)) : QByteArray();
    std::free(svg);  // allocated even when the conversion fails
    if (ok != 1 || document.isEmpty()) Invalid();

    auto renderer = std::make_shared<QSvgRenderer>(document);
    if (!renderer->isValid()) Invalid();
    renderer->moveToThread(nullptr);  // drawn from whatever thread holds the picture

    auto data = std::make_shared<Picture::Data>();
    data->kind = PictureKind::Metafile;
    data->size = size;
    data->svg = std::move(renderer);
    return data;
}

std::shared_ptr<const Picture::Data> ReadPlaceable(const QByteArray& bytes) {
    const int inch = Le16(bytes, 14);
    if (inch == 0 || bytes.size() < kPlaceableHeaderSize + kWmfHeaderSize) Invalid();
    const int width =
        Scale(std::abs(int(Int16(bytes, 10)) - Int16(bytes, 6)), kPixelsPerInch, inch);
    const int height =
        Scale(std::abs(int(Int16(bytes, 12)) - Int16(bytes, 8)), kPixelsPerInch, inch);

    auto data = std::make_shared<Picture::Data>();
    data->kind = PictureKind::Metafile;
    data->size = QSize(width, height);
    if (data->size.isEmpty()) return data;

    const double shrink = std::min(1.0, double(kMaxRendering) / std::max(width, height));
    const int renderWidth = std::max(1, int(std::lround(width * shrink)));
    const int renderHeight = std::max(1, int(std::lround(height * shrink)));
    WmfRendering rendering;
    if (!RenderWmf(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()),
                   renderWidth, renderHeight, rendering)) {
        Invalid();
    }
    QImage image(rendering.width, rendering.height, QImage::Format_ARGB32);
    if (image.isNull()) Invalid();
    for (int y = 0; y < rendering.height; ++y) {
        std::copy_n(rendering.pixels.data() + size_t(y) * size_t(rendering.width), rendering.width,
                    reinterpret_cast<quint32*>(image.scanLine(y)));
    }
    data->rendering = std::move(image);
    return data;
}

}  // namespace

std::shared_ptr<const Picture::Data> ReadMetafile(const QByteArray& bytes) {
    if (IsEnhanced(bytes)) return ReadEnhanced(bytes);
    if (IsPlaceable(bytes)) return ReadPlaceable(bytes);
    Invalid();
}

}  // namespace parketon::picture::detail

// Icons: our own check of the directory header, Qt's ICO reader for the images.

#include "core/errors.h"
#include "picture/readers.h"

#include <QBuffer>
#include <QImageReader>

namespace parketon::picture::detail {

namespace {

constexpr qsizetype kDirectoryHeaderSize = 6;
constexpr qsizetype kDirectoryEntrySize = 16;

[[noreturn]] void Invalid() {
    throw EInvalidGraphic(QStringLiteral("Icon image is not valid"));
}

quint16 Le16(const char* p) {
    return quint16(uchar(p[0]) | uchar(p[1]) << 8);
}

// The image to show of a multi-size icon: the largest, and of those the one with the most
// colours; the first of equals. A width or height byte of 0 means 256.
int BestImage(const QByteArray& bytes, int count) {
    int best = 0;
    qint64 bestArea = -1;
    int bestBits = -1;
    for (int i = 0; i < count; ++i) {
        const char* entry = bytes.constData() + kDirectoryHeaderSize + i * kDirectoryEntrySize;
        const int w = uchar(entry[0]) ? uchar(entry[0]) : 256;
        const int h = uchar(entry[1]) ? uchar(entry[1]) : 256;
        const int bits = Le16(entry + 6);
        const qint64 area = qint64(w) * h;
        if (area > bestArea || (area == bestArea && bits > bestBits)) {
            best = i;
            bestArea = area;
            bestBits = bits;
        }
    }
    return best;
}

}  // namespace

std::shared_ptr<const Picture::Data> ReadIcon(const QByteArray& file) {
    if (file.size() < kDirectoryHeaderSize) throw EReadError();
    const quint16 type = Le16(file.constData() + 2);
    if (type != 0 && type != 1) Invalid();
    const int count = Le16(file.constData() + 4);
    if (count == 0 || file.size() < kDirectoryHeaderSize + qsizetype(count) * kDirectoryEntrySize) {
        Invalid();
    }

    // Type 0 passes the check above; Qt's reader wants the icon type 1.
    QByteArray bytes = file;
    bytes[2] = 1;
    bytes[3] = 0;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    reader.setAutoDetectImageFormat(false);
    const int index = BestImage(bytes, count);
    if (index > 0 && !reader.jumpToImage(index)) Invalid();
    QImage image;
    if (!reader.read(&image) || image.isNull()) Invalid();

    auto data = std::make_shared<Picture::Data>();
    data->kind = PictureKind::Icon;
    data->size = image.size();
    data->rendering = std::move(image);
    return data;
}

}  // namespace parketon::picture::detail

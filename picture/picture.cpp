#include "picture/picture.h"

#include "core/errors.h"
#include "core/fileopen.h"
#include "picture/picturedata.h"
#include "picture/readers.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace parketon::picture {

namespace {

// Both constructors fall back on this one object, so the methods below use data_ without a null
// test.
const std::shared_ptr<const Picture::Data>& EmptyData() {
    static const auto empty = std::make_shared<const Picture::Data>();
    return empty;
}

enum class Reader { Bitmap, Icon, Metafile };

Picture Read(Reader reader, QFile& file);

std::optional<Reader> ReaderFor(const QString& extension) {
    const QString lower = extension.toLower();
    if (lower == u"bmp") return Reader::Bitmap;
    if (lower == u"ico") return Reader::Icon;
    if (lower == u"emf" || lower == u"wmf") return Reader::Metafile;
    return std::nullopt;
}

}  // namespace

Picture::Picture() : data_(EmptyData()) {}

Picture::Picture(std::shared_ptr<const Data> data) : data_(data ? std::move(data) : EmptyData()) {}

PictureKind Picture::kind() const {
    return data_->kind;
}
int Picture::width() const {
    return data_->size.width();
}
int Picture::height() const {
    return data_->size.height();
}
const QImage& Picture::bitmap() const {
    return data_->bitmap;
}

void Picture::draw(QPainter& painter, QPoint at) const {
    if (data_->size.isEmpty()) return;
    if (!data_->bitmap.isNull()) {
        // Only the part inside the clip: a big indexed or mono picture would otherwise be
        // converted as a whole on every paint.
        QRect source(QPoint(0, 0), data_->bitmap.size());
        if (painter.hasClipping()) {
            // Moves the clip into picture coordinates: for a picture at (100, 50) and a clip
            // starting at (150, 60), the source starts at (50, 10) and is painted back at (150,
            // 60).
            source &= painter.clipBoundingRect().toAlignedRect().translated(-at);
        }
        if (!source.isEmpty()) painter.drawImage(at + source.topLeft(), data_->bitmap, source);
        return;
    }
    drawScaled(painter, QRectF(at, data_->size));
}

void Picture::drawScaled(QPainter& painter, const QRectF& target) const {
    if (data_->size.isEmpty() || target.isEmpty()) return;
    painter.save();
    // Smoothing is for stretched pictures; at the picture's own size it stays off. The save and
    // restore keep this hint and the clip below from reaching the caller's later painting.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != QSizeF(data_->size));
    if (!data_->bitmap.isNull()) {
        painter.drawImage(target, data_->bitmap);
    } else if (!data_->rendering.isNull()) {
        painter.drawImage(target, data_->rendering);
    } else if (data_->svg) {
        painter.setClipRect(target, Qt::IntersectClip);
        data_->svg->render(&painter, target);
    }
    painter.restore();
}

QString PictureExtension(const QString& path) {
    const qsizetype dot = path.lastIndexOf(u'.');
    // A slash after the last dot means the dot belongs to a folder: dir.v2/photo has no extension.
    if (dot < 0 || path.indexOf(u'/', dot) >= 0) return {};
    return path.mid(dot + 1);
}

bool NamesExistingFile(const QString& text) {
    if (text.isEmpty()) return false;
    struct stat info {};
    // stat follows symbolic links, so a dangling one gives false.
    return ::stat(QFile::encodeName(text).constData(), &info) == 0 && !S_ISDIR(info.st_mode);
}

Picture LoadPicture(const QString& path) {
    const QString extension = PictureExtension(path);
    const std::optional<Reader> reader = ReaderFor(extension);
    if (!reader) {
        throw EInvalidGraphic(
            QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
    }

    // POSIX open so that the failure carries errno for the message; only a regular file, so
    // that a FIFO cannot hold the window. There are no share modes here; a reader that
    // another program changes under us sees a torn file at worst.
    const int fd = OpenRegularFile(path);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw FileOpenError(path, EIO);
    }
    return Read(*reader, file);
}

Picture LoadPicture(const QString& path, int fd) {
    const QString extension = PictureExtension(path);
    const std::optional<Reader> reader = ReaderFor(extension);
    if (!reader) {
        throw EInvalidGraphic(
            QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !file.seek(0)) {
        throw FileOpenError(path, EIO);
    }
    return Read(*reader, file);
}

namespace {

Picture Read(Reader reader, QFile& file) {
    switch (reader) {
        case Reader::Bitmap:
            return Picture(detail::ReadBitmap(file));
        case Reader::Icon:
            return Picture(detail::ReadIcon(file.readAll()));
        case Reader::Metafile:
            return Picture(detail::ReadMetafile(file.readAll()));
    }
    return Picture();
}

}  // namespace

}  // namespace parketon::picture

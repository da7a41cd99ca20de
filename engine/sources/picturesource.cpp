#include "engine/sources/picturesource.h"

#include "engine/sources/bmpbands.h"
#include "engine/sources/imagebands.h"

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
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace parketon::engine {

std::unique_ptr<BandSource> OpenPictureBands(const QString& path) {
    const QString extension = picture::PictureExtension(path).toLower();
    if (extension == u"bmp") {
        if (const auto layout = ProbeStreamableBmp(path)) return OpenBmpBands(path, *layout);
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
    // Whatever Qt's image plugins read, decoded whole.
    QFile file;
    if (!file.open(OpenRegularFile(path), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        throw FileOpenError(path, EIO);  // the window's open error; a FIFO must not block
    }
    // A decoder fills in what a cut-off file lacks (libjpeg: grey blocks, with a warning at
    // most): a file that ends before its picture does is refused first.
    if (const qint64 size = file.size(); size > 0) {
        const uchar* bytes = file.map(0, size);
        if (bytes != nullptr && EndsEarly({bytes, static_cast<std::size_t>(size)})) {
            throw EInvalidGraphic(QStringLiteral("Picture \"%1\" is truncated: its %2 bytes end "
                                                 "before the picture does")
                                      .arg(QFileInfo(path).absoluteFilePath())
                                      .arg(size));
        }
    }
    file.close();
    const QuietStandardError quiet;
    QImageReader reader(path);
    reader.setAllocationLimit(0);  // a picture of any size that fits in memory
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
    return ImageBands(std::move(image));
}

QSize PictureSize(const QString& path) {
    const QString extension = picture::PictureExtension(path).toLower();
    if (extension == u"bmp") {
        if (const auto layout = ProbeStreamableBmp(path)) return {layout->width, layout->height};
    } else if (extension != u"ico" && extension != u"emf" && extension != u"wmf") {
        const QFileInfo info(path);
        if (info.isFile()) {
            const QuietStandardError quiet;
            const QSize size = QImageReader(path).size();
            if (size.isValid() && !size.isEmpty()) return size;
        }
    }
    const std::unique_ptr<BandSource> source = OpenPictureBands(path);
    return {source->width(), source->height()};
}

void MakeOutputFolder(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error) {
        throw EFCreateError(
            QStringLiteral("Cannot create folder \"%1\". %2")
                .arg(QFileInfo(path).absoluteFilePath(), SystemReason(error.value())));
    }
    if (!QFileInfo(path).isDir()) {
        throw EFCreateError(QStringLiteral("Cannot create folder \"%1\". %2")
                                .arg(QFileInfo(path).absoluteFilePath(), SystemReason(ENOTDIR)));
    }
}

}  // namespace parketon::engine

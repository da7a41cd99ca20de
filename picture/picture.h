#pragma once

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QString>

#include <memory>

class QPainter;

namespace parketon::picture {

/** What a loaded picture is; only a bitmap can be cut into tiles. */
enum class PictureKind { None, Bitmap, Icon, Metafile };

/**
 * A picture as the picture view holds it: empty (0 x 0) until the first load, then a bitmap,
 * an icon or a metafile. Copies share their pixels (an export keeps a copy of the picture
 * it started with, and nothing is duplicated).
 */
class Picture {
public:
    Picture();

    PictureKind kind() const;
    bool isBitmap() const { return kind() == PictureKind::Bitmap; }
    int width() const;
    int height() const;

    /**
     * The pixels of a bitmap, in the form they were decoded to (indexed, 16-, 24- or 32-bit),
     * shared and never converted as a whole. Null for every other kind.
     */
    const QImage& bitmap() const;

    /** Draws the picture at its own size with its top-left corner at `at`. */
    void draw(QPainter& painter, QPoint at) const;

    /** Draws the picture stretched into `target` (the open dialog's preview). */
    void drawScaled(QPainter& painter, const QRectF& target) const;

    struct Data;
    explicit Picture(std::shared_ptr<const Data> data);

private:
    std::shared_ptr<const Data> data_;
};

/**
 * Loads a picture file, choosing its reader by the extension. Throws the system's failures
 * (EInvalidGraphic, EFOpenError, EReadError, EOSError) with their exact messages.
 */
Picture LoadPicture(const QString& path);

/**
 * As LoadPicture, reading the file open on `fd` from its start (the reader still chosen by the
 * extension of `path`, the name in its messages): the descriptor stays the caller's, open.
 */
Picture LoadPicture(const QString& path, int fd);

/**
 * The extension that chooses the reader: the characters after the last "." of the path,
 * provided no "/" follows that "."; empty otherwise. Case is kept.
 */
QString PictureExtension(const QString& path);

/**
 * Whether the text, taken as it stands (no trimming, relative to the current folder), names
 * something the file system knows that is not a folder.
 */
bool NamesExistingFile(const QString& text);

}  // namespace parketon::picture

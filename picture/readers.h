#pragma once

// The readers behind LoadPicture, one per kind. Each throws the failure its kind reports.

#include "picture/picturedata.h"

#include <QByteArray>

class QFile;

namespace parketon::picture::detail {

/** A bitmap file: 0 bytes give an empty 0 x 0 bitmap; anything else must be a standard DIB. */
std::shared_ptr<const Picture::Data> ReadBitmap(QFile& file);

/** An icon file (whole file in memory; icons are small). */
std::shared_ptr<const Picture::Data> ReadIcon(const QByteArray& bytes);

/** An enhanced metafile or a placeable old-style metafile (whole file in memory). */
std::shared_ptr<const Picture::Data> ReadMetafile(const QByteArray& bytes);

}  // namespace parketon::picture::detail

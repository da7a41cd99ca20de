#pragma once

#include "engine/sources/bandsource.h"

#include <QSize>
#include <QString>

#include <memory>

namespace parketon::engine {

/**
 * The picture's pixels, as bands. An uncompressed BMP stays in its file and is read band by
 * band; the window's other kinds go through its own loader (with its messages; icons and
 * metafiles are refused as not bitmaps), and anything else Qt's image plugins read is decoded
 * whole.
 */
std::unique_ptr<BandSource> OpenPictureBands(const QString& path);

/**
 * The picture's width and height, from its header where that tells them; otherwise, and for
 * a picture that cannot be read, as OpenPictureBands finds them (with its messages).
 */
QSize PictureSize(const QString& path);

/** Creates the folder and its parents when missing; "Cannot create folder ..." otherwise. */
void MakeOutputFolder(const QString& path);

}  // namespace parketon::engine

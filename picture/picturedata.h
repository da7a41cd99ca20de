#pragma once

#include "picture/picture.h"

#include <QImage>
#include <QSize>

#include <memory>

class QSvgRenderer;

namespace parketon::picture {

/** What a Picture shares between its copies. Immutable once a reader has built it. */
struct Picture::Data {
    PictureKind kind = PictureKind::None;
    /** The picture's own size in pixels, as its header gives it. */
    QSize size{0, 0};
    /** A bitmap's pixels as the reader decoded them. Null for every other kind. */
    QImage bitmap;
    /**
     * How an icon or an old-style metafile is drawn. A metafile's rendering may be smaller
     * than `size` (very large metafiles are rendered at a capped scale) and is then stretched.
     */
    QImage rendering;
    /** How an enhanced metafile is drawn. */
    std::shared_ptr<QSvgRenderer> svg;
};

}  // namespace parketon::picture

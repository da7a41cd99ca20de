/*
 * Runs a picture loader and judges its outcome, so that fuzz targets for different formats share
 * one set of rules. A load may end in the out-of-memory error or in an error whose message is
 * known; any other message fails the run. A returned picture is checked for kind and size first,
 * then for which of its bitmap, rendering and SVG may be filled for that kind.
 */
#pragma once

// What any picture load must give: a picture of the kind asked for with a sane size, or one
// of the failures the readers report, with its exact text.

#include "core/errors.h"
#include "fuzzsupport.h"
#include "picture/picture.h"
#include "picture/picturedata.h"

#include <QSvgRenderer>

#include <functional>

namespace parketon::fuzz {

using PictureLoad = std::function<std::shared_ptr<const picture::Picture::Data>()>;

inline void CheckPictureLoad(const PictureLoad& load, picture::PictureKind kind,
                             const QStringList& invalidMessages) {
    std::shared_ptr<const picture::Picture::Data> data;
    try {
        data = load();
    } catch (const EOSError& e) {
        PARKETON_REQUIRE(e.message() == OutOfMemoryMessage(), e.message());
        return;
    } catch (const Error& e) {
        PARKETON_REQUIRE(IsKnownMessage(e.message(), invalidMessages), e.message());
        return;
    }
    PARKETON_REQUIRE(data != nullptr, QString());
    PARKETON_REQUIRE(data->kind == kind, QString());
    const QSize size = data->size;
    PARKETON_REQUIRE(size.width() >= 0 && size.height() >= 0,
                     QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()));
    switch (kind) {
        case picture::PictureKind::Bitmap:
            // A null bitmap is allowed only when a side of the size is 0; otherwise both sizes
            // must agree exactly.
            PARKETON_REQUIRE(
                data->bitmap.size() == size || (data->bitmap.isNull() && size.isEmpty()),
                QString());
            PARKETON_REQUIRE(data->rendering.isNull() && !data->svg, QString());
            break;
        case picture::PictureKind::Icon:
            PARKETON_REQUIRE(!size.isEmpty() && data->rendering.size() == size, QString());
            PARKETON_REQUIRE(data->bitmap.isNull(), QString());
            break;
        case picture::PictureKind::Metafile:
            PARKETON_REQUIRE(data->bitmap.isNull(), QString());
            // An empty metafile needs no content. One with a size must have either a raster
            // rendering or a valid SVG renderer.
            if (!size.isEmpty()) {
                PARKETON_REQUIRE(!data->rendering.isNull() || (data->svg && data->svg->isValid()),
                                 QString());
                // The limit holds for the rendering, not for the picture's stated size; a null
                // rendering has sides of 0 and passes.
                PARKETON_REQUIRE(
                    data->rendering.width() <= 4096 && data->rendering.height() <= 4096, QString());
            }
            break;
        case picture::PictureKind::None:
            Fail("a reader returned no kind");
    }
}

}  // namespace parketon::fuzz

#pragma once

#include "engine/codecs/bmp.h"
#include "join/joinapp.h"
#include "tests/support/toolrun.h"

#include <QByteArray>
#include <QImage>

#include <cstring>
#include <utility>

namespace cuttest {

/** parketon-join with `args`. */
inline ToolRun Join(QStringList args) {
    return RunTool(parketon::join::RunJoinCommand, QStringLiteral("parketon-join"),
                   std::move(args));
}

/**
 * A picture as our own 24-bit BMP writer stores it (bottom-up), the form a joined BMP takes,
 * so that a rebuilt BMP can be compared with it byte for byte.
 */
inline QByteArray BmpBytes(const QImage& picture) {
    parketon::engine::BmpImage bmp(picture.width(), picture.height());
    bmp.fillBlack();
    const QImage bgr = picture.convertToFormat(QImage::Format_BGR888);
    for (int y = 0; y < picture.height(); ++y) {
        std::memcpy(bmp.row(y), bgr.constScanLine(y),
                    static_cast<std::size_t>(picture.width()) * 3);
    }
    const auto bytes = bmp.fileBytes();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

}  // namespace cuttest

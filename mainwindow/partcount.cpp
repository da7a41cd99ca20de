/*
 * Turns the size fields' text into a tile size, words the parts count, and builds the callback
 * that keeps the window live during an export.
 */
#include "mainwindow/partcount.h"

#include "core/numbers.h"

#include <QCoreApplication>

namespace parketon::mainwindow {

std::optional<engine::TileSize> ParseTileSize(const QString& widthText, const QString& heightText) {
    const std::int32_t width = StrToInt(widthText);
    if (width <= 0) return std::nullopt;
    const std::int32_t height = StrToInt(heightText);
    if (height <= 0) return std::nullopt;
    return engine::TileSize{width, height};
}

const char* PartCountConstant(std::int64_t count) {
    if (count < 0) return nullptr;
    if (count == 1) return "Text_Cast_1";
    // The whole number decides, not its last digit: 3 gets Text_Cast_2, but 23 gets Text_Cast_0.
    if (count >= 2 && count <= 4) return "Text_Cast_2";
    return "Text_Cast_0";
}

QString PartCountText(std::int64_t count, const QString& constantText) {
    return QString::number(count) + u' ' + constantText;
}

engine::TileCallback ProgressAndEvents(std::function<void(std::int32_t column)> setPosition) {
    return [setPosition = std::move(setPosition)](std::int32_t column, std::int32_t) {
        setPosition(column);
        // Runs after the position is set, so a repaint queued by that change can be handled in
        // this same call.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
}

}  // namespace parketon::mainwindow

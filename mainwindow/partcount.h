#pragma once

#include "engine/job/windowexport.h"
#include "engine/plan/tilegrid.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace parketon::mainwindow {

/**
 * Converts the tile width text, then the tile height text (StrToInt; an EConvertError ends
 * the call). Returns nothing when a side is 0 or less, in which case the height text is not
 * converted if the width already failed; the caller shows Error1.
 */
std::optional<engine::TileSize> ParseTileSize(const QString& widthText, const QString& heightText);

/**
 * The name of the text constant that follows a parts count: Text_Cast_1 for 1, Text_Cast_2
 * for 2 to 4, Text_Cast_0 for 0 and 5 or more; nullptr below 0.
 */
const char* PartCountConstant(std::int64_t count);

/** The parts-count label: the count in decimal, one space, the constant's text. */
QString PartCountText(std::int64_t count, const QString& constantText);

/**
 * The per-tile step of an interactive front end: show the tile's column as the progress
 * position, then run every pending event, so the window stays live during the export.
 */
engine::TileCallback ProgressAndEvents(std::function<void(std::int32_t column)> setPosition);

}  // namespace parketon::mainwindow

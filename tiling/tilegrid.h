#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace parketon::tiling {

/** Columns and rows of tiles that cover a picture. */
struct TileGrid {
    std::int32_t Columns = 0;
    std::int32_t Rows = 0;
    friend bool operator==(const TileGrid&, const TileGrid&) = default;
};

/** A tile size in pixels, both sides greater than 0. */
struct TileSize {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    friend bool operator==(const TileSize&, const TileSize&) = default;
};

/**
 * Ceiling division on each axis: the quotient truncated toward zero, plus 1 when the
 * remainder (which has the dividend's sign) is greater than 0. Tile sizes must not be 0.
 */
TileGrid ComputeTileGrid(std::int32_t pictureWidth, std::int32_t pictureHeight,
                         std::int32_t tileWidth, std::int32_t tileHeight);

/**
 * Converts the tile width text, then the tile height text (StrToInt; an EConvertError ends
 * the call). Returns nothing when a side is 0 or less, in which case the height text is not
 * converted if the width already failed; the caller shows Error1.
 */
std::optional<TileSize> ParseTileSize(const QString& widthText, const QString& heightText);

/** Columns times rows, computed in 64 bits so that no grid overflows. */
std::int64_t PartCount(const TileGrid& grid);

/**
 * The name of the text constant that follows a parts count: Text_Cast_1 for 1, Text_Cast_2
 * for 2 to 4, Text_Cast_0 for 0 and 5 or more; nullptr below 0.
 */
const char* PartCountConstant(std::int64_t count);

/** The parts-count label: the count in decimal, one space, the constant's text. */
QString PartCountText(std::int64_t count, const QString& constantText);

}  // namespace parketon::tiling

/*
 * Works out how many tiles cover a picture and words the resulting parts count. ParseTileSize lets
 * only positive sides through, but ComputeTileGrid divides by whatever it is given, so a zero side
 * must be stopped before it.
 */
#include "tiling/tilegrid.h"

#include "core/numbers.h"

namespace parketon::tiling {

namespace {

// 10 / 4 gives q = 2, r = 2, so 3; -10 / 4 gives q = -2, r = -2, so it stays -2.
std::int32_t CeilDiv(std::int32_t size, std::int32_t tile) {
    // 64-bit so that INT32_MIN / -1, which only pasted text can ask for, cannot trap.
    const std::int64_t q = std::int64_t{size} / tile;
    const std::int64_t r = std::int64_t{size} % tile;
    const std::int64_t result = q + (r > 0 ? 1 : 0);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(result));
}

}  // namespace

TileGrid ComputeTileGrid(std::int32_t pictureWidth, std::int32_t pictureHeight,
                         std::int32_t tileWidth, std::int32_t tileHeight) {
    return TileGrid{CeilDiv(pictureWidth, tileWidth), CeilDiv(pictureHeight, tileHeight)};
}

std::optional<TileSize> ParseTileSize(const QString& widthText, const QString& heightText) {
    const std::int32_t width = StrToInt(widthText);
    if (width <= 0) return std::nullopt;
    const std::int32_t height = StrToInt(heightText);
    if (height <= 0) return std::nullopt;
    return TileSize{width, height};
}

std::int64_t PartCount(const TileGrid& grid) {
    return std::int64_t{grid.Columns} * grid.Rows;
}

const char* PartCountConstant(std::int64_t count) {
    // Reached when exactly one grid side is negative and the other is not 0, e.g. -2 * 3 = -6;
    // callers must test for null.
    if (count < 0) return nullptr;
    if (count == 1) return "Text_Cast_1";
    if (count >= 2 && count <= 4) return "Text_Cast_2";
    return "Text_Cast_0";
}

QString PartCountText(std::int64_t count, const QString& constantText) {
    return QString::number(count) + u' ' + constantText;
}

}  // namespace parketon::tiling

#include "engine/plan/tilegrid.h"

namespace parketon::engine {

std::int32_t CeilDiv(std::int32_t size, std::int32_t tile) {
    // 64-bit so that INT32_MIN / -1, which only pasted text can ask for, cannot trap.
    const std::int64_t q = std::int64_t{size} / tile;
    const std::int64_t r = std::int64_t{size} % tile;
    const std::int64_t result = q + (r > 0 ? 1 : 0);
    // Going through unsigned keeps the low 32 bits, so a quotient of 2147483648 comes back as
    // -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(result));
}

TileGrid ComputeTileGrid(std::int32_t pictureWidth, std::int32_t pictureHeight,
                         std::int32_t tileWidth, std::int32_t tileHeight) {
    return TileGrid{CeilDiv(pictureWidth, tileWidth), CeilDiv(pictureHeight, tileHeight)};
}

std::int64_t PartCount(const TileGrid& grid) {
    return std::int64_t{grid.Columns} * grid.Rows;
}

}  // namespace parketon::engine

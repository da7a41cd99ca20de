#pragma once

#include <cstdint>

namespace parketon::engine {

/** Columns and rows of tiles that cover a picture. */
struct TileGrid {
    std::int32_t Columns = 0;
    std::int32_t Rows = 0;
    friend bool operator==(const TileGrid&, const TileGrid&) = default;
};

/** A tile size in pixels, both sides greater than 0. */
struct TileSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const TileSize&, const TileSize&) = default;
};

/**
 * The ceiling division every grid is counted with: the quotient truncated toward zero, plus 1
 * when the remainder (which has the dividend's sign) is greater than 0. `tile` must not be 0.
 */
std::int32_t CeilDiv(std::int32_t size, std::int32_t tile);

/**
 * Ceiling division on each axis: the quotient truncated toward zero, plus 1 when the
 * remainder (which has the dividend's sign) is greater than 0. Tile sizes must not be 0.
 */
TileGrid ComputeTileGrid(std::int32_t pictureWidth, std::int32_t pictureHeight,
                         std::int32_t tileWidth, std::int32_t tileHeight);

/** Columns times rows, computed in 64 bits so that no grid overflows. */
std::int64_t PartCount(const TileGrid& grid);

}  // namespace parketon::engine

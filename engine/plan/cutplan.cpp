#include "engine/plan/cutplan.h"

#include "core/errors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace parketon::engine {

namespace {

// Tiles of `tile` pixels every `step` pixels across `size`: with pad and keep until one
// reaches the far edge, with drop only those wholly inside.
int TileCount(int size, int tile, int step, EdgeMode edge) {
    if (size <= 0) return 0;
    // For 11 pixels, tiles of 4 and a step of 3, drop gives 1 + 7 / 3 = 3 tiles, ending at pixel
    // 10; the last pixel is in no tile.
    if (edge == EdgeMode::Drop) return size < tile ? 0 : 1 + (size - tile) / step;
    // The same 11 pixels give 1 + ceil(7 / 3) = 4 tiles here. The clamp keeps one tile for a
    // picture smaller than a tile: CeilDiv(-5, 4) is -1 and would give none.
    return 1 + CeilDiv(std::max(0, size - tile), step);
}

// Where a column (row) of tile `index` starts: every `step` pixels, and with shift never so
// far that the tile passes the picture's edge.
std::int64_t TileStart(const CutPlan& plan, int index, int step, int tile, int size) {
    const std::int64_t start = std::int64_t{index} * step;
    if (plan.edge != EdgeMode::Shift) return start;
    return std::min<std::int64_t>(start, std::max(0, size - tile));
}

}  // namespace

Overlap OverlapFor(OverlapRatio ratio, TileSize tile) {
    constexpr std::int64_t kWhole = 1000000;
    return {static_cast<int>(std::int64_t{tile.width} * ratio.x / kWhole),
            static_cast<int>(std::int64_t{tile.height} * ratio.y / kWhole)};
}

CutPlan MakePlan(int pictureWidth, int pictureHeight, TileSize tile, EdgeMode edge,
                 Overlap overlap) {
    // The step is a divisor in TileCount, so it must come out at 1 or more. A negative overlap
    // would make the step larger than the tile and leave gaps.
    if (tile.width < 1 || tile.height < 1 || overlap.x < 0 || overlap.y < 0 ||
        overlap.x >= tile.width || overlap.y >= tile.height) {
        throw Error(QStringLiteral("the overlap %1x%2 leaves no step between %3x%4 tiles")
                        .arg(overlap.x)
                        .arg(overlap.y)
                        .arg(tile.width)
                        .arg(tile.height));
    }
    CutPlan plan;
    plan.pictureWidth = pictureWidth;
    plan.pictureHeight = pictureHeight;
    plan.tile = tile;
    plan.overlap = overlap;
    plan.edge = edge;
    plan.columns = TileCount(pictureWidth, tile.width, plan.stepX(), edge);
    plan.rows = TileCount(pictureHeight, tile.height, plan.stepY(), edge);
    return plan;
}

std::vector<int> SplitEdges(int size, int parts) {
    // ImageMagick's running sum and its rounding (the nearer integer, a half going up): the
    // sum's rounding error decides the exact halves, so it is reproduced, not improved on.
    const double part = static_cast<double>(size) / parts;
    std::vector<int> edges(static_cast<std::size_t>(parts) + 1, 0);
    double offset = 0;
    for (int k = 1; k < parts; ++k) {
        offset += part;
        const double below = std::floor(offset);
        const double above = std::ceil(offset);
        // 10 pixels in 4 parts sum to 2.5, 5 and 7.5, which become 3, 5 and 8. For a whole number
        // both candidates are the same.
        edges[static_cast<std::size_t>(k)] =
            static_cast<int>(offset - below < above - offset ? below : above);
    }
    // The last edge is set rather than summed, so a rounding error cannot lose or add a pixel at
    // the far side.
    edges[static_cast<std::size_t>(parts)] = size;
    return edges;
}

CutPlan MakeSplitPlan(int pictureWidth, int pictureHeight, TileGrid grid) {
    // An empty picture fails here too, since one column is already more than no pixels; MakePlan
    // gives it a plan without tiles instead.
    if (grid.Columns < 1 || grid.Rows < 1 || grid.Columns > pictureWidth ||
        grid.Rows > pictureHeight) {
        throw Error(QStringLiteral("a %1 x %2 picture cannot be split into %3 x %4 tiles: at "
                                   "most one column per pixel and one row per pixel")
                        .arg(pictureWidth)
                        .arg(pictureHeight)
                        .arg(grid.Columns)
                        .arg(grid.Rows));
    }
    CutPlan plan;
    plan.pictureWidth = pictureWidth;
    plan.pictureHeight = pictureHeight;
    // `split` makes ColumnSpan and RowSpan read the edges, so it and both edge lists must be in
    // place before the loops below call them.
    plan.split = grid;
    plan.edge = EdgeMode::Keep;  // spans end at the picture's edge: nothing to pad
    plan.columns = grid.Columns;
    plan.rows = grid.Rows;
    plan.splitX = SplitEdges(pictureWidth, grid.Columns);
    plan.splitY = SplitEdges(pictureHeight, grid.Rows);
    // The nominal tile is the widest column and the tallest row.
    for (int c = 0; c < plan.columns; ++c) {
        plan.tile.width = std::max(plan.tile.width, ColumnSpan(plan, c).length);
    }
    for (int r = 0; r < plan.rows; ++r) {
        plan.tile.height = std::max(plan.tile.height, RowSpan(plan, r).length);
    }
    return plan;
}

Span ColumnSpan(const CutPlan& plan, int col) {
    if (plan.split) {
        const auto k = static_cast<std::size_t>(col);
        return {plan.splitX[k], plan.splitX[k + 1] - plan.splitX[k]};
    }
    const std::int64_t x = TileStart(plan, col, plan.stepX(), plan.tile.width, plan.pictureWidth);
    return {static_cast<int>(x),
            static_cast<int>(std::min<std::int64_t>(plan.tile.width, plan.pictureWidth - x))};
}

Span RowSpan(const CutPlan& plan, int row) {
    if (plan.split) {
        const auto k = static_cast<std::size_t>(row);
        return {plan.splitY[k], plan.splitY[k + 1] - plan.splitY[k]};
    }
    const std::int64_t y = TileStart(plan, row, plan.stepY(), plan.tile.height, plan.pictureHeight);
    return {static_cast<int>(y),
            static_cast<int>(std::min<std::int64_t>(plan.tile.height, plan.pictureHeight - y))};
}

TileInfo PlanTile(const CutPlan& plan, int col, int row) {
    TileInfo info;
    info.col = col;
    info.row = row;
    // With 3 rows, column 2 and row 1 give 2 * 3 + 1 = 7.
    info.index = std::int64_t{col} * plan.rows + row;
    const Span across = ColumnSpan(plan, col);
    const Span down = RowSpan(plan, row);
    info.x = across.start;
    info.y = down.start;
    // Drop takes the second branch as well: its tiles lie wholly inside the picture, so both
    // paddings come out as 0.
    if (plan.split || plan.edge == EdgeMode::Keep) {
        info.width = across.length;
        info.height = down.length;
    } else {
        info.width = plan.tile.width;
        info.height = plan.tile.height;
        info.padRight = plan.tile.width - across.length;
        info.padBottom = plan.tile.height - down.length;
    }
    return info;
}

}  // namespace parketon::engine

#pragma once

#include "core/nametable.h"
#include "engine/plan/tilegrid.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace parketon::engine {

/** What becomes of the tiles at the right and bottom edges that reach past the picture. */
enum class EdgeMode {
    Pad,   ///< full tile size, the background where the picture ends (the window's way)
    Keep,  ///< cut to the picture: edge tiles are smaller
    Drop,  ///< not written at all
    /// moved inward: the last column and row end at the picture's edge, every tile full size
    /// and unpadded (SAHI's slices); on an axis shorter than a tile, one tile padded as with pad
    Shift,
};

/** The edge modes' names, for --edge and the manifest's "edge". */
inline constexpr NameTable<EdgeMode, 4> kEdgeModeNames{{{EdgeMode::Pad, u"pad"},
                                                        {EdgeMode::Keep, u"keep"},
                                                        {EdgeMode::Drop, u"drop"},
                                                        {EdgeMode::Shift, u"shift"}}};

/** Columns (x) and rows (y) that neighbouring tiles share; 0 for none. */
struct Overlap {
    int x = 0;
    int y = 0;
    friend bool operator==(const Overlap&, const Overlap&) = default;
};

/** An overlap as a share of the tile on each axis, in millionths (200000 for 20 %). */
struct OverlapRatio {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const OverlapRatio&, const OverlapRatio&) = default;
};

/**
 * The overlap `ratio` gives for `tile`: each side times its share, rounded down to a whole
 * pixel, as SAHI's int(ratio * slice) (but exact: 29 % of 100 is 29, never 28.999...).
 */
Overlap OverlapFor(OverlapRatio ratio, TileSize tile);

/**
 * The tiles of one cut: the grid after the edge rule, and each tile's place and size.
 * Two layouts: tiles of one size that start every `step` pixels (the tile size less the
 * overlap), or an equal split into `split` columns and rows whose spans differ by at most one
 * pixel and are never padded.
 */
struct CutPlan {
    int pictureWidth = 0;
    int pictureHeight = 0;
    TileSize tile;  // for a split: the widest column and the tallest row
    Overlap overlap;
    std::optional<TileGrid> split;
    std::vector<int> splitX, splitY;  // a split's column and row edges (SplitEdges)
    EdgeMode edge = EdgeMode::Pad;
    int columns = 0;
    int rows = 0;

    std::int64_t parts() const { return std::int64_t{columns} * rows; }
    int stepX() const { return tile.width - overlap.x; }
    int stepY() const { return tile.height - overlap.y; }
};

/** Where a column (row) of tiles starts and how many picture pixels it covers. */
struct Span {
    int start = 0;
    int length = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

/** One tile as it is written and listed in the manifest. */
struct TileInfo {
    int col = 0;
    int row = 0;
    std::int64_t index = 0;  // column-major, as the window orders its tiles
    int x = 0;               // top-left in the picture
    int y = 0;
    int width = 0;  // of the tile file
    int height = 0;
    int padRight = 0;  // background columns at the right, rows at the bottom
    int padBottom = 0;
};

/**
 * The grid for a picture, a tile size (both sides positive), an edge rule and an overlap
 * smaller than the tile. Tile (c, r) starts at (c * stepX, r * stepY); with pad and keep the
 * last column reaches the right edge (1 + ceil(max(0, W - tileW) / stepX) columns), with drop
 * only tiles wholly inside the picture count; with shift the count is pad's, and the last
 * column (row) starts at W - tileW instead, where that is above 0. Throws parketon::Error for an
 * overlap that leaves no step.
 */
CutPlan MakePlan(int pictureWidth, int pictureHeight, TileSize tile, EdgeMode edge,
                 Overlap overlap = {});

/**
 * The equal split of a picture into grid.Columns x grid.Rows tiles with no padding, as
 * ImageMagick's -crop COLSxROWS@ divides it (see SplitEdges). Throws parketon::Error when
 * there are more columns than pixels across or more rows than pixels down.
 */
CutPlan MakeSplitPlan(int pictureWidth, int pictureHeight, TileGrid grid);

/**
 * The edges of `size` pixels split into `parts` (parts + 1 values, from 0 to size), as
 * ImageMagick's -crop COLSxROWS@ places them: edge k is k * size / parts rounded half up, that
 * value being summed up one part at a time in double precision. That equals
 * floor(k * size / parts + 1/2) except where k * size / parts is exactly a half and the running
 * sum falls just below it (29 pixels in 18 parts: edge 9 is 14, not 15).
 */
std::vector<int> SplitEdges(int size, int parts);

/** The picture columns of tile column `col` (its content, padding not counted). */
Span ColumnSpan(const CutPlan& plan, int col);
/** The picture rows of tile row `row`. */
Span RowSpan(const CutPlan& plan, int row);

TileInfo PlanTile(const CutPlan& plan, int col, int row);

}  // namespace parketon::engine

#pragma once

#include "engine/plan/pyramidplan.h"

#include <utility>
#include <vector>

namespace parketon::engine {

/**
 * The part of a pyramid that one run writes: per level the tile rows [first, end) to write
 * (every column of each), and the rows of the full-size picture that they need.
 */
struct PyramidWork {
    std::vector<std::pair<int, int>> tileRows;  // by level; first == end: nothing there
    int firstSourceRow = 0;
    int endSourceRow = 0;
    bool textFiles = false;  // whether this run writes the metadata files (and google's blank)
};

/** The whole pyramid in one run. */
PyramidWork WholePyramid(const PyramidPlan& plan);

/**
 * How `shares` runs split one pyramid without any file written twice. The split level is the
 * smallest level with at least `shares` tile rows (the full-size level when none has): its
 * tile rows are dealt out in `shares` contiguous groups, as even as they can be, and every
 * larger level follows, a tile row going to the share whose group covers the picture row
 * where it starts. The levels above the split level and the metadata files go to the last
 * share, which reads the whole picture for them (halving is cheap next to encoding).
 */
struct PyramidShares {
    int shares = 1;
    int splitLevel = 0;
    /** Where each share's group starts, in tile rows of the split level; shares + 1 values. */
    std::vector<int> splitRows;
};

/** Throws parketon::Error unless 1 <= shares. */
PyramidShares SharePyramid(const PyramidPlan& plan, int shares);

/** The share (0 .. shares - 1) that writes every tile of tile row `row` of `level`. */
int TileRowOwner(const PyramidShares& split, int level, int row);

/** What share `share` (0-based) writes and reads. */
PyramidWork ShareWork(const PyramidPlan& plan, const PyramidShares& split, int share);

}  // namespace parketon::engine

#include "engine/plan/pyramidwork.h"

#include "core/errors.h"

#include <algorithm>
#include <cstdint>

namespace parketon::engine {

namespace {

// How many times `level` is halved from the full size.
int Shrinks(const PyramidPlan& plan, int level) {
    return plan.levelCount() - 1 - level;
}

// The source rows that tile rows [first, end) of `level` need, overlap included.
std::pair<int, int> SourceRowsOfTiles(const PyramidPlan& plan, int level, int first, int end) {
    const int col = plan.level(level).firstColumn;
    const LevelRect top = plan.tileRect(level, col, first);
    const LevelRect bottom = plan.tileRect(level, col, end - 1);
    return plan.sourceRows(level, top.y, bottom.y + bottom.height);
}

void CoverSourceRows(const PyramidPlan& plan, PyramidWork& work) {
    bool any = false;
    for (int level = 0; level < plan.levelCount(); ++level) {
        const auto [first, end] = work.tileRows[static_cast<std::size_t>(level)];
        if (first >= end) continue;
        const auto [top, bottom] = SourceRowsOfTiles(plan, level, first, end);
        work.firstSourceRow = any ? std::min(work.firstSourceRow, top) : top;
        work.endSourceRow = any ? std::max(work.endSourceRow, bottom) : bottom;
        any = true;
    }
    if (!any) return;
    // Start where every computed level's rows pair up as in a whole run: at a multiple of
    // the block that one pixel of the smallest computed level stands for, counted from the
    // top of the full-size grid (where a centred picture does not start).
    int smallest = 0;
    while (work.tileRows[static_cast<std::size_t>(smallest)].first >=
           work.tileRows[static_cast<std::size_t>(smallest)].second) {
        ++smallest;
    }
    const int block = 1 << Shrinks(plan, smallest);
    const int top = plan.level(plan.levelCount() - 1).top;
    const int gridRow = work.firstSourceRow + top;
    work.firstSourceRow = std::max(0, gridRow - gridRow % block - top);
}

}  // namespace

PyramidWork WholePyramid(const PyramidPlan& plan) {
    PyramidWork work;
    for (int level = 0; level < plan.levelCount(); ++level) {
        work.tileRows.emplace_back(plan.level(level).firstRow, plan.level(level).endRow());
    }
    work.firstSourceRow = 0;
    work.endSourceRow = plan.pictureHeight();
    work.textFiles = true;
    return work;
}

PyramidShares SharePyramid(const PyramidPlan& plan, int shares) {
    if (shares < 1)
        throw Error(QStringLiteral("a pyramid cannot be split into %1 shares").arg(shares));
    PyramidShares split;
    split.shares = shares;
    split.splitLevel = plan.levelCount() - 1;
    for (int level = 0; level < plan.levelCount(); ++level) {
        if (plan.level(level).rows >= shares) {
            split.splitLevel = level;
            break;
        }
    }
    const PyramidLevel& at = plan.level(split.splitLevel);
    const std::int64_t rows = at.rows;
    for (int k = 0; k <= shares; ++k) {
        split.splitRows.push_back(at.firstRow + static_cast<int>(rows * k / shares));
    }
    return split;
}

int TileRowOwner(const PyramidShares& split, int level, int row) {
    if (level < split.splitLevel) return split.shares - 1;
    // A tile row belongs where its first row (overlap aside) falls, in split-level tile rows:
    // the groups' edges are whole tile rows of every larger level, so none straddles one.
    const int splitRow = row >> (level - split.splitLevel);
    // (A centred pyramid's tile row can start above or below the split level's rows that hold
    // the picture: it goes to the first or last share.)
    const auto next = std::upper_bound(split.splitRows.begin(), split.splitRows.end(), splitRow);
    return std::clamp(static_cast<int>(next - split.splitRows.begin()) - 1, 0, split.shares - 1);
}

PyramidWork ShareWork(const PyramidPlan& plan, const PyramidShares& split, int share) {
    PyramidWork work;
    const bool last = share == split.shares - 1;
    for (int level = 0; level < plan.levelCount(); ++level) {
        const int rows = plan.level(level).endRow();
        if (level < split.splitLevel) {
            work.tileRows.emplace_back(last ? plan.level(level).firstRow : rows, rows);
            continue;
        }
        // Tile rows whose starts fall in the share's group: a contiguous run.
        int first = plan.level(level).firstRow;
        while (first < rows && TileRowOwner(split, level, first) < share) ++first;
        int end = first;
        while (end < rows && TileRowOwner(split, level, end) == share) ++end;
        work.tileRows.emplace_back(first, end);
    }
    work.textFiles = last;
    CoverSourceRows(plan, work);
    return work;
}

}  // namespace parketon::engine

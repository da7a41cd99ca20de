#include "engine/pyramid/pyramidwork.h"

#include "core/errors.h"

#include <algorithm>
#include <cstdint>

namespace parketon::engine {

namespace {

// How many times `level` is halved from the full size.
int Shrinks(const PyramidPlan& plan, int level) {
    return plan.levelCount() - 1 - level;
}

// The full-size picture rows [first, end) that level rows [first, end) are made from.
std::pair<int, int> SourceRows(const PyramidPlan& plan, int level, int first, int end) {
    const int k = Shrinks(plan, level);
    const std::int64_t top = std::int64_t{first} << k;
    const std::int64_t bottom =
        std::min<std::int64_t>(plan.pictureHeight(), std::int64_t{end} << k);
    return {static_cast<int>(top), static_cast<int>(bottom)};
}

// The source rows that tile rows [first, end) of `level` need, overlap included.
std::pair<int, int> SourceRowsOfTiles(const PyramidPlan& plan, int level, int first, int end) {
    const LevelRect top = plan.tileRect(level, 0, first);
    const LevelRect bottom = plan.tileRect(level, 0, end - 1);
    return SourceRows(plan, level, top.y, bottom.y + bottom.height);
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
    // the block that one pixel of the smallest computed level stands for.
    int smallest = 0;
    while (work.tileRows[static_cast<std::size_t>(smallest)].first >=
           work.tileRows[static_cast<std::size_t>(smallest)].second) {
        ++smallest;
    }
    const int block = 1 << Shrinks(plan, smallest);
    work.firstSourceRow -= work.firstSourceRow % block;
}

}  // namespace

PyramidWork WholePyramid(const PyramidPlan& plan) {
    PyramidWork work;
    for (int level = 0; level < plan.levelCount(); ++level) {
        work.tileRows.emplace_back(0, plan.level(level).rows);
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
    const std::int64_t rows = plan.level(split.splitLevel).rows;
    for (int k = 0; k <= shares; ++k) {
        split.splitRows.push_back(static_cast<int>(rows * k / shares));
    }
    return split;
}

int TileRowOwner(const PyramidShares& split, int level, int row) {
    if (level < split.splitLevel) return split.shares - 1;
    // A tile row belongs where its first row (overlap aside) falls, in split-level tile rows:
    // the groups' edges are whole tile rows of every larger level, so none straddles one.
    const int splitRow = row >> (level - split.splitLevel);
    const auto next = std::upper_bound(split.splitRows.begin(), split.splitRows.end(), splitRow);
    return static_cast<int>(next - split.splitRows.begin()) - 1;
}

PyramidWork ShareWork(const PyramidPlan& plan, const PyramidShares& split, int share) {
    PyramidWork work;
    const bool last = share == split.shares - 1;
    for (int level = 0; level < plan.levelCount(); ++level) {
        const int rows = plan.level(level).rows;
        if (level < split.splitLevel) {
            work.tileRows.emplace_back(last ? 0 : rows, rows);
            continue;
        }
        // Tile rows whose starts fall in the share's group: a contiguous run.
        int first = 0;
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

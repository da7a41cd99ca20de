#include "engine/labels/labelindex.h"

#include <algorithm>
#include <cmath>

namespace parketon::engine {

LabelIndex::LabelIndex(const LabelSet& set, int pictureWidth, int pictureHeight, int cellWidth,
                       int cellHeight)
    : set_(set),
      cellWidth_(std::max(1, cellWidth)),
      cellHeight_(std::max(1, cellHeight)),
      columns_(std::max(1, (pictureWidth + cellWidth_ - 1) / cellWidth_)),
      rows_(std::max(1, (pictureHeight + cellHeight_ - 1) / cellHeight_)) {
    const std::size_t cells = static_cast<std::size_t>(columns_) * rows_;
    std::vector<std::uint32_t> counts(cells + 1, 0);
    // Two passes, counting then filing, so that the entries are one array.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t k = 0; k < set.annotations.size(); ++k) {
            const Annotation& a = set.annotations[k];
            const CellRange r = cellsOf(a.minX, a.minY, a.maxX, a.maxY);
            for (int row = r.r0; row <= r.r1; ++row) {
                for (int col = r.c0; col <= r.c1; ++col) {
                    const std::size_t cell = static_cast<std::size_t>(row) * columns_ + col;
                    if (pass == 0) {
                        ++counts[cell];
                    } else {
                        entries_[starts_[cell] + counts[cell]++] = k;
                    }
                }
            }
        }
        if (pass == 0) {
            starts_.assign(cells + 1, 0);
            for (std::size_t c = 0; c < cells; ++c) starts_[c + 1] = starts_[c] + counts[c];
            entries_.resize(starts_[cells]);
            std::fill(counts.begin(), counts.end(), 0);
        }
    }
}

LabelIndex::CellRange LabelIndex::cellsOf(double x0, double y0, double x1, double y1) const {
    const auto cell = [](double v, int size, int count) {
        const double c = std::floor(v / size);
        return static_cast<int>(std::clamp(c, 0.0, static_cast<double>(count - 1)));
    };
    return {cell(x0, cellWidth_, columns_), cell(x1, cellWidth_, columns_),
            cell(y0, cellHeight_, rows_), cell(y1, cellHeight_, rows_)};
}

void LabelIndex::query(const LabelWindow& window, std::vector<std::uint32_t>& out) const {
    out.clear();
    const CellRange w = cellsOf(window.x0, window.y0, window.x1, window.y1);
    for (int row = w.r0; row <= w.r1; ++row) {
        for (int col = w.c0; col <= w.c1; ++col) {
            const std::size_t cell = static_cast<std::size_t>(row) * columns_ + col;
            for (std::uint32_t e = starts_[cell]; e < starts_[cell + 1]; ++e) {
                const std::uint32_t k = entries_[e];
                const Annotation& a = set_.annotations[k];
                if (a.maxX <= window.x0 || a.minX >= window.x1 || a.maxY <= window.y0 ||
                    a.minY >= window.y1) {
                    continue;
                }
                // Found once: in the first cell that both the annotation and the window cover.
                const CellRange r = cellsOf(a.minX, a.minY, a.maxX, a.maxY);
                if (col == std::max(r.c0, w.c0) && row == std::max(r.r0, w.r0)) out.push_back(k);
            }
        }
    }
    std::sort(out.begin(), out.end());
}

LabelWindow TileWindow(const TileInfo& tile) {
    return {static_cast<double>(tile.x), static_cast<double>(tile.y),
            static_cast<double>(tile.x + tile.width - tile.padRight),
            static_cast<double>(tile.y + tile.height - tile.padBottom)};
}

void TileLabels(const LabelIndex& index, const TileInfo& tile, const KeepRule& rule,
                ShapeClipper& clipper, ClippedLabels& out) {
    out.clear();
    const LabelWindow window = TileWindow(tile);
    thread_local std::vector<std::uint32_t> found;
    index.query(window, found);
    for (const std::uint32_t k : found) clipper.clip(index.set(), k, window, rule, out);
}

}  // namespace parketon::engine

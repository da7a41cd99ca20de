#pragma once

#include "engine/labels/geometry.h"
#include "engine/labels/labelset.h"
#include "engine/plan/cutplan.h"

#include <cstdint>
#include <vector>

namespace parketon::engine {

/**
 * The annotations of a picture bucketed once on a grid of cells (the plan's step), so that a
 * window looks only at the annotations of the cells it covers: the work grows with the
 * annotations a tile holds, not with tiles x annotations. Each annotation sits in every cell
 * its bounds touch.
 */
class LabelIndex {
public:
    LabelIndex(const LabelSet& set, int pictureWidth, int pictureHeight, int cellWidth,
               int cellHeight);

    /** The annotations whose bounds meet `window`, in file order, each once. */
    void query(const LabelWindow& window, std::vector<std::uint32_t>& out) const;

    const LabelSet& set() const { return set_; }

private:
    struct CellRange {
        int c0, c1, r0, r1;  // inclusive
    };
    CellRange cellsOf(double x0, double y0, double x1, double y1) const;

    const LabelSet& set_;
    int cellWidth_, cellHeight_, columns_, rows_;
    std::vector<std::uint32_t> starts_;   // per cell, into entries_; one more at the end
    std::vector<std::uint32_t> entries_;  // annotation indices, by cell
};

/** The picture pixels of a tile, padding left out: where its labels may lie. */
LabelWindow TileWindow(const TileInfo& tile);

/**
 * The labels `tile` holds, in its coordinates and in file order: each annotation the index
 * finds, clipped by `clipper` and kept by `rule`. `out` is cleared first.
 */
void TileLabels(const LabelIndex& index, const TileInfo& tile, const KeepRule& rule,
                ShapeClipper& clipper, ClippedLabels& out);

}  // namespace parketon::engine

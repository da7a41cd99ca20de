#pragma once

#include "engine/labels/labelset.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace parketon::engine {

/** A window of a picture in pixels: [x0, x1) x [y0, y1). */
struct LabelWindow {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

/** What a tile shows of one annotation, in tile coordinates (the window's top-left at 0, 0). */
struct ClippedLabel {
    std::uint32_t annotation = 0;                   // its place in LabelSet::annotations
    bool crowd = false;                             // kept as a crowd (ignore) region
    double minX = 0, minY = 0, maxX = 0, maxY = 0;  // bounds of the visible shape
    double area = 0;                                // visible area
    std::uint32_t firstRing = 0;                    // in ClippedLabels' rings
    std::uint32_t ringCount = 0;
};

/**
 * The labels of one tile: a flat store like LabelSet's. A ring marked as a hole belongs to the
 * outer ring before it; polygons' parts follow one another.
 */
struct ClippedLabels {
    std::vector<ClippedLabel> labels;
    std::vector<std::uint32_t> ringStarts{0};  // one more than the rings
    std::vector<std::uint8_t> ringHole;
    std::vector<double> vertices;

    void clear() {
        labels.clear();
        ringStarts.assign(1, 0);
        ringHole.clear();
        vertices.clear();
    }
    std::uint32_t ringVertexCount(std::uint32_t ring) const {
        return ringStarts[ring + 1] - ringStarts[ring];
    }
    const double* ringVertices(std::uint32_t ring) const {
        return vertices.data() + 2 * static_cast<std::size_t>(ringStarts[ring]);
    }
};

/** What becomes of an object whose visible share is below the ratio (but above zero). */
enum class PartialPolicy { Drop, Crowd };

/** The rule a tile keeps its objects by. */
struct KeepRule {
    double minVisible = 0.1;  // visible area / whole area, at least
    PartialPolicy partial = PartialPolicy::Drop;
};

/**
 * The GEOS work of the labels on one thread: checking shapes as they are read and clipping
 * them to windows. Not to be shared between threads.
 */
class ShapeClipper {
public:
    ShapeClipper();
    ~ShapeClipper();
    ShapeClipper(const ShapeClipper&) = delete;
    ShapeClipper& operator=(const ShapeClipper&) = delete;

    /**
     * The area of the shape of `rings` (vertex counts) over `xy` by the even-odd rule, or the
     * reason it is no shape: a ring of fewer than 3 points, a coordinate not finite, a ring
     * crossing itself, no area.
     */
    double checkedArea(const double* xy, const std::vector<std::uint32_t>& rings, QString& reason);

    /**
     * Adds what `window` shows of annotation `index` of `set` to `out` when `rule` keeps it,
     * in the window's coordinates. Returns whether it was added. An annotation whose bounds
     * lie inside the window is copied, not clipped.
     */
    bool clip(const LabelSet& set, std::uint32_t index, const LabelWindow& window,
              const KeepRule& rule, ClippedLabels& out);

private:
    struct Geos;
    std::unique_ptr<Geos> geos_;
};

}  // namespace parketon::engine

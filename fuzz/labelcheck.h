// What every label set a reader gives must hold, and what clipping it must keep: shared by the
// COCO and YOLO targets.
#pragma once

#include "engine/labels/geometry.h"
#include "engine/labels/labelset.h"
#include "fuzzsupport.h"

#include <cmath>

// GEOS's classic overlay, which its C API tries before the newer one, leaks its edge rings
// when it gives up on rings that cross each other (it then succeeds another way): a leak of
// the library's, on an input that is refused or clipped all the same. Nothing of ours is
// suppressed.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:geos::operation::overlay::PolygonBuilder\n";
}

namespace parketon::fuzz {

inline void CheckLabelSet(const engine::LabelSet& set) {
    PARKETON_REQUIRE(!set.ringStarts.empty() && set.ringStarts.front() == 0, QString());
    PARKETON_REQUIRE(2 * std::size_t{set.ringStarts.back()} == set.vertices.size(), QString());
    engine::ShapeClipper clipper;
    engine::ClippedLabels out;
    for (std::uint32_t k = 0; k < set.annotations.size(); ++k) {
        const engine::Annotation& a = set.annotations[k];
        const QString id = QString::number(a.id);
        PARKETON_REQUIRE(set.category(a.category) != nullptr, id);
        PARKETON_REQUIRE(a.area > 0 && std::isfinite(a.area), id);
        PARKETON_REQUIRE(a.minX <= a.maxX && a.minY <= a.maxY, id);
        PARKETON_REQUIRE(a.firstRing + a.ringCount < set.ringStarts.size(), id);
        for (std::uint32_t r = a.firstRing; r < a.firstRing + a.ringCount; ++r) {
            PARKETON_REQUIRE(set.ringVertexCount(r) >= 3, id);
            const double* xy = set.ringVertices(r);
            for (std::uint32_t v = 0; v < set.ringVertexCount(r); ++v) {
                PARKETON_REQUIRE(std::isfinite(xy[2 * v]) && std::isfinite(xy[2 * v + 1]), id);
                PARKETON_REQUIRE(xy[2 * v] >= a.minX && xy[2 * v] <= a.maxX, id);
            }
        }
        // Clipped to a window over its middle, nothing lies outside the window and no more
        // shows than there is.
        const double midX = (a.minX + a.maxX) / 2, midY = (a.minY + a.maxY) / 2;
        const engine::LabelWindow window{midX - 10, midY - 10, midX + 10, midY + 10};
        out.clear();
        if (!clipper.clip(set, k, window, {0.0, engine::PartialPolicy::Drop}, out)) continue;
        const engine::ClippedLabel& l = out.labels.back();
        PARKETON_REQUIRE(l.area > 0 && l.area <= a.area * (1 + 1e-9) + 1e-9, id);
        const double slack = 1e-9 * (1 + std::abs(midX) + std::abs(midY));
        PARKETON_REQUIRE(l.minX >= -slack && l.maxX <= 20 + slack, id);
        PARKETON_REQUIRE(l.minY >= -slack && l.maxY <= 20 + slack, id);
    }
}

}  // namespace parketon::fuzz

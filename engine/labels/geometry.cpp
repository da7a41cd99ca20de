#include "engine/labels/geometry.h"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>

namespace parketon::engine {

namespace {

// GEOS reports through these; the reasons the labels give come from its results instead.
void Quiet(const char*, void*) {}

}  // namespace

struct ShapeClipper::Geos {
    Geos() : context(GEOS_init_r()) {
        GEOSContext_setNoticeMessageHandler_r(context, Quiet, nullptr);
        GEOSContext_setErrorMessageHandler_r(context, Quiet, nullptr);
    }
    ~Geos() { GEOS_finish_r(context); }

    // Frees a geometry when it goes.
    struct Owned {
        GEOSContextHandle_t context;
        GEOSGeometry* geometry;
        Owned(GEOSContextHandle_t c, GEOSGeometry* g) : context(c), geometry(g) {}
        Owned(const Owned&) = delete;
        Owned& operator=(const Owned&) = delete;
        ~Owned() {
            if (geometry != nullptr) GEOSGeom_destroy_r(context, geometry);
        }
        GEOSGeometry* release() { return std::exchange(geometry, nullptr); }
    };

    // A polygon of one ring of `count` vertices (closed here), or nullptr.
    GEOSGeometry* ring(const double* xy, std::uint32_t count) const {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(context, count + 1, 2);
        if (seq == nullptr) return nullptr;
        for (std::uint32_t k = 0; k <= count; ++k) {
            const std::uint32_t at = k == count ? 0 : k;
            GEOSCoordSeq_setXY_r(context, seq, k, xy[2 * at], xy[2 * at + 1]);
        }
        GEOSGeometry* shell = GEOSGeom_createLinearRing_r(context, seq);
        if (shell == nullptr) return nullptr;
        return GEOSGeom_createPolygon_r(context, shell, nullptr, 0);
    }

    // The rings joined by the even-odd rule, each checked on its own first; nullptr with a
    // reason when one is no ring.
    GEOSGeometry* shape(const double* xy, const std::uint32_t* counts, std::size_t rings,
                        QString* reason) const {
        GEOSGeometry* result = nullptr;
        for (std::size_t r = 0; r < rings; ++r) {
            Owned polygon(context, ring(xy, counts[r]));
            xy += 2 * static_cast<std::size_t>(counts[r]);
            if (polygon.geometry == nullptr || GEOSisValid_r(context, polygon.geometry) != 1) {
                if (reason != nullptr) *reason = QStringLiteral("a ring crosses itself");
                if (result != nullptr) GEOSGeom_destroy_r(context, result);
                return nullptr;
            }
            if (result == nullptr) {
                result = polygon.release();
                continue;
            }
            Owned joined(context, GEOSSymDifference_r(context, result, polygon.geometry));
            GEOSGeom_destroy_r(context, result);
            result = joined.release();
            if (result == nullptr) {
                if (reason != nullptr) *reason = QStringLiteral("its rings cannot be joined");
                return nullptr;
            }
        }
        return result;
    }

    GEOSContextHandle_t context;
};

ShapeClipper::ShapeClipper() : geos_(std::make_unique<Geos>()) {}
ShapeClipper::~ShapeClipper() = default;

double ShapeClipper::checkedArea(const double* xy, const std::vector<std::uint32_t>& rings,
                                 QString& reason) {
    std::size_t total = 0;
    for (const std::uint32_t count : rings) {
        if (count < 3) {
            reason = QStringLiteral("a ring of fewer than 3 points");
            return 0;
        }
        total += count;
    }
    if (rings.empty()) {
        reason = QStringLiteral("no points");
        return 0;
    }
    for (std::size_t k = 0; k < 2 * total; ++k) {
        if (!std::isfinite(xy[k])) {
            reason = QStringLiteral("a coordinate that is not a finite number");
            return 0;
        }
    }
    Geos::Owned shape(geos_->context, geos_->shape(xy, rings.data(), rings.size(), &reason));
    if (shape.geometry == nullptr) return 0;
    double area = 0;
    if (GEOSArea_r(geos_->context, shape.geometry, &area) != 1 || !(area > 0)) {
        reason = QStringLiteral("no area");
        return 0;
    }
    return area;
}

namespace {

// Whether `rule` keeps an object of which `visible` of `whole` shows, and how.
bool Kept(double visible, double whole, bool crowd, const KeepRule& rule, bool& asCrowd) {
    if (!(visible > 0)) return false;
    asCrowd = crowd;
    if (visible / whole >= rule.minVisible) return true;
    if (rule.partial == PartialPolicy::Drop) return false;
    asCrowd = true;
    return true;
}

void AddRing(ClippedLabels& out, const double* xy, std::uint32_t count, double dx, double dy,
             bool hole, ClippedLabel& label) {
    for (std::uint32_t k = 0; k < count; ++k) {
        const double x = xy[2 * k] - dx;
        const double y = xy[2 * k + 1] - dy;
        out.vertices.push_back(x);
        out.vertices.push_back(y);
        if (!hole) {
            label.minX = std::min(label.minX, x);
            label.minY = std::min(label.minY, y);
            label.maxX = std::max(label.maxX, x);
            label.maxY = std::max(label.maxY, y);
        }
    }
    out.ringStarts.push_back(static_cast<std::uint32_t>(out.vertices.size() / 2));
    out.ringHole.push_back(hole ? 1 : 0);
    ++label.ringCount;
}

// Adds a GEOS ring (closed: its last vertex, the first again, left out).
void AddGeosRing(GEOSContextHandle_t context, const GEOSGeometry* ring, ClippedLabels& out,
                 double dx, double dy, bool hole, ClippedLabel& label, std::vector<double>& xy) {
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(context, ring);
    unsigned int size = 0;
    if (seq == nullptr || GEOSCoordSeq_getSize_r(context, seq, &size) != 1 || size < 4) return;
    xy.resize(2 * static_cast<std::size_t>(size));
    GEOSCoordSeq_copyToBuffer_r(context, seq, xy.data(), 0, 0);
    AddRing(out, xy.data(), size - 1, dx, dy, hole, label);
}

void AddPolygons(GEOSContextHandle_t context, const GEOSGeometry* g, ClippedLabels& out, double dx,
                 double dy, ClippedLabel& label, std::vector<double>& xy) {
    const int type = GEOSGeomTypeId_r(context, g);
    if (type == GEOS_POLYGON) {
        if (GEOSisEmpty_r(context, g) == 1) return;
        AddGeosRing(context, GEOSGetExteriorRing_r(context, g), out, dx, dy, false, label, xy);
        const int holes = GEOSGetNumInteriorRings_r(context, g);
        for (int k = 0; k < holes; ++k) {
            AddGeosRing(context, GEOSGetInteriorRingN_r(context, g, k), out, dx, dy, true, label,
                        xy);
        }
    } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
        const int parts = GEOSGetNumGeometries_r(context, g);
        for (int k = 0; k < parts; ++k) {
            AddPolygons(context, GEOSGetGeometryN_r(context, g, k), out, dx, dy, label, xy);
        }
    }
    // Lines and points (a shape touching the window only) show nothing.
}

}  // namespace

bool ShapeClipper::clip(const LabelSet& set, std::uint32_t index, const LabelWindow& window,
                        const KeepRule& rule, ClippedLabels& out) {
    const Annotation& a = set.annotations[index];
    if (a.maxX <= window.x0 || a.minX >= window.x1 || a.maxY <= window.y0 || a.minY >= window.y1) {
        return false;
    }
    ClippedLabel label;
    label.annotation = index;
    label.firstRing = static_cast<std::uint32_t>(out.ringStarts.size() - 1);
    label.minX = label.minY = INFINITY;
    label.maxX = label.maxY = -INFINITY;
    const bool inside =
        a.minX >= window.x0 && a.maxX <= window.x1 && a.minY >= window.y0 && a.maxY <= window.y1;
    if (a.kind == ShapeKind::Box || (inside && a.ringCount == 1)) {
        // A box's visible part is a box; a single ring inside the window is all there.
        double visible = a.area;
        double corners[8];
        const double* xy = set.ringVertices(a.firstRing);
        std::uint32_t count = set.ringVertexCount(a.firstRing);
        if (a.kind == ShapeKind::Box) {
            const double x0 = std::max(a.minX, window.x0), x1 = std::min(a.maxX, window.x1);
            const double y0 = std::max(a.minY, window.y0), y1 = std::min(a.maxY, window.y1);
            // Inside, all of it shows: its area as read, not one worked out again from
            // coordinates far from 0, which can round above it.
            visible = inside ? a.area : std::min(a.area, (x1 - x0) * (y1 - y0));
            const double box[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
            std::copy(std::begin(box), std::end(box), corners);
            xy = corners;
            count = 4;
        }
        if (!Kept(visible, a.area, a.crowd, rule, label.crowd)) return false;
        label.area = visible;
        AddRing(out, xy, count, window.x0, window.y0, false, label);
        out.labels.push_back(label);
        return true;
    }
    const GEOSContextHandle_t context = geos_->context;
    std::vector<std::uint32_t> counts(a.ringCount);
    for (std::uint32_t r = 0; r < a.ringCount; ++r)
        counts[r] = set.ringVertexCount(a.firstRing + r);
    Geos::Owned shape(context, geos_->shape(set.ringVertices(a.firstRing), counts.data(),
                                            counts.size(), nullptr));
    if (shape.geometry == nullptr) return false;
    Geos::Owned visible(context, nullptr);
    if (inside) {
        visible.geometry = shape.release();
    } else if (a.ringCount == 1) {
        // One ring: GEOS's rectangle clipping, which walks the ring once instead of noding it
        // against the window (half the work of a cut's labels). Its parts may touch at a point,
        // which leaves their area and outline as they are.
        visible.geometry =
            GEOSClipByRect_r(context, shape.geometry, window.x0, window.y0, window.x1, window.y1);
    }
    if (!inside && visible.geometry == nullptr) {
        // Holes (or a ring the rectangle clipping gave up on): the full overlay, whose result is
        // always valid.
        Geos::Owned box(context, GEOSGeom_createRectangle_r(context, window.x0, window.y0,
                                                            window.x1, window.y1));
        visible.geometry = GEOSIntersection_r(context, shape.geometry, box.geometry);
    }
    double area = 0;
    if (visible.geometry == nullptr || GEOSArea_r(context, visible.geometry, &area) != 1) {
        return false;
    }
    area = std::min(area, a.area);  // the overlay's rounding, never more than the whole
    if (!Kept(area, a.area, a.crowd, rule, label.crowd)) return false;
    label.area = area;
    std::vector<double> xy;
    const std::size_t verticesBefore = out.vertices.size();
    AddPolygons(context, visible.geometry, out, window.x0, window.y0, label, xy);
    if (label.ringCount == 0) {
        out.vertices.resize(verticesBefore);
        return false;
    }
    out.labels.push_back(label);
    return true;
}

}  // namespace parketon::engine

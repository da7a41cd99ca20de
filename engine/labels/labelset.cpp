#include "engine/labels/labelset.h"

#include "engine/labels/geometry.h"

#include <algorithm>
#include <cmath>

namespace parketon::engine {

const LabelCategory* LabelSet::category(std::int64_t id) const {
    for (const LabelCategory& c : categories) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

LabelSetBuilder::LabelSetBuilder() : checker_(std::make_unique<ShapeClipper>()) {
    set_.ringStarts.push_back(0);
}

LabelSetBuilder::~LabelSetBuilder() = default;

void LabelSetBuilder::addCategory(std::int64_t id, std::string name) {
    set_.categories.push_back({id, std::move(name)});
}

void LabelSetBuilder::addProblem(std::int64_t id, QString reason) {
    set_.problems.push_back({id, std::move(reason)});
}

void LabelSetBuilder::addBox(std::int64_t id, std::int64_t category, double x, double y,
                             double width, double height, bool crowd) {
    for (const double v : {x, y, width, height}) {
        if (!std::isfinite(v)) {
            addProblem(id, QStringLiteral("a coordinate that is not a finite number"));
            return;
        }
    }
    if (!(width > 0) || !(height > 0)) {
        addProblem(id, QStringLiteral("a box of no area"));
        return;
    }
    Annotation a;
    a.id = id;
    a.category = category;
    a.kind = ShapeKind::Box;
    a.crowd = crowd;
    a.area = width * height;
    const double corners[8] = {x, y, x + width, y, x + width, y + height, x, y + height};
    file(a, corners, {4});
}

void LabelSetBuilder::addPolygon(std::int64_t id, std::int64_t category,
                                 const std::vector<double>& xy,
                                 const std::vector<std::uint32_t>& rings, bool crowd) {
    QString reason;
    const double area = checker_->checkedArea(xy.data(), rings, reason);
    if (!reason.isEmpty()) {
        addProblem(id, reason);
        return;
    }
    Annotation a;
    a.id = id;
    a.category = category;
    a.kind = ShapeKind::Polygon;
    a.crowd = crowd;
    a.area = area;
    file(a, xy.data(), rings);
}

void LabelSetBuilder::file(Annotation a, const double* xy,
                           const std::vector<std::uint32_t>& rings) {
    a.firstRing = static_cast<std::uint32_t>(set_.ringStarts.size() - 1);
    a.ringCount = static_cast<std::uint32_t>(rings.size());
    a.minX = a.minY = INFINITY;
    a.maxX = a.maxY = -INFINITY;
    std::size_t k = 0;
    for (const std::uint32_t count : rings) {
        for (std::uint32_t v = 0; v < count; ++v, k += 2) {
            a.minX = std::min(a.minX, xy[k]);
            a.maxX = std::max(a.maxX, xy[k]);
            a.minY = std::min(a.minY, xy[k + 1]);
            a.maxY = std::max(a.maxY, xy[k + 1]);
        }
        set_.ringStarts.push_back(set_.ringStarts.back() + count);
    }
    set_.vertices.insert(set_.vertices.end(), xy, xy + k);
    set_.annotations.push_back(a);
}

LabelSet LabelSetBuilder::take() {
    LabelSet set = std::move(set_);
    set_ = LabelSet();
    set_.ringStarts.push_back(0);
    // The ids the writers number in: the categories in id order.
    std::stable_sort(set.categories.begin(), set.categories.end(),
                     [](const LabelCategory& a, const LabelCategory& b) { return a.id < b.id; });
    set.annotations.shrink_to_fit();
    set.vertices.shrink_to_fit();
    set.ringStarts.shrink_to_fit();
    return set;
}

}  // namespace parketon::engine

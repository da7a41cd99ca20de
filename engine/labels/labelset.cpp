#include "engine/labels/labelset.h"

#include "engine/labels/geometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace parketon::engine {

const LabelCategory* LabelSet::category(std::int64_t id) const {
    for (const LabelCategory& c : categories) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

LabelSetBuilder::LabelSetBuilder(int threads) : threads_(std::max(1, threads)) {
    set_.ringStarts.push_back(0);
}

LabelSetBuilder::~LabelSetBuilder() = default;

void LabelSetBuilder::addCategory(std::int64_t id, std::string name) {
    set_.categories.push_back({id, std::move(name)});
}

void LabelSetBuilder::addProblem(std::int64_t id, QString reason) {
    problems_.push_back({next_++, {id, std::move(reason)}});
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
    // What needs no GEOS is checked here; the rest in take().
    std::size_t total = 0;
    for (const std::uint32_t count : rings) {
        if (count < 3) {
            addProblem(id, QStringLiteral("a ring of fewer than 3 points"));
            return;
        }
        total += count;
    }
    if (rings.empty()) {
        addProblem(id, QStringLiteral("no points"));
        return;
    }
    for (std::size_t k = 0; k < 2 * total; ++k) {
        if (!std::isfinite(xy[k])) {
            addProblem(id, QStringLiteral("a coordinate that is not a finite number"));
            return;
        }
    }
    Annotation a;
    a.id = id;
    a.category = category;
    a.kind = ShapeKind::Polygon;
    a.crowd = crowd;
    a.area = NAN;  // checkPolygons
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
    orders_.push_back(next_++);
}

void LabelSetBuilder::checkPolygons() {
    std::vector<QString> reasons(set_.annotations.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        ShapeClipper checker;
        std::vector<std::uint32_t> counts;
        for (std::size_t k; (k = next.fetch_add(1)) < set_.annotations.size();) {
            Annotation& a = set_.annotations[k];
            if (a.kind != ShapeKind::Polygon) continue;
            counts.clear();
            for (std::uint32_t r = a.firstRing; r < a.firstRing + a.ringCount; ++r)
                counts.push_back(set_.ringVertexCount(r));
            a.area = checker.checkedArea(set_.ringVertices(a.firstRing), counts, reasons[k]);
        }
    };
    // A few thousand shapes a thread at least: a thread costs more than checking fewer.
    const auto threads = static_cast<int>(std::clamp<std::size_t>(
        set_.annotations.size() / 4096, 1, static_cast<std::size_t>(threads_)));
    std::vector<std::thread> crew;
    for (int t = 1; t < threads; ++t) crew.emplace_back(work);
    work();
    for (std::thread& t : crew) t.join();
    std::size_t kept = 0;
    for (std::size_t k = 0; k < set_.annotations.size(); ++k) {
        if (!reasons[k].isEmpty()) {
            problems_.push_back({orders_[k], {set_.annotations[k].id, std::move(reasons[k])}});
            continue;
        }
        set_.annotations[kept++] = set_.annotations[k];
    }
    set_.annotations.resize(kept);
}

LabelSet LabelSetBuilder::take() {
    checkPolygons();
    std::stable_sort(problems_.begin(), problems_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [order, problem] : problems_) set_.problems.push_back(std::move(problem));
    problems_.clear();
    orders_.clear();
    next_ = 0;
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

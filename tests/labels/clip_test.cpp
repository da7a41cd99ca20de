// Clipping annotations to tile windows: a table of hand-made shapes with what a window must
// keep of each, and the shapes a reader must refuse.

#include "engine/labels/geometry.h"
#include "engine/labels/labelindex.h"
#include "engine/labels/labelset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

using namespace parketon::engine;

namespace {

using Ring = std::vector<std::pair<double, double>>;

// A ring as a comparable value: started at its least vertex, in the direction whose next
// vertex is the lesser, so that two rings of the same vertices compare equal.
Ring Canonical(Ring ring) {
    const auto least = std::min_element(ring.begin(), ring.end());
    std::rotate(ring.begin(), least, ring.end());
    if (ring.size() > 2 && ring.back() < ring[1]) std::reverse(ring.begin() + 1, ring.end());
    return ring;
}

struct Shape {
    bool box = false;
    std::vector<Ring> rings;  // a box: one ring {x, y}, {w, h}
};

struct ClipCase {
    const char* name;
    Shape shape;
    LabelWindow window;
    KeepRule rule;
    int kept;  // 0 or 1
    bool crowd;
    double area;                   // visible
    std::vector<Ring> rings;       // in tile coordinates
    std::vector<bool> holes = {};  // per ring of `rings`, when some are holes
};

void PrintTo(const ClipCase& c, std::ostream* out) {
    *out << c.name;
}

LabelSet SetOf(const Shape& shape) {
    LabelSetBuilder builder;
    builder.addCategory(1, "thing");
    if (shape.box) {
        const Ring& r = shape.rings.front();
        builder.addBox(1, 1, r[0].first, r[0].second, r[1].first, r[1].second, false);
    } else {
        std::vector<double> xy;
        std::vector<std::uint32_t> counts;
        for (const Ring& ring : shape.rings) {
            for (const auto& [x, y] : ring) {
                xy.push_back(x);
                xy.push_back(y);
            }
            counts.push_back(static_cast<std::uint32_t>(ring.size()));
        }
        builder.addPolygon(1, 1, xy, counts, false);
    }
    return builder.take();
}

Ring Square(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

const KeepRule kDefault{0.1, PartialPolicy::Drop};
const KeepRule kCrowd{0.1, PartialPolicy::Crowd};
const LabelWindow kWindow{0, 0, 50, 50};

const ClipCase kCases[] = {
    {"inside",
     {false, {Square(10, 10, 20, 20)}},
     kWindow,
     kDefault,
     1,
     false,
     100,
     {Square(10, 10, 20, 20)}},
    {"inside a window away from the origin",
     {false, {Square(110, 60, 120, 75)}},
     {100, 50, 150, 100},
     kDefault,
     1,
     false,
     150,
     {Square(10, 10, 20, 25)}},
    {"across an edge",
     {false, {Square(40, 10, 60, 30)}},
     kWindow,
     kDefault,
     1,
     false,
     200,
     {Square(40, 10, 50, 30)}},
    {"across a corner",
     {false, {Square(45, 45, 55, 55)}},
     kWindow,
     kDefault,
     1,
     false,
     25,
     {Square(45, 45, 50, 50)}},
    {"a triangle across an edge, cut off at a fraction",
     {false, {{{40, 0}, {60, 0}, {40, 20}}}},
     kWindow,
     kDefault,
     1,
     false,
     150,
     {{{40, 0}, {50, 0}, {50, 10}, {40, 20}}}},
    {"touching the edge only",
     {false, {Square(50, 10, 60, 20)}},
     kWindow,
     kDefault,
     0,
     false,
     0,
     {}},
    {"a box touching the edge only",
     {true, {{{50, 10}, {10, 10}}}},
     kWindow,
     kDefault,
     0,
     false,
     0,
     {}},
    {"a concave shape that re-enters: two parts",
     {false, {{{10, 40}, {10, 60}, {40, 60}, {40, 40}, {30, 40}, {30, 55}, {20, 55}, {20, 40}}}},
     kWindow,
     kDefault,
     1,
     false,
     200,
     {Square(10, 40, 20, 50), Square(30, 40, 40, 50)}},
    {"a polygon with a hole, inside",
     {false, {Square(10, 10, 40, 40), Square(20, 20, 30, 30)}},
     kWindow,
     kDefault,
     1,
     false,
     800,
     {Square(10, 10, 40, 40), Square(20, 20, 30, 30)},
     {false, true}},
    {"a polygon with a hole, cut through the hole",
     {false, {Square(10, 10, 40, 40), Square(20, 20, 30, 30)}},
     {0, 0, 25, 50},
     kDefault,
     1,
     false,
     400,
     {{{10, 10}, {25, 10}, {25, 20}, {20, 20}, {20, 30}, {25, 30}, {25, 40}, {10, 40}}}},
    {"a box across an edge",
     {true, {{{45, 5}, {10, 20}}}},
     kWindow,
     kDefault,
     1,
     false,
     100,
     {Square(45, 5, 50, 25)}},
    {"exactly at the ratio",
     {false, {Square(49, 0, 59, 10)}},
     kWindow,
     kDefault,
     1,
     false,
     10,
     {Square(49, 0, 50, 10)}},
    {"a box exactly at the ratio",
     {true, {{{49, 0}, {10, 10}}}},
     kWindow,
     kDefault,
     1,
     false,
     10,
     {Square(49, 0, 50, 10)}},
    {"just below the ratio",
     {false, {Square(49, 0, 59, 10)}},
     kWindow,
     {std::nextafter(0.1, 1.0), PartialPolicy::Drop},
     0,
     false,
     0,
     {}},
    {"below the ratio, kept as crowd",
     {false, {Square(49.5, 0, 59.5, 10)}},
     kWindow,
     kCrowd,
     1,
     true,
     5,
     {Square(49.5, 0, 50, 10)}},
    {"a YOLO box past the picture's right edge, in the last padded tile",
     {true, {{{85, 30}, {20, 20}}}},
     {64, 0, 100, 80},
     kDefault,
     1,
     false,
     300,
     {Square(21, 30, 36, 50)}},
    {"outside", {false, {Square(60, 60, 70, 70)}}, kWindow, kDefault, 0, false, 0, {}},
};

class ClipTable : public testing::TestWithParam<ClipCase> {};

TEST_P(ClipTable, KeepsWhatTheWindowShows) {
    const ClipCase& c = GetParam();
    const LabelSet set = SetOf(c.shape);
    ASSERT_TRUE(set.problems.empty()) << set.problems.front().reason.toStdString();
    ASSERT_EQ(set.annotations.size(), 1u);
    ShapeClipper clipper;
    ClippedLabels out;
    const bool kept = clipper.clip(set, 0, c.window, c.rule, out);
    ASSERT_EQ(kept ? 1 : 0, c.kept);
    ASSERT_EQ(out.labels.size(), static_cast<std::size_t>(c.kept));
    if (!kept) return;
    const ClippedLabel& l = out.labels.front();
    EXPECT_EQ(l.crowd, c.crowd);
    EXPECT_DOUBLE_EQ(l.area, c.area);
    std::multiset<Ring> got, want;
    std::vector<std::pair<Ring, bool>> gotHoles, wantHoles;
    for (std::uint32_t r = l.firstRing; r < l.firstRing + l.ringCount; ++r) {
        Ring ring;
        for (std::uint32_t v = 0; v < out.ringVertexCount(r); ++v)
            ring.emplace_back(out.ringVertices(r)[2 * v], out.ringVertices(r)[2 * v + 1]);
        got.insert(Canonical(ring));
        gotHoles.emplace_back(Canonical(ring), out.ringHole[r] != 0);
    }
    for (std::size_t k = 0; k < c.rings.size(); ++k) {
        want.insert(Canonical(c.rings[k]));
        wantHoles.emplace_back(Canonical(c.rings[k]), !c.holes.empty() && c.holes[k]);
    }
    EXPECT_EQ(got, want);
    std::sort(gotHoles.begin(), gotHoles.end());
    std::sort(wantHoles.begin(), wantHoles.end());
    EXPECT_EQ(gotHoles, wantHoles);
    // The box of a clipped shape is its bounds.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const Ring& ring : c.rings) {
        for (const auto& [x, y] : ring) {
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    }
    EXPECT_EQ(l.minX, minX);
    EXPECT_EQ(l.minY, minY);
    EXPECT_EQ(l.maxX, maxX);
    EXPECT_EQ(l.maxY, maxY);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClipTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ClipCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != 0; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

struct BadShape {
    const char* name;
    std::vector<double> xy;
    std::vector<std::uint32_t> rings;
    const char* reason;
};

TEST(LabelSetBuilder, ReportsEachInvalidShapeAndKeepsTheOthers) {
    const BadShape bad[] = {
        {"two points", {0, 0, 5, 5}, {2}, "a ring of fewer than 3 points"},
        {"NaN", {0, 0, NAN, 0, 5, 5}, {3}, "a coordinate that is not a finite number"},
        {"infinity", {0, 0, INFINITY, 0, 5, 5}, {3}, "a coordinate that is not a finite number"},
        {"a bow tie", {0, 0, 10, 10, 10, 0, 0, 10}, {4}, "a ring crosses itself"},
        {"a line", {0, 0, 5, 5, 10, 10}, {3}, "a ring crosses itself"},
        {"a hole ring of two points",
         {0, 0, 9, 0, 9, 9, 1, 1, 2, 2},
         {3, 2},
         "a ring of fewer than 3 points"},
    };
    LabelSetBuilder builder;
    builder.addCategory(1, "thing");
    std::int64_t id = 0;
    for (const BadShape& b : bad) {
        builder.addPolygon(++id, 1, b.xy, b.rings, false);
        builder.addPolygon(100 + id, 1, {0, 0, 4, 0, 4, 4}, {3}, false);
    }
    builder.addBox(50, 1, 0, 0, 0, 5, false);
    builder.addBox(51, 1, 0, NAN, 1, 5, false);
    const LabelSet set = builder.take();
    ASSERT_EQ(set.problems.size(), std::size(bad) + 2);
    for (std::size_t k = 0; k < std::size(bad); ++k) {
        SCOPED_TRACE(bad[k].name);
        EXPECT_EQ(set.problems[k].id, static_cast<std::int64_t>(k + 1));
        EXPECT_EQ(set.problems[k].reason.toStdString(), bad[k].reason);
    }
    EXPECT_EQ(set.problems[std::size(bad)].reason.toStdString(), "a box of no area");
    EXPECT_EQ(set.problems[std::size(bad) + 1].reason.toStdString(),
              "a coordinate that is not a finite number");
    ASSERT_EQ(set.annotations.size(), std::size(bad));
    for (const Annotation& a : set.annotations) {
        EXPECT_GT(a.id, 100);
        EXPECT_EQ(a.area, 8);
    }
}

// The index finds, for any window, exactly the annotations whose bounds meet it, each once,
// as looking at every annotation would.
TEST(LabelIndex, FindsWhatAScanOfEveryAnnotationFinds) {
    std::mt19937 random(29);
    std::uniform_real_distribution<double> place(-40, 1040), side(0.5, 300);
    LabelSetBuilder builder;
    builder.addCategory(0, "x");
    for (int k = 0; k < 2000; ++k) {
        const double x = place(random), y = place(random);
        builder.addBox(k, 0, x, y, side(random) * (k % 7 == 0 ? 3 : 0.2), side(random) * 0.2,
                       false);
    }
    const LabelSet set = builder.take();
    const CutPlan plan = MakePlan(1000, 1000, {128, 128}, EdgeMode::Pad, {26, 26});
    const LabelIndex index(set, 1000, 1000, plan.stepX(), plan.stepY());
    std::vector<std::uint32_t> found;
    for (int row = 0; row < plan.rows; ++row) {
        for (int col = 0; col < plan.columns; ++col) {
            const LabelWindow w = TileWindow(PlanTile(plan, col, row));
            index.query(w, found);
            std::vector<std::uint32_t> scan;
            for (std::uint32_t k = 0; k < set.annotations.size(); ++k) {
                const Annotation& a = set.annotations[k];
                if (a.maxX > w.x0 && a.minX < w.x1 && a.maxY > w.y0 && a.minY < w.y1)
                    scan.push_back(k);
            }
            ASSERT_EQ(found, scan) << "tile " << col << ", " << row;
        }
    }
}

TEST(TileWindow, LeavesThePaddingOut) {
    const CutPlan plan = MakePlan(100, 80, {64, 64}, EdgeMode::Pad);
    const LabelWindow w = TileWindow(PlanTile(plan, 1, 1));
    EXPECT_EQ(w.x0, 64);
    EXPECT_EQ(w.y0, 64);
    EXPECT_EQ(w.x1, 100);
    EXPECT_EQ(w.y1, 80);
}

}  // namespace

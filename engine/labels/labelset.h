#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace parketon::engine {

class ShapeClipper;

/** A class of objects: its id as the label file gives it, and its name. */
struct LabelCategory {
    std::int64_t id = 0;
    std::string name;
};

/** How an annotation gives its shape. */
enum class ShapeKind : std::uint8_t {
    Box,      ///< an axis-aligned box (its one ring holds the four corners)
    Polygon,  ///< rings joined by the even-odd rule: a ring inside another is a hole
};

/**
 * One object of a picture, kept small: its shape's rings are a range of the set's ring table,
 * whose vertices lie in the set's flat vertex array; its bounds and whole area are worked out
 * once, when it is read.
 */
struct Annotation {
    std::int64_t id = 0;                            // the COCO id, or the YOLO line number
    std::int64_t category = 0;                      // a LabelCategory id
    double minX = 0, minY = 0, maxX = 0, maxY = 0;  // bounds in picture pixels
    double area = 0;                                // of the whole shape
    std::uint32_t firstRing = 0;
    std::uint32_t ringCount = 0;
    ShapeKind kind = ShapeKind::Polygon;
    bool crowd = false;  // a crowd (ignore) region in the label file already
};

// Kept small: a polygon of 8 vertices costs this, 128 bytes of coordinates and a ring start.
static_assert(sizeof(Annotation) <= 72);

/** An annotation left out, and why: one line of the report. */
struct LabelProblem {
    std::int64_t id = 0;
    QString reason;
};

/**
 * The labels of one picture: its categories, its valid annotations in file order, and the
 * annotations that were left out with their reasons. Vertices are (x, y) pairs of doubles in
 * picture pixels, kept as read, never rounded.
 */
struct LabelSet {
    std::vector<LabelCategory> categories;
    std::vector<Annotation> annotations;
    std::vector<std::uint32_t> ringStarts;  // a ring's first vertex; one more at the end
    std::vector<double> vertices;           // x0, y0, x1, y1, ...
    std::vector<LabelProblem> problems;

    std::uint32_t ringVertexCount(std::uint32_t ring) const {
        return ringStarts[ring + 1] - ringStarts[ring];
    }
    const double* ringVertices(std::uint32_t ring) const {
        return vertices.data() + 2 * static_cast<std::size_t>(ringStarts[ring]);
    }
    /** The category of `id`, or nullptr. */
    const LabelCategory* category(std::int64_t id) const;
};

/**
 * Builds a LabelSet one annotation at a time, as a reader meets them, and checks each shape
 * (at least 3 points a ring, finite coordinates, no ring crossing itself, an area above zero):
 * what needs GEOS is checked in take(), on `threads` threads. An annotation that fails is left
 * out and its problem filed, the problems in the order the annotations came.
 */
class LabelSetBuilder {
public:
    explicit LabelSetBuilder(int threads = 1);
    ~LabelSetBuilder();
    LabelSetBuilder(const LabelSetBuilder&) = delete;
    LabelSetBuilder& operator=(const LabelSetBuilder&) = delete;

    void addCategory(std::int64_t id, std::string name);
    /** A box by its top-left corner and size. */
    void addBox(std::int64_t id, std::int64_t category, double x, double y, double width,
                double height, bool crowd);
    /** A polygon: `rings` vertex counts, the vertices one after the other as x, y pairs. */
    void addPolygon(std::int64_t id, std::int64_t category, const std::vector<double>& xy,
                    const std::vector<std::uint32_t>& rings, bool crowd);
    void addProblem(std::int64_t id, QString reason);

    LabelSet take();

private:
    void file(Annotation a, const double* xy, const std::vector<std::uint32_t>& rings);
    void checkPolygons();

    LabelSet set_;
    int threads_;
    std::uint64_t next_ = 0;             // the order of the next annotation or problem
    std::vector<std::uint64_t> orders_;  // by annotation
    std::vector<std::pair<std::uint64_t, LabelProblem>> problems_;
};

}  // namespace parketon::engine

#pragma once

#include "engine/labels/geometry.h"
#include "engine/labels/labelset.h"
#include "engine/plan/cutplan.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace parketon::engine {

/**
 * One COCO file of tiles, written out as it is made: an image per tile (its file, size, source
 * picture and window in it), its labels as annotations in tile coordinates, ids counted from
 * 1 in the order the tiles and their labels come. The annotations go to `write` as they come
 * (the file's "annotations" first); the images, a few bytes a tile, are kept for the end.
 * Numbers are written in their shortest form that reads back exactly.
 */
class CocoWriter {
public:
    using WriteFn = std::function<void(std::string_view)>;
    CocoWriter(std::vector<LabelCategory> categories, WriteFn write);

    void addTile(const std::string& file, const TileInfo& tile, const std::string& picture,
                 const LabelSet& set, const ClippedLabels& labels);

    /**
     * addTile with the tile's annotations made already (AnnotationBodies), each ending at its
     * place in `ends`: how several threads make the labels of one file.
     */
    void addTile(const std::string& file, const TileInfo& tile, const std::string& picture,
                 std::string_view bodies, const std::vector<std::size_t>& ends);

    /** Writes the rest of the file. */
    void finish();

    /** The annotations of a tile without their ids, appended to `bodies`, each end in `ends`. */
    static void AnnotationBodies(const LabelSet& set, const ClippedLabels& labels,
                                 std::string& bodies, std::vector<std::size_t>& ends);

private:
    std::vector<LabelCategory> categories_;
    WriteFn write_;
    std::string images_, pending_;
    std::int64_t imageId_ = 0, annotationId_ = 0;
};

/**
 * A tile's labels as a JSON array, in tile coordinates: each with its annotation's id in the
 * label file, category_id and category name, bbox [x, y, w, h], visible area, iscrowd and, for
 * polygons, segmentation (a list of rings: outer rings, each followed by its holes).
 */
std::string LabelsJson(const LabelSet& set, const ClippedLabels& labels);

/**
 * A tile's YOLO file: a line a label, normalised to the tile's width x height, the class being
 * the category's place in set.categories: `cls cx cy w h` for a box, `cls x1 y1 ...` for each
 * outer ring of a polygon (YOLO has no holes). Crowd regions, which YOLO cannot mark, are left
 * out.
 */
std::string YoloTileText(const LabelSet& set, const ClippedLabels& labels, int width, int height);

/** The class list beside YOLO files: the names of set.categories, one a line. */
std::string YoloClassesText(const LabelSet& set);

}  // namespace parketon::engine

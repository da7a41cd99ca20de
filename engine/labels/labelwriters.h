#pragma once

#include "engine/labels/geometry.h"
#include "engine/labels/labelset.h"
#include "engine/plan/cutplan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace parketon::engine {

/**
 * One COCO file of tiles, made tile after tile: an image per tile (its file, size, source
 * picture and window in it), its labels as annotations in tile coordinates, ids counted from
 * 1 in the order the tiles and their labels come. Numbers are written in their shortest form
 * that reads back exactly.
 */
class CocoWriter {
public:
    explicit CocoWriter(std::vector<LabelCategory> categories);

    void addTile(const std::string& file, const TileInfo& tile, const std::string& picture,
                 const LabelSet& set, const ClippedLabels& labels);

    /** The whole file. */
    std::string finish() const;

private:
    std::vector<LabelCategory> categories_;
    std::string images_, annotations_;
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

#pragma once

#include "engine/job/batch.h"
#include "engine/labels/labelindex.h"
#include "engine/labels/labelrequest.h"
#include "engine/labels/labelset.h"
#include "engine/output/tilesink.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace parketon::engine {

/**
 * Reads the labels of every picture of a batch before anything is written: request.labels
 * with each picture's {stem} and {dir}, a COCO file read once for all the pictures that name
 * it, a YOLO file (or, in a folder, the picture's <stem>.txt, none meaning no objects) with
 * its class names. Returns one set per item. Throws parketon::Error for a label file that
 * cannot be read, is not COCO or YOLO, names no picture of the batch, or names a category its
 * list does not hold.
 */
std::vector<std::shared_ptr<const LabelSet>> ReadBatchLabels(
    const LabelRequest& request, const std::vector<BatchPicture>& items);

/** The lines reporting a set's left-out annotations, "<picture>: annotation <id>: <why>". */
QStringList LabelProblemLines(const QString& picture, const LabelSet& set);

/**
 * Whether a tile holding no label is cut, by the share `keep`: 1 all, 0 none, otherwise
 * those whose key (the picture's file name and the tile's column and row) hashes, by
 * SHA-256's first 8 bytes read as a fraction, below it.
 */
bool EmptyTileWanted(const QString& picture, const TileInfo& tile, double keep);

/**
 * The tiles of rows [firstRow, endRow) of the plan to cut, by tile index (settings.wanted):
 * every tile holding a label kept by the rule, and the empty ones the policy keeps.
 * Empty when every tile is wanted.
 */
std::vector<bool> WantedTiles(const LabelIndex& index, const CutPlan& plan, int firstRow,
                              int endRow, const QString& picture, const LabelRequest& request);

/**
 * Writes the labels of the tiles written or kept among `records` beside them, through `put`
 * (a path relative to the output, and its bytes): labels/coco.json (one file, `share` in its
 * name for a cluster's share), or labels/<tile>.txt for each tile and labels/classes.txt.
 */
void WriteTileLabels(const LabelIndex& index, const LabelRequest& request,
                     const QString& picture, const std::vector<TileRecord>& records,
                     const QString& share,
                     const std::function<void(const std::string&, const std::string&)>& put);

}  // namespace parketon::engine

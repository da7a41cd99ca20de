#pragma once

#include "engine/job/batch.h"
#include "engine/pixels/tissue.h"
#include "engine/plan/cutplan.h"
#include "engine/sources/picturesource.h"

#include <QString>

#include <vector>

namespace parketon::engine {

/** The tissue found on a small view of a picture, and the view's scale against the picture. */
struct PictureTissue {
    TissueMask mask;
    double scaleX = 1;  // picture pixels per mask pixel
    double scaleY = 1;
};

/**
 * The picture pixels a view pixel may cover so that each tile of `plan` still spans several
 * of them (a sixteenth of the tile's shorter side), and no fewer than keep the view within
 * 10 megapixels.
 */
int TissueReduction(const CutPlan& plan);

/**
 * Finds the tissue of `item`'s picture on a view `TissueReduction` times smaller: a slide or a
 * pyramidal TIFF is read from its coarsest level that is fine enough, reduced by a box filter
 * to the view; another picture is read once more, whole, and reduced. Memory: the view, and
 * one band of the level read.
 */
PictureTissue FindPictureTissue(const BatchPicture& item, const SourceOptions& sources);

/**
 * Each tile's share of tissue (0 to 1) of its picture pixels (padding left out), by
 * TileInfo::index, for the tile rows firstRow .. endRow - 1; the others' are 0.
 */
std::vector<double> TileTissueShares(const PictureTissue& tissue, const CutPlan& plan, int firstRow,
                                     int endRow);

/**
 * Writes the mask as a grey PNG, tissue white and glass black, whole or not at all, for a look
 * at what the filter took for tissue.
 */
void WriteTissueMask(const TissueMask& mask, const QString& path);

/**
 * Where the tissue mask of `picture` is written: PICTURE-STEM.tissue.png in the cut's folder
 * `outDir`, or beside it when it is an archive.
 */
QString TissueMaskPath(const QString& outDir, const QString& picture);

}  // namespace parketon::engine

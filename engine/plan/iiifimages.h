#pragma once

#include "engine/plan/pyramidplan.h"

#include <QString>

#include <vector>

namespace parketon::engine {

/** The longest side at which the halvings listed in a IIIF service's sizes stop. */
inline constexpr int kIiifThumbnail = 64;

/**
 * A picture of the whole image that a level-0 IIIF service offers beside its tiles: one entry
 * of info.json's sizes, made from `sourceLevel`, the smallest level of the pyramid at least as
 * large both ways (a box filter: each pixel of the level counts once, in the image pixel
 * that holds its centre).
 */
struct IiifFullImage {
    int width = 0;
    int height = 0;
    int sourceLevel = 0;
    /** Relative to the output folder: its size's name, and full/max (and, API 2, full/full)
     *  for the largest. */
    std::vector<QString> paths;
};

/**
 * The sizes of a IIIF pyramid, smallest first, the last the full/max image: the picture
 * halved as its levels are (ceil(w / 2^k), as the Image API rounds a scale factor's size)
 * from the first that fits within plan.iiifFullMax() down to the first whose longest side
 * is kIiifThumbnail or less (or 1 x 1) and at least to the smallest level, and, when the picture is
 * larger than the cap, the picture scaled to it (its longest side the cap, the other rounded half
 * up). API 2 names a size by its width only: of sizes of the same width (a picture 1 or 2 pixels
 * wide) only the tallest is listed. Empty for the other layouts.
 */
std::vector<IiifFullImage> IiifFullImages(const PyramidPlan& plan);

/** Whether the full/max image is smaller than the picture (info.json then says how large). */
bool IiifFullCapped(const PyramidPlan& plan);

}  // namespace parketon::engine

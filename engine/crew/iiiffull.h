#pragma once

#include "engine/codecs/tileencoder.h"
#include "engine/pixels/boxshrink.h"
#include "engine/plan/iiifimages.h"
#include "engine/plan/pyramidplan.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

namespace parketon::engine {

/**
 * Makes a IIIF pyramid's whole-picture images (IiifFullImages) from the rows of its levels as
 * the builder makes them (a PyramidRowTap), each from its source level by a box filter. Holds
 * each image whole until it is encoded: the largest and the levels within the cap below it,
 * at most about 7/3 of a cap-sized image's pixels.
 */
class IiifFullMaker {
public:
    IiifFullMaker(const PyramidPlan& plan, PixelLayout layout);

    /** A row of `level` (rows of a level come top to bottom). */
    void addRow(int level, const std::uint8_t* row);

    /** The images, in IiifFullImages's order, encoded; every source row must be in. */
    std::vector<QByteArray> encode(TileFormat format, const EncoderSettings& settings) const;

    const std::vector<IiifFullImage>& images() const { return images_; }

private:
    std::vector<IiifFullImage> images_;
    std::vector<std::unique_ptr<BoxShrink>> shrinks_;  // one per image
};

}  // namespace parketon::engine

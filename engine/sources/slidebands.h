#pragma once

#include "engine/pixels/pixellayout.h"
#include "engine/sources/bandsource.h"
#include "engine/sources/levelchoice.h"

#include <QString>

#include <memory>

namespace parketon::engine {

/**
 * OpenSlide's name for the slide format of `path` ("aperio", "hamamatsu", "mirax", ...,
 * "generic-tiff"), or an empty string for a file it does not read.
 */
QString SlideVendor(const QString& path);

/**
 * What OpenSlide tells of the slide at `path`: its levels, mpp, objective power, associated
 * images and properties. A file it cannot open throws "Cannot read slide "<path>": <why>".
 */
SlideFacts ReadSlideFacts(const QString& path);

/**
 * The rows of level `level` of the slide at `path`, read through OpenSlide region by region
 * (at most a few megabytes of them at a time, whatever the band), with OpenSlide's
 * premultiplied alpha undone as vips's openslideload undoes it: each colour divided by its
 * alpha, a transparent pixel the slide's background colour (openslide.background-color, white
 * by default), and every pixel then opaque. Rows come as Bgra8 (alpha 255) when `alpha`, else
 * as Bgr8. Bands start at a
 * multiple of the level's tile height, so that OpenSlide decodes each tile once; given threads
 * (decodeInParallel), the regions of one band are read on them. A tile OpenSlide cannot read
 * throws "Cannot read slide "<path>": <why>".
 */
std::unique_ptr<BandSource> OpenSlideBands(const QString& path, int level, bool alpha);

}  // namespace parketon::engine

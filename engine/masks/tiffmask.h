#pragma once

#include "engine/masks/maskbands.h"

#include <memory>

namespace parketon::engine {

/**
 * A TIFF of mask values read band by band through libtiff: one sample a pixel, unsigned, of
 * 1, 2, 4, 8 or 16 bits, grey (min-is-black) or palette indices (up to 8 bits), in strips or
 * tiles, each piece decoded once as the rows reach it. A JPEG- or WebP-compressed TIFF (which
 * may be lossy), colours, more samples, or min-is-white are refused as bad usage; a damaged
 * file throws "Cannot read picture ...". header() says what it holds.
 */
class TiffMaskBands;

/** The header of the TIFF mask at `path` (TiffMaskBands's rules). */
MaskHeader ReadTiffMaskHeader(const QString& path);

/** The TIFF mask of `header`, band by band (layout Grey8 or Grey16, values). */
std::unique_ptr<BandSource> OpenTiffMaskBands(const MaskHeader& header);

}  // namespace parketon::engine

#pragma once

#include "engine/masks/maskbands.h"
#include "engine/masks/masktile.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parketon::engine {

/** A mask as the command line names it: --mask NAME=PATH, PATH with {stem} and {dir}. */
struct MaskRequest {
    QString name;
    QString path;
};

/** --foreground MASK=V1,V2,... with --min-foreground F. */
struct ForegroundRequest {
    QString mask;
    std::vector<std::uint32_t> values;
    double least = 0;
};

/** One mask of a picture, as the cut reads it: a layer of tiles after the picture's. */
struct MaskLayer {
    QString name;
    MaskHeader header;
    MaskScale scale;
    std::uint32_t padding = 0;  // the value of the tiles' pixels past the picture
};

/** Which tiles are kept: those whose share of `values` in mask `mask` is at least `least`. */
struct ForegroundRule {
    std::size_t mask = 0;  // in CutSettings::masks
    ValueSet values;
    double least = 0;
};

/**
 * Whether a mask's name can stand in a file name beside the picture's tile (and a WebDataset
 * member's): one to 32 of A-Z, a-z, 0-9, '_' and '-'.
 */
bool IsMaskName(const QString& name);

/**
 * The name of a mask's tile beside the picture's tile file `pictureFile`: its extension
 * replaced by ".NAME.png" ("0-0.bmp" gives "0-0.road.png"; "a/0-0" gives "a/0-0.road.png").
 */
std::string MaskTileFile(const std::string& pictureFile, const QString& name);

/**
 * The masks of one picture, their paths' {stem} and {dir} filled from it: each header read, and its
 * size checked against the picture's; the padding and the foreground's values checked against each
 * mask's depth. Everything is refused before any pixel is read: a file missing ("Cannot open file
 * ..."), a lossy or unread format, a size that is no whole fraction of the picture's, a value too
 * wide (UsageError).
 */
std::vector<MaskLayer> MaskLayersFor(const std::vector<MaskRequest>& masks, std::uint32_t padding,
                                     const QString& picture, int pictureWidth, int pictureHeight);

/**
 * Bytes the masks take while a picture `pictureWidth` wide is cut in bands of `bandRows` rows:
 * per mask, two bands at the picture's width, one or two bytes a value, and a row of the mask
 * as stored.
 */
std::uint64_t MaskBandBytes(const std::vector<MaskLayer>& layers, int pictureWidth, int bandRows);

/** The rule of `request` over `layers` (which hold its mask, MaskLayersFor has checked). */
ForegroundRule ForegroundRuleFor(const ForegroundRequest& request,
                                 const std::vector<MaskLayer>& layers);

}  // namespace parketon::engine

#pragma once

#include "engine/codecs/tileencoder.h"
#include "engine/job/cutrequest.h"
#include "engine/plan/pyramidplan.h"

#include <QRgb>
#include <QString>

#include <optional>

namespace parketon::cut {

struct CutOptions;

/** A deep-zoom pyramid instead of a flat cut (--layout other than flat). */
using engine::CutRequest;
using engine::PyramidRequest;

/** vips dzsave's --suffix: the tiles' extension as written and the save options after it. */
struct PyramidSuffix {
    QString extension;  // without the dot, its case kept
    engine::TileFormat format = engine::TileFormat::Jpg;
    std::optional<int> quality;                      // [Q=N]
    std::optional<engine::JpegSubsample> subsample;  // [subsample-mode=M]
};

/** Declares --layout, --depth, --centre, --id and --suffix in `section` of `options`. */
void DeclarePyramidOptions(CutOptions& options, int section);

/**
 * ".EXT" or ".EXT[Q=N,subsample-mode=M]" as vips dzsave takes it, EXT a tile format's name in
 * any case; anything else, or a setting the format does not read, is bad usage.
 */
PyramidSuffix ParseSuffix(const QString& text);

/**
 * The suffix's Q and subsample-mode into the encoder settings, as --quality and --subsample
 * would put them; either given both ways, or Q with --lossless, is bad usage.
 */
void ApplySuffixSettings(const PyramidSuffix& suffix, const CutOptions& options,
                         engine::EncoderSettings& encoder);

/**
 * Whether `--layout` asks for a pyramid; a layout name that is none of flat and
 * kPyramidLayoutNames is bad usage.
 */
bool WantsPyramid(const CutOptions& options);

/**
 * Fills request.pyramid from --layout, --depth, --tile, --overlap, --centre, --background,
 * --id and --suffix once the rest of the request is parsed, and refuses the options a pyramid (or
 * its layout) has no use for. --depth, --centre, --id and --suffix without a pyramid are refused
 * too.
 */
void ParsePyramidOptions(const CutOptions& options, CutRequest& request);

}  // namespace parketon::cut

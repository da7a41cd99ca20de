#pragma once

#include "engine/codecs/tileencoder.h"
#include "engine/job/cutrequest.h"
#include "engine/plan/pyramidplan.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRgb>
#include <QString>

#include <optional>

namespace parketon::cut {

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

/** The options that choose a pyramid and its depth, for the parser's list. */
QCommandLineOption LayoutOption();
QCommandLineOption DepthOption();
/** --centre and --id: google's centred picture and the IIIF service's address. */
QCommandLineOption CentreOption();
QCommandLineOption IdOption();
/** --suffix: a pyramid's tile extension, with vips's settings in brackets. */
QCommandLineOption SuffixOption();

/**
 * ".EXT" or ".EXT[Q=N,subsample-mode=M]" as vips dzsave takes it, EXT a tile format's name in
 * any case; anything else, or a setting the format does not read, is bad usage.
 */
PyramidSuffix ParseSuffix(const QString& text);

/**
 * The suffix's Q and subsample-mode into the encoder settings, as --quality and --subsample
 * would put them; either given both ways, or Q with --lossless, is bad usage.
 */
void ApplySuffixSettings(const PyramidSuffix& suffix, const QCommandLineParser& parser,
                         engine::EncoderSettings& encoder);

/**
 * Whether `--layout` asks for a pyramid; a layout name that is none of flat, dz, google,
 * zoomify, iiif and iiif3 is bad usage.
 */
bool WantsPyramid(const QCommandLineParser& parser, const QCommandLineOption& layout);

/**
 * Fills request.pyramid from --layout, --depth, --tile, --overlap, --centre, --background,
 * --id and --suffix once the rest of the request is parsed, and refuses the options a pyramid (or
 * its layout) has no use for. --depth, --centre, --id and --suffix without a pyramid are refused
 * too.
 */
void ParsePyramidOptions(const QCommandLineParser& parser, const QCommandLineOption& layout,
                         const QCommandLineOption& depth, CutRequest& request);

}  // namespace parketon::cut

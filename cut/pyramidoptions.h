#pragma once

#include "engine/pyramid/pyramidplan.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <optional>

namespace parketon::cut {

struct CutRequest;

/** A deep-zoom pyramid instead of a flat cut (--layout other than flat). */
struct PyramidRequest {
    engine::PyramidLayout layout = engine::PyramidLayout::Dz;
    std::optional<engine::PyramidDepth> depth;  // --depth; the layout's default otherwise
    std::optional<int> tileSize;                // --tile N
    std::optional<int> overlap;                 // --overlap N
};

/** The options that choose a pyramid and its depth, for the parser's list. */
QCommandLineOption LayoutOption();
QCommandLineOption DepthOption();

/**
 * Whether `--layout` asks for a pyramid; a layout name that is none of flat, dz, google,
 * zoomify, iiif and iiif3 is bad usage.
 */
bool WantsPyramid(const QCommandLineParser& parser, const QCommandLineOption& layout);

/**
 * Fills request.pyramid from --layout, --depth, --tile and --overlap once the rest of the
 * request is parsed, and refuses the options a pyramid has no use for. --depth without a
 * pyramid is refused too.
 */
void ParsePyramidOptions(const QCommandLineParser& parser, const QCommandLineOption& layout,
                         const QCommandLineOption& depth, CutRequest& request);

}  // namespace parketon::cut

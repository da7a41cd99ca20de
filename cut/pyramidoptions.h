#pragma once

#include "engine/pyramid/pyramidplan.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRgb>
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
    bool centre = false;                        // --centre (google)
    std::optional<QRgb> background;             // --background (google); white otherwise
    std::optional<QString> iiifId;              // --id URL (iiif, iiif3)
};

/** The options that choose a pyramid and its depth, for the parser's list. */
QCommandLineOption LayoutOption();
QCommandLineOption DepthOption();
/** --centre and --id: google's centred picture and the IIIF service's address. */
QCommandLineOption CentreOption();
QCommandLineOption IdOption();

/**
 * Whether `--layout` asks for a pyramid; a layout name that is none of flat, dz, google,
 * zoomify, iiif and iiif3 is bad usage.
 */
bool WantsPyramid(const QCommandLineParser& parser, const QCommandLineOption& layout);

/**
 * Fills request.pyramid from --layout, --depth, --tile, --overlap, --centre, --background
 * and --id once the rest of the request is parsed, and refuses the options a pyramid (or its
 * layout) has no use for. --depth, --centre and --id without a pyramid are refused too.
 */
void ParsePyramidOptions(const QCommandLineParser& parser, const QCommandLineOption& layout,
                         const QCommandLineOption& depth, CutRequest& request);

}  // namespace parketon::cut

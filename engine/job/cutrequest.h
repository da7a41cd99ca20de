#pragma once

#include "engine/codecs/tileencoder.h"
#include "engine/plan/cutplan.h"
#include "engine/plan/pyramidplan.h"
#include "engine/plan/tilegrid.h"

#include <QRgb>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace parketon::engine {

/** Whether a cut turns the picture as its Exif orientation says, or takes it as stored. */
enum class OrientationMode { Apply, Stored };

/** The orientation modes' names, for --orientation. */
inline constexpr NameTable<OrientationMode, 2> kOrientationModeNames{
    {{OrientationMode::Apply, u"apply"}, {OrientationMode::Stored, u"stored"}}};

/** A deep-zoom pyramid instead of a flat cut. */
struct PyramidRequest {
    PyramidLayout layout = PyramidLayout::Dz;
    std::optional<PyramidDepth> depth;  // the layout's default otherwise
    std::optional<int> tileSize;
    std::optional<int> overlap;
    bool centre = false;               // google: the picture in the middle of its tiles
    std::optional<QRgb> background;    // google; white otherwise
    std::optional<QString> iiifId;     // iiif, iiif3: the service's address
    std::optional<QString> extension;  // the tiles' extension, without the dot, its case kept
};

/**
 * What a cut is asked to do, as the command line says it and checked as far as that can be
 * without the pictures: the batch, the grid, the tiles' names, format and padding, where they
 * go, the share of a cluster's run, and how much memory a picture may take. A job of the
 * engine (RunCutJob) does all the rest.
 */
struct CutRequest {
    QStringList pictures;          // in the order given; the list of pictureList comes after them
    QString pictureList;           // a file with one picture a line, "-" for standard input
    std::optional<TileSize> tile;  // 44 x 44 when neither this nor grid
    std::optional<TileGrid> grid;  // columns x rows, the tile size worked out
    Overlap overlap;
    std::optional<TileGrid> split;  // equal spans, no padding
    std::optional<int> skipBlank;   // blank tiles left out: the tolerance per channel
    QString outDir;                 // empty: a folder named after the picture
    QString nameTemplate;           // never empty after parsing
    TileFormat format = TileFormat::Bmp;
    EncoderSettings encoder;
    EdgeMode edge = EdgeMode::Pad;
    QRgb background = 0xff000000;
    int jobs = 1;
    QString manifest;
    bool dryRun = false;
    bool quiet = false;
    bool resume = false;
    bool keepGoing = false;
    int shardIndex = 0;  // cut only share shardIndex of shardCount
    int shardCount = 1;
    std::optional<std::uint64_t> memory;    // bytes a picture may take decoded whole
    std::optional<PyramidRequest> pyramid;  // a pyramid, not a grid
    // Unset: AppliesOrientation's default.
    std::optional<OrientationMode> orientation;
};

/**
 * Whether the request's pictures are cut as a viewer shows them (their Exif orientation
 * applied): as asked, else for pyramids (what a viewer shows), and as stored for flat cuts.
 */
inline bool AppliesOrientation(const CutRequest& request) {
    if (request.orientation) return *request.orientation == OrientationMode::Apply;
    return request.pyramid.has_value();
}

}  // namespace parketon::engine

#pragma once

#include "cli/command.h"
#include "cli/commandline.h"
#include "cli/commonoptions.h"
#include "core/errors.h"
#include "cut/pyramidoptions.h"
#include "engine/crew/bandcrew.h"
#include "engine/sources/picturesource.h"

#include <QRgb>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace parketon::cut {

using cli::NumberIn;
using cli::UsageError;

/** What the command line asks for, checked as far as it can be without the picture. */
struct CutRequest {
    QStringList pictures;  // in the order given; --from adds its list after them
    QString pictureList;   // --from: a file with one picture a line, "-" for standard input
    std::optional<engine::TileSize> tile;   // --tile; 44 x 44 when neither this nor grid
    std::optional<engine::TileGrid> grid;   // --grid
    engine::Overlap overlap;                // --overlap
    std::optional<engine::TileGrid> split;  // --split: equal spans, no padding
    std::optional<int> skipBlank;           // --skip-blank: the tolerance per channel
    QString outDir;                         // empty: a folder named after the picture
    QString nameTemplate;                   // never empty after parsing
    engine::TileFormat format = engine::TileFormat::Bmp;
    engine::EncoderSettings encoder;  // --compression, --quality, --lossless, --subsample
    engine::EdgeMode edge = engine::EdgeMode::Pad;
    QRgb background = 0xff000000;
    int jobs = 1;
    QString manifest;
    bool dryRun = false;
    bool quiet = false;
    bool resume = false;
    bool keepGoing = false;
    int shardIndex = 0;  // --shard I/N: cut only share I of N
    int shardCount = 1;
    std::optional<std::uint64_t> memory;    // --memory: bytes a picture may take decoded whole
    std::optional<PyramidRequest> pyramid;  // --layout dz, google, ...: a pyramid, not a grid
};

/**
 * parketon-cut's command line: every option declared once, in the sections of --help, with a
 * handle to each for the code that reads it.
 */
struct CutOptions {
    CutOptions();

    cli::CommandLine line;
    // Grid
    cli::Option tile, grid, overlap, split, edge, skipBlank;
    // Files and formats
    cli::Option out, name, manifest, format, subsample;
    // Pyramids (DeclarePyramidOptions)
    cli::Option layout, depth, centre, id, suffix;
    // Batches and clusters
    cli::Option from, keepGoing, shard, resume;
    // Memory and speed
    cli::Option jobs;
    // Other
    cli::Option dryRun;
    // --help, --version, --quiet, --background, --memory and the encoder settings.
    cli::CommonOptions common;
};

struct ParsedCommandLine {
    enum class Action { Cut, Help, Version };
    Action action = Action::Cut;
    QString text;  // the help or version text
    CutRequest request;
};

/**
 * What every cut takes from the request alike, flat or pyramid: how its tiles are encoded,
 * by how many threads, whether to resume, and how the picture is read (--background behind
 * transparent pixels, --memory's budget for a picture decoded whole).
 */
struct RequestSettings {
    engine::TileFormat format = engine::TileFormat::Bmp;
    engine::EncoderSettings encoder;
    int jobs = 1;
    bool resume = false;
    engine::SourceOptions source;

    /**
     * Copies the tile settings into a cut's own (engine::CutSettings, PyramidCutSettings),
     * and the background too where it has one (a flat cut pads and compares with it).
     */
    template <typename Settings>
    void applyTo(Settings& settings) const {
        settings.format = format;
        settings.encoder = encoder;
        settings.jobs = jobs;
        settings.resume = resume;
        if constexpr (requires { settings.background = source.background; }) {
            settings.background = source.background;
        }
    }
};

RequestSettings SettingsFromRequest(const CutRequest& request);

/**
 * Parses the arguments (the program name first), GNU style. Throws UsageError for anything
 * it cannot accept, and the window's conversion error (EConvertError) for a size that is not
 * a number, which is reported as bad usage too.
 */
ParsedCommandLine ParseCutArguments(const QStringList& arguments);

/** The folder a picture's tiles go to by default: beside it, named after it. */
QString DefaultOutDir(const QString& picture);

/**
 * The plan a request makes for a picture of that size: --split, or --tile/--grid with the
 * edge rule and the overlap. Throws UsageError when the overlap leaves no step or the split
 * has more columns (rows) than the picture has pixels.
 */
engine::CutPlan PlanForRequest(const CutRequest& request, int pictureWidth, int pictureHeight);

/** The tile size for a grid of columns x rows over a picture: ceiling division. */
engine::TileSize TileSizeForGrid(int pictureWidth, int pictureHeight, engine::TileGrid grid);

}  // namespace parketon::cut

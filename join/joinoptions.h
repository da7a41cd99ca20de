#pragma once

#include "cli/command.h"
#include "cli/commandline.h"
#include "cli/commonoptions.h"
#include "core/errors.h"
#include "engine/codecs/tileencoder.h"
#include "engine/plan/tilegrid.h"

#include <QRgb>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace parketon::join {

using cli::NumberIn;
using cli::UsageError;

/** What the command line asks for. */
struct JoinRequest {
    QStringList manifests;  // one or more (the shares of one cut); empty in folder mode
    QString folder;         // folder mode: the window's tiles, with tile and size below
    std::optional<engine::TileSize> tile;
    QSize size;
    QString tilesFolder;  // --tiles: where the manifests' files are, when moved
    QString archive;      // a zip or tar parketon-cut wrote (also the one entry of manifests)
    QString out;          // --out: the picture to write
    QString verify;       // --verify: the picture to compare with
    int tolerance = 0;
    engine::EncoderSettings encoder;  // --compression, --quality, --lossless: as the cutter's
    bool quiet = false;
    std::optional<std::uint64_t> memory;  // --memory: bytes the original may take decoded whole
    /** --background, folder mode: what the original's alpha is laid over (a manifest records
     *  its cut's own). */
    QRgb background = 0xff000000;
};

/**
 * parketon-join's command line: every option declared once, in the sections of --help, with a
 * handle to each for the code that reads it.
 */
struct JoinOptions {
    JoinOptions();

    cli::CommandLine line;
    // Rebuild or verify
    cli::Option out, verify, tolerance, tiles;
    // Folder mode
    cli::Option tile, size;
    // --help, --version, --quiet, --background, --memory and the encoder settings.
    cli::CommonOptions common;
};

struct ParsedJoinCommandLine {
    enum class Action { Join, Help, Version };
    Action action = Action::Join;
    QString text;  // the help or version text
    JoinRequest request;
};

/**
 * Parses the arguments (the program name first), GNU style; UsageError for anything it
 * cannot accept.
 */
ParsedJoinCommandLine ParseJoinArguments(const QStringList& arguments);

}  // namespace parketon::join

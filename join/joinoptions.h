#pragma once

#include "cli/command.h"
#include "cli/commandline.h"
#include "cli/commonoptions.h"
#include "core/errors.h"
#include "engine/codecs/tileencoder.h"
#include "engine/join/joinjob.h"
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
using engine::JoinRequest;

/**
 * parketon-join's command line: every option declared once, in the sections of --help, with a
 * handle to each for the code that reads it.
 */
struct JoinOptions {
    JoinOptions();

    cli::CommandLine line;
    // Rebuild or verify
    cli::Option out, verify, tolerance, tiles, layer;
    // Folder mode
    cli::Option tile, size;
    // WebDataset shards
    cli::Option mergeIndex;
    cli::Option mergeCoco;
    // --help, --version, --quiet, --background, --memory and the encoder settings.
    cli::CommonOptions common;
};

struct ParsedJoinCommandLine {
    enum class Action { Join, Help, Version, MergeIndex, MergeCoco };
    Action action = Action::Join;
    QString text;  // the help or version text; MergeIndex: the index to write
    JoinRequest request;
    QStringList indexes;  // MergeIndex: the indexes to merge, in order
};

/**
 * Parses the arguments (the program name first), GNU style; UsageError for anything it
 * cannot accept.
 */
ParsedJoinCommandLine ParseJoinArguments(const QStringList& arguments);

}  // namespace parketon::join

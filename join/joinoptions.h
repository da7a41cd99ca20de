#pragma once

#include "cli/command.h"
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

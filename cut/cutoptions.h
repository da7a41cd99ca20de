#pragma once

#include "cli/command.h"
#include "cut/pyramidoptions.h"
#include "engine/job/cutjob.h"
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
using engine::CutRequest;
using engine::DefaultOutDir;
using engine::PlanForRequest;
using engine::RequestSettings;
using engine::SettingsFromRequest;
using engine::TileSizeForGrid;

struct ParsedCommandLine {
    enum class Action { Cut, Help, Version };
    Action action = Action::Cut;
    QString text;  // the help or version text
    CutRequest request;
};

/**
 * Parses the arguments (the program name first), GNU style. Throws UsageError for anything
 * it cannot accept, and the window's conversion error (EConvertError) for a size that is not
 * a number, which is reported as bad usage too.
 */
ParsedCommandLine ParseCutArguments(const QStringList& arguments);

}  // namespace parketon::cut

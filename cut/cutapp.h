#pragma once

#include "cli/command.h"

#include <QStringList>

namespace parketon::cut {

/** Where the command writes; its stop flag ends the cut after the tiles in flight. */
using CutConsole = cli::Console;

/**
 * The whole of parketon-cut: parses `arguments` (the program name first), cuts, and returns
 * the exit status: 0 on success, 1 on a failure (its message on `err`), 2 on bad usage.
 */
int RunCutCommand(const QStringList& arguments, CutConsole console);

}  // namespace parketon::cut

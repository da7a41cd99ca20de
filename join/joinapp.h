#pragma once

#include "cli/command.h"

#include <QStringList>

namespace parketon::join {

/** Where the command writes; its stop flag stops the join after the current row of tiles. */
using JoinConsole = cli::Console;

/**
 * The whole of parketon-join: parses `arguments` (the program name first), joins or
 * verifies, and returns the exit status: 0 on success (verify: every pixel matches), 1 on a
 * failure or a difference (its message on `err`), 2 on bad usage.
 */
int RunJoinCommand(const QStringList& arguments, JoinConsole console);

}  // namespace parketon::join

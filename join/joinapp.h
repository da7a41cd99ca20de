#pragma once

#include <QStringList>
#include <QTextStream>

#include <atomic>

namespace parketon::join {

/** Where the command writes and whether it may draw a progress bar. */
struct JoinConsole {
    QTextStream& out;
    QTextStream& err;
    bool errIsTerminal = false;
    /** Set from a signal handler to stop after the current row of tiles. */
    const std::atomic<bool>* stop = nullptr;
};

/**
 * The whole of parketon-join: parses `arguments` (the program name first), joins or
 * verifies, and returns the exit status: 0 on success (verify: every pixel matches), 1 on a
 * failure or a difference (its message on `err`), 2 on bad usage.
 */
int RunJoinCommand(const QStringList& arguments, JoinConsole console);

}  // namespace parketon::join

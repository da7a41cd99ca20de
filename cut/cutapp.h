#pragma once

#include <QStringList>
#include <QTextStream>

#include <atomic>

namespace parketon::cut {

/** Where the command writes and whether it may draw a progress bar. */
struct CutConsole {
    QTextStream& out;
    QTextStream& err;
    bool errIsTerminal = false;
    /** Set from a signal handler to end the cut after the tiles in flight. */
    const std::atomic<bool>* stop = nullptr;
};

/**
 * The whole of parketon-cut: parses `arguments` (the program name first), cuts, and returns
 * the exit status: 0 on success, 1 on a failure (its message on `err`), 2 on bad usage.
 */
int RunCutCommand(const QStringList& arguments, CutConsole console);

}  // namespace parketon::cut

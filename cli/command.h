#pragma once

#include "core/errors.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <atomic>
#include <functional>

namespace parketon::cli {

/** Bad usage: the message goes to standard error and the program ends with status 2. */
using UsageError = parketon::UsageError;

/** A whole number from `least` to `most` given to --`option`; UsageError naming it if not. */
int NumberIn(const QString& option, const QString& text, int least, int most);

/** Where a command writes and whether it may draw a progress bar. */
struct Console {
    QTextStream& out;
    QTextStream& err;
    bool errIsTerminal = false;
    /** Set from a signal handler to ask the command to stop at its next safe point. */
    const std::atomic<bool>* stop = nullptr;
};

/** How a command reports the failures that end it. */
struct CommandReport {
    QString program;      // "parketon-cut": the start of every message
    QString interrupted;  // said after "<program>: " when stopped by a signal (EAbort)
    /** Whether a number the window's conversion refuses (EConvertError) is bad usage (2). */
    bool convertErrorIsUsage = false;
};

/**
 * Runs `command` and turns what it throws into the exit status and a message on `err`:
 * UsageError 2, with a pointer to --help; EAbort 1, on a line of its own; any other Error
 * and running out of memory 1, in the window's words. What `command` returns is the status.
 */
int RunCommand(const CommandReport& report, QTextStream& err, const std::function<int()>& command);

/**
 * While one is alive, the first SIGINT or SIGTERM sets the stop flag the command sees, so that
 * files being written are finished or removed first; while none is (reading, decoding,
 * planning: nothing half written to lose), the signal ends the program at once. Made around
 * the steps that write files and check Console::stop.
 */
class StopAtSafePoints {
public:
    StopAtSafePoints();
    ~StopAtSafePoints();
    StopAtSafePoints(const StopAtSafePoints&) = delete;
    StopAtSafePoints& operator=(const StopAtSafePoints&) = delete;
};

/**
 * The whole of a command-line tool's main(): a SIGINT or SIGTERM ends the program at once,
 * or, inside a StopAtSafePoints, the first one sets the stop flag the command sees (a second
 * one ends the program at once); then `run` gets the arguments and the standard streams.
 * Returns its status.
 */
int CommandMain(int argc, char* argv[], const QString& program,
                int (*run)(const QStringList& arguments, Console console));

}  // namespace parketon::cli

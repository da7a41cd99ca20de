#include "cli/command.h"

#include <QCoreApplication>

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>

namespace parketon::cli {

namespace {

std::atomic<bool> stopRequested{false};
// How many StopAtSafePoints are alive: while none is, nothing is being written that a
// signal could leave half done.
std::atomic<int> safePointScopes{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void RequestStop(int signal) {
    if (safePointScopes.load() > 0) {
        stopRequested.store(true);
        return;
    }
    // Nothing is being written (the picture is being decoded, the plan made): end at once,
    // as the signal's default action would. SA_RESETHAND has restored that action; the signal
    // is delivered again as soon as this handler returns.
    raise(signal);
}

}  // namespace

StopAtSafePoints::StopAtSafePoints() {
    safePointScopes.fetch_add(1);
}

StopAtSafePoints::~StopAtSafePoints() {
    safePointScopes.fetch_sub(1);
}

int NumberIn(const QString& option, const QString& text, int least, int most) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < least || n > most) {
        throw UsageError(QStringLiteral("--%1 wants a number from %2 to %3, not \"%4\"")
                             .arg(option)
                             .arg(least)
                             .arg(most)
                             .arg(text));
    }
    return n;
}

int RunCommand(const CommandReport& report, QTextStream& err, const std::function<int()>& command) {
    const QString& program = report.program;
    try {
        return command();
    } catch (const UsageError& error) {
        err << program << ": " << error.message() << '\n'
            << "Try '" << program << " --help' for more information.\n";
        err.flush();
        return 2;
    } catch (const EConvertError& error) {
        err << program << ": " << ErrorBoxText(error.message()) << '\n';
        err.flush();
        return report.convertErrorIsUsage ? 2 : 1;
    } catch (const EAbort&) {
        // A progress bar ends its own line; with none (--quiet, no terminal) the message is
        // all there is.
        err << program << ": " << report.interrupted << '\n';
        err.flush();
        return 1;
    } catch (const Error& error) {
        err << program << ": " << ErrorBoxText(error.toolMessage()) << '\n';
        err.flush();
        return 1;
    } catch (const std::bad_alloc&) {
        err << program << ": " << ErrorBoxText(SystemErrorText(ENOMEM)) << '\n';
        err.flush();
        return 1;
    }
}

int CommandMain(int argc, char* argv[], const QString& program,
                int (*run)(const QStringList& arguments, Console console)) {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write past a file-size limit must fail with "Stream write error", not kill the tool.
    signal(SIGXFSZ, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(program);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return run(QCoreApplication::arguments(),
               {out, err, isatty(STDERR_FILENO) == 1, &stopRequested});
}

}  // namespace parketon::cli

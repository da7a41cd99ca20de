// parketon-cut: Parketon's tile cutter from the command line.

#include "cut/cutapp.h"

#include <QCoreApplication>
#include <QTextStream>

#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void RequestStop(int) {
    stopRequested.store(true);
}

}  // namespace

int main(int argc, char* argv[]) {
    // The first Ctrl+C lets the tiles in flight finish (no temporary file is left); a second
    // one ends the program at once.
    struct sigaction action {};
    action.sa_handler = RequestStop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write past a file-size limit must fail with "Stream write error", not kill us.
    std::signal(SIGXFSZ, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parketon-cut"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    return parketon::cut::RunCutCommand(QCoreApplication::arguments(),
                                        {out, err, isatty(STDERR_FILENO) == 1, &stopRequested});
}

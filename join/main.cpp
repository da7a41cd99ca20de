// parketon-join: puts the tiles of a cut back together, or checks them against the picture.

#include "join/joinapp.h"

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
    // The first Ctrl+C stops after the current row of tiles (a rebuilt picture is only ever
    // named once complete); a second one ends the program at once.
    struct sigaction action {};
    action.sa_handler = RequestStop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parketon-join"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    return parketon::join::RunJoinCommand(QCoreApplication::arguments(),
                                          {out, err, isatty(STDERR_FILENO) == 1, &stopRequested});
}

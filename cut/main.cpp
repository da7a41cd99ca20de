// parketon-cut: Parketon's tile cutter from the command line.

#include "cli/command.h"
#include "cut/cutapp.h"

#include <csignal>

int main(int argc, char* argv[]) {
    // A write past a file-size limit must fail with "Stream write error", not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    // The first Ctrl+C lets the tiles in flight finish (no temporary file is left); a second
    // one ends the program at once.
    return parketon::cli::CommandMain(argc, argv, QStringLiteral("parketon-cut"),
                                      parketon::cut::RunCutCommand);
}

// parketon-cut: Parketon's tile cutter from the command line.

#include "cli/command.h"
#include "cut/cutapp.h"

int main(int argc, char* argv[]) {
    // The first Ctrl+C lets the tiles in flight finish (no temporary file is left); a second
    // one ends the program at once.
    return parketon::cli::CommandMain(argc, argv, QStringLiteral("parketon-cut"),
                                      parketon::cut::RunCutCommand);
}

// parketon-join: puts the tiles of a cut back together, or checks them against the picture.

#include "cli/command.h"
#include "join/joinapp.h"

int main(int argc, char* argv[]) {
    // The first Ctrl+C stops after the current row of tiles (a rebuilt picture is only ever
    // named once complete); a second one ends the program at once.
    return parketon::cli::CommandMain(argc, argv, QStringLiteral("parketon-join"),
                                      parketon::join::RunJoinCommand);
}

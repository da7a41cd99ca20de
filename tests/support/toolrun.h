#pragma once

#include "cli/command.h"
#include "cut/cutapp.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <utility>

namespace cuttest {

/** What a command-line tool run in this process gave: its status and what it wrote. */
struct ToolRun {
    int status = -1;
    QString out;
    QString err;
};

/** Runs `command` as the tool's main() would (`program` before `args`), no terminal. */
inline ToolRun RunTool(int (*command)(const QStringList&, parketon::cli::Console),
                       const QString& program, QStringList args) {
    args.prepend(program);
    ToolRun run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.status = command(args, {out, err, false, nullptr});
    return run;
}

/** parketon-cut with `args`. */
inline ToolRun Cut(QStringList args) {
    return RunTool(parketon::cut::RunCutCommand, QStringLiteral("parketon-cut"), std::move(args));
}

}  // namespace cuttest

#pragma once

#include "cli/command.h"
#include "cut/cutapp.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <sys/resource.h>

#include <csignal>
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

/**
 * Runs the program at `path` with `args` as a process of its own whose files may grow to
 * `bytes` at most, with SIGXFSZ at its default action as a shell leaves it: the status is -1
 * when a signal ended the process (or it did not end within 30 s).
 */
inline ToolRun RunWithFileSizeLimit(const QString& path, const QStringList& args, rlim_t bytes) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setChildProcessModifier([bytes] {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(path, args);
    ToolRun run;
    if (!process.waitForFinished(30000)) process.kill();
    process.waitForFinished();
    if (process.exitStatus() == QProcess::NormalExit) run.status = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

}  // namespace cuttest

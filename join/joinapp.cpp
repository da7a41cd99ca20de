#include "join/joinapp.h"

#include "cli/command.h"
#include "cli/progress.h"
#include "core/errors.h"
#include "engine/join/joinjob.h"
#include "engine/labels/cocomerge.h"
#include "engine/output/shardindex.h"
#include "join/joinoptions.h"

#include <memory>

namespace parketon::join {

namespace {

int Join(const JoinRequest& request, JoinConsole& console) {
    std::unique_ptr<cli::ProgressBar> bar;
    if (console.errIsTerminal && !request.quiet)
        bar = std::make_unique<cli::ProgressBar>(console.err);
    engine::JoinObserver observer;
    observer.stop = console.stop;
    observer.working = [] { return std::make_shared<cli::StopAtSafePoints>(); };
    observer.notChecked = [&](const QStringList& lines) {
        for (const QString& line : lines) console.err << "parketon-join: " << line << '\n';
        console.err.flush();
    };
    if (bar) {
        observer.progress = [&](std::int64_t done, std::int64_t total) {
            bar->update(done, total);
        };
    }
    const std::int64_t tiles = engine::RunJoinJob(request, observer);
    if (bar) {
        bar->finishWith(request.verify.isEmpty()
                            ? QStringLiteral("%1 tiles joined").arg(tiles)
                            : QStringLiteral("%1 tiles match the picture").arg(tiles));
    }
    return 0;
}

}  // namespace

int RunJoinCommand(const QStringList& arguments, JoinConsole console) {
    const cli::CommandReport report{QStringLiteral("parketon-join"), QStringLiteral("interrupted")};
    return cli::RunCommand(report, console.err, [&] {
        const ParsedJoinCommandLine parsed = ParseJoinArguments(arguments);
        if (parsed.action == ParsedJoinCommandLine::Action::MergeCoco) {
            engine::MergeCocoFiles(parsed.text, parsed.indexes);
            return 0;
        }
        if (parsed.action == ParsedJoinCommandLine::Action::MergeIndex) {
            engine::MergeShardIndexes(parsed.text, parsed.indexes);
            return 0;
        }
        if (parsed.action != ParsedJoinCommandLine::Action::Join) {
            console.out << parsed.text;
            console.out.flush();
            return 0;
        }
        return Join(parsed.request, console);
    });
}

}  // namespace parketon::join

/*
 * Carries out parketon-join: the arguments are parsed into a request, the tiles are found from an
 * archive, manifests or a folder, and then they are either compared with a picture or joined into
 * one. Parsing and work both run inside cli::RunCommand, so that errors thrown by either reach the
 * same place. Progress and the stop flag are handed down to the engine call that does the work.
 */
#include "join/joinapp.h"

#include "cli/command.h"
#include "cli/progress.h"
#include "core/errors.h"
#include "engine/join/joiner.h"
#include "engine/sources/picturesource.h"
#include "join/joinoptions.h"

#include <QFileInfo>

#include <memory>

namespace parketon::join {

namespace {

int Join(const JoinRequest& request, JoinConsole& console) {
    // The archive is tested first because the parser also lists it in request.manifests. The tile
    // size can be dereferenced because the parser sets a folder only together with one.
    const engine::TileSet tiles =
        !request.archive.isEmpty() ? engine::TilesFromArchive(request.archive)
        : request.folder.isEmpty()
            ? engine::TilesFromManifests(request.manifests, request.tilesFolder)
            : engine::TilesFromFolder(request.folder, *request.tile, request.size);

    std::unique_ptr<cli::ProgressBar> bar;
    if (console.errIsTerminal && !request.quiet)
        bar = std::make_unique<cli::ProgressBar>(console.err);
    engine::ProgressFn progress;
    // Without a bar, progress stays an empty function. The lambda refers to the local bar, which
    // outlives both engine calls.
    if (bar) progress = [&](std::int64_t done, std::int64_t total) { bar->update(done, total); };

    if (!request.verify.isEmpty()) {
        // PNG, JPEG and TIFF originals are read band by band, like the cutter reads them.
        // Alpha laid over the background the cut used, 16 bits rounded, unless the tiles
        // keep them.
        engine::SourceOptions sources;
        if (request.memory) sources.budget = engine::MemoryBudget(*request.memory);
        // A plain folder records no background, so the option's value is used; otherwise the tiles
        // bring the one they were cut with.
        sources.background = request.folder.isEmpty() ? tiles.background : request.background;
        sources.keep = engine::KeptByTiles(tiles);
        const std::unique_ptr<engine::BandSource> picture =
            engine::OpenPictureBands(request.verify, sources);
        {
            // The inner block ends this object's life as soon as the comparison is over, before
            // the folders are searched.
            const cli::StopAtSafePoints reading;  // the picture is decoded; the tiles are read
            engine::VerifyTiles(tiles, *picture, request.tolerance, progress, console.stop);
        }
        // Every listed tile holds the picture; the folders must hold nothing more of theirs.
        if (request.folder.isEmpty()) {
            // A plain folder has no list to hold its files against, so it skips this check.
            if (const QStringList extra = engine::UnlistedTileFiles(tiles); !extra.isEmpty()) {
                throw engine::ETileMismatch(
                    QStringLiteral("Tile file \"%1\" is in the tiles' folder, but no manifest "
                                   "lists it")
                        .arg(QFileInfo(extra.front()).absoluteFilePath()));
            }
        }
        // Success is announced only after the check for extra files, which can still fail the run.
        if (bar)
            bar->finishWith(QStringLiteral("%1 tiles match the picture").arg(tiles.plan.parts()));
        return 0;
    }
    const cli::StopAtSafePoints writing;
    engine::JoinTiles(tiles, request.out, request.tolerance, progress, console.stop,
                      request.encoder);
    if (bar) bar->finishWith(QStringLiteral("%1 tiles joined").arg(tiles.plan.parts()));
    return 0;
}

}  // namespace

int RunJoinCommand(const QStringList& arguments, JoinConsole console) {
    const cli::CommandReport report{QStringLiteral("parketon-join"), QStringLiteral("interrupted")};
    return cli::RunCommand(report, console.err, [&] {
        const ParsedJoinCommandLine parsed = ParseJoinArguments(arguments);
        if (parsed.action != ParsedJoinCommandLine::Action::Join) {
            console.out << parsed.text;
            console.out.flush();
            return 0;
        }
        return Join(parsed.request, console);
    });
}

}  // namespace parketon::join

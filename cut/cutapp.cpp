#include "cut/cutapp.h"

#include "cli/command.h"
#include "cli/progress.h"
#include "core/errors.h"
#include "cut/cutoptions.h"
#include "cut/pyramidapp.h"
#include "engine/crew/bandcrew.h"
#include "engine/job/batch.h"
#include "engine/manifest/manifest.h"
#include "engine/output/bmpbytes.h"
#include "engine/output/outputfolder.h"
#include "engine/output/tileoutput.h"
#include "engine/sources/bmpbands.h"
#include "engine/sources/picturesource.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

namespace parketon::cut {

namespace {

// A picture that could not be cut, for the summary of a --keep-going run.
struct Failure {
    qsizetype order = 0;  // the picture's place in the batch
    QString picture;
    QString message;
};

// The pictures named on the command line, then those of the --from list.
QStringList BatchPictures(const CutRequest& request) {
    QStringList pictures = request.pictures;
    if (request.pictureList.isEmpty()) return pictures;
    QFile list;
    errno = 0;
    const bool open = request.pictureList == u"-"
                          ? list.open(stdin, QIODevice::ReadOnly)
                          : (list.setFileName(request.pictureList), list.open(QIODevice::ReadOnly));
    if (!open || QFileInfo(request.pictureList).isDir()) {
        throw FileOpenError(request.pictureList, errno != 0 ? errno : EISDIR);
    }
    int lineNumber = 0;
    for (QByteArray line : list.readAll().split('\n')) {
        ++lineNumber;
        if (line.endsWith('\r')) line.chop(1);
        // No file name holds a zero byte, and opening one would use the name up to it.
        if (line.contains('\0')) {
            throw UsageError(QStringLiteral("%1, line %2: a file name cannot hold a zero byte")
                                 .arg(request.pictureList)
                                 .arg(lineNumber));
        }
        // A line of white space only is as empty as an empty one; other lines are names as
        // they stand, spaces included.
        if (!line.trimmed().isEmpty()) pictures.append(QFile::decodeName(line));
    }
    if (pictures.isEmpty()) throw UsageError(QStringLiteral("no picture given"));
    return pictures;
}

// What can be known about a manifest's path before cutting: it is no folder, and its folder
// exists or can be made (no file stands where a folder of its path should be).
void CheckManifestPath(const QString& manifest) {
    const QFileInfo info(manifest);
    if (info.isDir()) throw FileCreateError(manifest, EISDIR);
    QString folder = info.absolutePath();
    while (!QFileInfo::exists(folder) && QFileInfo(folder).absolutePath() != folder) {
        folder = QFileInfo(folder).absolutePath();
    }
    if (!QFileInfo(folder).isDir()) throw FileCreateError(manifest, ENOTDIR);
}

// What can be known about --out before any pixel is read: a file does not stand where its
// folder should be, and an archive's name is not a folder's.
void CheckOutputPath(const QString& out) {
    if (!engine::ArchiveKindOf(out)) {
        engine::CheckOutputFolder(out);
        return;
    }
    if (QFileInfo(out).isDir()) throw FileCreateError(out, EISDIR);
    engine::CheckOutputFolder(QFileInfo(out).absolutePath());
}

// One picture's plan and where its files go, from its size alone.
engine::BatchPicture PlanPicture(const CutRequest& request, const QString& picture) {
    const RequestSettings common = SettingsFromRequest(request);
    const QSize size = engine::PictureSize(picture, common.source);
    if (size.isEmpty()) {
        // The window shows such a file as an empty picture; here there is nothing to cut.
        throw Error(QStringLiteral("\"%1\" is an empty picture (%2 x %3 pixels): there is "
                                   "nothing to cut")
                        .arg(QFileInfo(picture).absoluteFilePath())
                        .arg(std::max(size.width(), 0))
                        .arg(std::max(size.height(), 0)));
    }
    engine::BatchPicture item;
    item.picture = picture;
    item.plan = PlanForRequest(request, size.width(), size.height());
    engine::CutSettings& settings = item.settings;
    settings.outDir = request.outDir.isEmpty() ? DefaultOutDir(picture)
                                               : engine::FillPictureFields(request.outDir, picture,
                                                                           engine::FieldUse::Path);
    settings.nameTemplate =
        engine::FillPictureFields(request.nameTemplate, picture, engine::FieldUse::NameTemplate);
    common.applyTo(settings);
    settings.skipBlank = request.skipBlank;
    CheckOutputPath(settings.outDir);
    if (!request.manifest.isEmpty()) {
        item.manifest =
            engine::FillPictureFields(request.manifest, picture, engine::FieldUse::Path);
        CheckManifestPath(item.manifest);
    }
    const engine::NameTemplate names(settings.nameTemplate);
    const engine::CutPlan& plan = item.plan;
    if (const auto clash = names.collision({plan.columns, plan.rows, plan.stepX(), plan.stepY()})) {
        throw UsageError(*clash);
    }
    return item;
}

void PrintPlan(QTextStream& out, const engine::BatchPicture& item,
               const engine::PictureRows* share) {
    const engine::CutPlan& plan = item.plan;
    const engine::TileInfo last =
        engine::PlanTile(plan, std::max(plan.columns - 1, 0), std::max(plan.rows - 1, 0));
    out << "picture: " << plan.pictureWidth << " x " << plan.pictureHeight << '\n'
        << "tile: " << plan.tile.width << " x " << plan.tile.height << '\n';
    if (plan.split) out << "split: equal spans, widths and heights differ by at most 1\n";
    if (plan.overlap != engine::Overlap{}) {
        out << "overlap: " << plan.overlap.x << " x " << plan.overlap.y << '\n';
    }
    out << "columns: " << plan.columns << '\n'
        << "rows: " << plan.rows << '\n'
        << "parts: " << plan.parts() << '\n';
    if (plan.parts() > 0) {
        out << "last tile: " << last.width << " x " << last.height << '\n';
    } else {
        out << "last tile: none\n";
    }
    if (item.settings.format == engine::TileFormat::Bmp) {
        // A share writes the tiles of its own rows only.
        std::uint64_t bytes = plan.parts() > 0 ? engine::BmpTotalBytes(plan) : 0;
        if (share != nullptr) bytes = engine::BmpRowsBytes(plan, share->firstRow, share->endRow);
        out << "bytes: " << static_cast<qulonglong>(bytes)
            << (item.settings.skipBlank ? " at most (blank tiles are left out)\n" : "\n");
    } else {
        out << "bytes: unknown until encoded (" << engine::TileFormatExtension(item.settings.format)
            << ")\n";
    }
    out << "output: " << QFileInfo(item.settings.outDir).absoluteFilePath() << '/' << '\n';
    if (share != nullptr) {
        // Rows are named as numbered, first to last; endRow is past the last.
        out << "share: ";
        if (share->endRow - share->firstRow == 1) {
            out << "row " << share->firstRow;
        } else if (share->endRow > share->firstRow) {
            out << "rows " << share->firstRow << " to " << share->endRow - 1;
        } else {
            out << "no rows";
        }
        out << " (" << engine::TilesOf(*share, plan) << " tiles)\n";
    }
}

// Cuts a picture into one archive file: the tiles, then the manifest as the archive's last
// entry (always, so that the archive says what it holds), and --manifest's file as well when
// asked for. The archive gets its name only once all of it is written.
engine::CutResult CutIntoArchive(const engine::BatchPicture& item, engine::CutSettings settings,
                                 engine::BandSource& source, const engine::ProgressFn& progress,
                                 const std::atomic<bool>* stop) {
    engine::MakeOutputFolder(QFileInfo(settings.outDir).absolutePath());
    engine::ArchiveOutput output(settings.outDir);
    settings.output = &output;
    const engine::CutResult result = engine::CutTiles(source, item.plan, settings, progress, stop);
    const auto [firstRow, endRow] = engine::RowsToCut(item.plan, settings);
    const QByteArray manifest =
        engine::ManifestJson(item.picture, item.plan, settings, result.blankTiles);
    output.write(static_cast<std::uint64_t>(endRow - firstRow) *
                     static_cast<std::uint64_t>(std::max(item.plan.columns, 0)),
                 engine::kArchiveManifestName,
                 std::span(reinterpret_cast<const std::uint8_t*>(manifest.constData()),
                           static_cast<std::size_t>(manifest.size())));
    if (!item.manifest.isEmpty()) {
        engine::WriteManifest(item.manifest, item.picture, item.plan, settings, result.blankTiles);
    }
    output.commit();
    return result;
}

// How the picture of `item` is read: in bands of its tiles' height, which the memory budget
// counts.
engine::SourceOptions SourcesFor(const engine::BatchPicture& item,
                                 const engine::SourceOptions& sources) {
    engine::SourceOptions options = sources;
    options.bandRows = std::max(item.plan.tile.height, 1);
    return options;
}

// Cuts one part of the share: its rows of one picture, and its manifest.
engine::CutResult CutPart(const engine::BatchPicture& item, const engine::PictureRows& rows,
                          const engine::SourceOptions& sources, const engine::ProgressFn& progress,
                          const std::atomic<bool>* stop) {
    engine::CutSettings settings = item.settings;
    settings.firstRow = rows.firstRow;
    settings.endRow = rows.endRow;
    if (!item.manifest.isEmpty()) engine::MakeOutputFolder(QFileInfo(item.manifest).absolutePath());
    if (rows.firstRow == rows.endRow && item.plan.parts() > 0) {
        // A share without rows of this picture (more shares than rows): only its manifest,
        // with no tiles, so that every share's manifest exists.
        if (!item.manifest.isEmpty()) {
            const cli::StopAtSafePoints writing;
            engine::WriteManifest(item.manifest, item.picture, item.plan, settings);
        }
        return {};
    }
    const std::unique_ptr<engine::BandSource> source =
        engine::OpenPictureBands(item.picture, SourcesFor(item, sources));
    if (source->width() != item.plan.pictureWidth || source->height() != item.plan.pictureHeight) {
        throw Error(QStringLiteral("\"%1\" is %2 x %3 pixels, not %4 x %5 as its header said")
                        .arg(QFileInfo(item.picture).absoluteFilePath())
                        .arg(source->width())
                        .arg(source->height())
                        .arg(item.plan.pictureWidth)
                        .arg(item.plan.pictureHeight));
    }
    if (engine::ArchiveKindOf(settings.outDir)) {
        const cli::StopAtSafePoints writing;
        return CutIntoArchive(item, settings, *source, progress, stop);
    }
    engine::MakeOutputFolder(settings.outDir);
    // Until here a signal ends the run at once (a picture decoded whole can take long, and
    // nothing is written yet); from here on it lets the tiles in flight finish.
    const cli::StopAtSafePoints writing;
    const engine::CutResult result = engine::CutTiles(*source, item.plan, settings, progress, stop);
    if (!item.manifest.isEmpty()) {
        engine::WriteManifest(item.manifest, item.picture, item.plan, settings, result.blankTiles);
    }
    return result;
}

// The summary of a --keep-going run; the exit status.
int ReportFailures(std::vector<Failure> failures, qsizetype pictures, QTextStream& err) {
    if (failures.empty()) return 0;
    // Found while planning or while cutting, they are listed in the order of the batch.
    std::stable_sort(failures.begin(), failures.end(),
                     [](const Failure& a, const Failure& b) { return a.order < b.order; });
    err << "parketon-cut: " << failures.size() << " of " << pictures
        << (pictures == 1 ? " picture" : " pictures") << " failed:\n";
    for (const Failure& failure : failures) {
        err << "  " << failure.picture << ": " << failure.message << '\n';
    }
    err.flush();
    return 1;
}

// Every picture of the batch, planned from its size alone, before anything is written.
struct PlannedBatch {
    QStringList pictures;                     // as given, in order
    std::vector<engine::BatchPicture> items;  // those that could be planned
    std::vector<qsizetype> itemOrder;         // by item: its picture's place in the batch
    std::vector<engine::CutPlan> plans;       // by item
    std::vector<Failure> failures;            // pictures that could not be planned
};

// Reads the batch and plans every picture; under --keep-going a picture that cannot be
// planned is a failure of the summary, otherwise the run ends with it.
PlannedBatch PlanBatch(const CutRequest& request) {
    PlannedBatch batch;
    batch.pictures = BatchPictures(request);
    for (qsizetype k = 0; k < batch.pictures.size(); ++k) {
        const QString& picture = batch.pictures[k];
        try {
            batch.items.push_back(PlanPicture(request, picture));
            batch.itemOrder.push_back(k);
        } catch (const UsageError&) {
            throw;
        } catch (const Error& error) {
            if (!request.keepGoing) throw;
            batch.failures.push_back({k, picture, ErrorBoxText(error.toolMessage())});
        }
    }
    for (const engine::BatchPicture& item : batch.items) batch.plans.push_back(item.plan);
    return batch;
}

// No two pictures write one file, and no tile or manifest replaces a picture of the batch.
void CheckCollisions(const PlannedBatch& batch) {
    if (const auto clash = engine::BatchCollision(batch.items)) throw UsageError(*clash);
    if (const auto clash = engine::InputCollision(batch.items, batch.pictures)) {
        throw UsageError(*clash);
    }
}

// The rows this run cuts: all of them, or those of its share.
std::vector<engine::PictureRows> ShareToCut(const CutRequest& request, const PlannedBatch& batch) {
    std::vector<engine::PictureRows> share =
        engine::ShareOfBatch(batch.plans, request.shardIndex, request.shardCount);
    if (share.empty() && !request.manifest.isEmpty()) {
        // A share without rows still writes a manifest (with no tiles) for the picture its
        // line falls in, so that the manifests of every share of a cut can be listed.
        if (const auto home =
                engine::EmptyShareHome(batch.plans, request.shardIndex, request.shardCount)) {
            share.push_back({*home, 0, 0});
        }
    }
    return share;
}

// --dry-run: what the share would write, picture by picture, and what a picture decoded whole
// takes; a picture the run would refuse for memory is refused here the same way (under
// --keep-going, a failure of the summary).
void PrintShare(const CutRequest& request, PlannedBatch& batch,
                const std::vector<engine::PictureRows>& share, QTextStream& out) {
    const bool sharded = request.shardCount > 1;
    if (sharded) {
        std::int64_t shareTiles = 0;
        std::int64_t allTiles = 0;
        for (const engine::PictureRows& part : share)
            shareTiles += engine::TilesOf(part, batch.plans[part.picture]);
        for (const engine::CutPlan& plan : batch.plans) allTiles += plan.parts();
        out << "share " << request.shardIndex << " of " << request.shardCount << ": " << shareTiles
            << " of " << allTiles << " tiles\n";
    }
    bool first = !sharded;
    const engine::SourceOptions sources = SettingsFromRequest(request).source;
    for (const engine::PictureRows& part : share) {
        const engine::BatchPicture& item = batch.items[part.picture];
        std::optional<engine::MemoryNeed> need;
        if (part.firstRow < part.endRow) {
            try {
                need = engine::PictureMemory(item.picture, SourcesFor(item, sources));
            } catch (const EAbort&) {
                throw;
            } catch (const Error& error) {
                if (!request.keepGoing) throw;
                batch.failures.push_back(
                    {batch.itemOrder[part.picture], item.picture, ErrorBoxText(error.message())});
                continue;
            }
        }
        if (batch.pictures.size() > 1 || sharded) {
            out << (first ? "" : "\n") << "file: " << item.picture << '\n';
        }
        first = false;
        PrintPlan(out, item, sharded ? &part : nullptr);
        if (need && need->whole) {
            out << "memory: decoded whole, needs " << engine::MegabytesUp(need->bytes) << " MB\n";
        }
    }
    out.flush();
}

// Cuts the share, picture by picture, with one progress bar over all of it; under
// --keep-going a picture that fails joins batch.failures and the next one is cut.
void CutShare(const CutRequest& request, PlannedBatch& batch,
              const std::vector<engine::PictureRows>& share, CutConsole& console) {
    std::int64_t total = 0;
    for (const engine::PictureRows& part : share)
        total += engine::TilesOf(part, batch.items[part.picture].plan);
    std::unique_ptr<cli::ProgressBar> bar;
    if (console.errIsTerminal && !request.quiet)
        bar = std::make_unique<cli::ProgressBar>(console.err);
    engine::CutResult sum;
    std::int64_t done = 0;
    std::int64_t picturesDone = 0;
    for (const engine::PictureRows& part : share) {
        const engine::BatchPicture& item = batch.items[part.picture];
        const qsizetype order = batch.itemOrder[part.picture];
        engine::ProgressFn progress;
        if (bar) {
            bar->setPictures(picturesDone, static_cast<std::int64_t>(share.size()));
            progress = [&](std::int64_t tiles, std::int64_t) { bar->update(done + tiles, total); };
        }
        try {
            const engine::CutResult result =
                CutPart(item, part, SettingsFromRequest(request).source, progress, console.stop);
            sum.written += result.written;
            sum.skipped += result.skipped;
            sum.blank += result.blank;
        } catch (const EAbort&) {
            throw;
        } catch (const Error& error) {
            if (!request.keepGoing) throw;
            batch.failures.push_back({order, item.picture, ErrorBoxText(error.toolMessage())});
        } catch (const std::bad_alloc&) {
            if (!request.keepGoing) throw;
            batch.failures.push_back({order, item.picture, ErrorBoxText(SystemErrorText(ENOMEM))});
        }
        done += engine::TilesOf(part, item.plan);
        ++picturesDone;
    }
    if (bar) {
        bar->setPictures(picturesDone, static_cast<std::int64_t>(share.size()));
        bar->finish(sum.written, sum.skipped, sum.blank);
    }
}

// Read the batch, plan every picture, check what they would write against each other and
// against the inputs, then cut this run's share (or print it).
int Cut(const CutRequest& request, CutConsole& console) {
    if (request.pyramid) return CutPyramidRequest(request, console);
    PlannedBatch batch = PlanBatch(request);
    CheckCollisions(batch);
    const std::vector<engine::PictureRows> share = ShareToCut(request, batch);
    if (request.dryRun) {
        PrintShare(request, batch, share, console.out);
    } else {
        CutShare(request, batch, share, console);
    }
    return ReportFailures(batch.failures, batch.pictures.size(), console.err);
}

// What is left when a signal stops the cut. Tiles in a folder are each whole; an archive
// gets its name only once complete, so the one being written is not there at all (those of
// the batch's earlier pictures are).
QString InterruptedMessage(const CutRequest& request) {
    if (!engine::ArchiveKindOf(request.outDir)) {
        return QStringLiteral("interrupted; the tiles written so far are complete");
    }
    if (request.pictures.size() == 1 && request.pictureList.isEmpty()) {
        return QStringLiteral("interrupted; the archive was not made");
    }
    return QStringLiteral(
        "interrupted; the archive being written was not made (those finished "
        "before it are complete)");
}

}  // namespace

int RunCutCommand(const QStringList& arguments, CutConsole console) {
    // A size that is not a number is bad usage, reported in the window's words.
    cli::CommandReport report{QStringLiteral("parketon-cut"),
                              QStringLiteral("interrupted; the tiles written so far are complete"),
                              true};
    return cli::RunCommand(report, console.err, [&] {
        const ParsedCommandLine parsed = ParseCutArguments(arguments);
        if (parsed.action != ParsedCommandLine::Action::Cut) {
            console.out << parsed.text;
            console.out.flush();
            return 0;
        }
        // RunCommand reads the report when the stop comes, so that it can say what is true of
        // the output asked for.
        report.interrupted = InterruptedMessage(parsed.request);
        return Cut(parsed.request, console);
    });
}

}  // namespace parketon::cut

#include "cut/cutapp.h"

#include "cli/command.h"
#include "cli/progress.h"
#include "core/errors.h"
#include "cut/cutoptions.h"
#include "engine/manifest/batch.h"
#include "engine/manifest/manifest.h"
#include "engine/output/tileoutput.h"
#include "engine/schedule/bandcrew.h"
#include "engine/sources/bmpbands.h"
#include "engine/sources/picturesource.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace parketon::cut {

namespace {

// A picture that could not be cut, for the summary of a --keep-going run.
struct Failure {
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
        if (!line.isEmpty()) pictures.append(QFile::decodeName(line));
    }
    if (pictures.isEmpty()) throw UsageError(QStringLiteral("no picture given"));
    return pictures;
}

// One picture's plan and where its files go, from its size alone.
engine::BatchPicture PlanPicture(const CutRequest& request, const QString& picture) {
    const QSize size = engine::PictureSize(picture);
    engine::BatchPicture item;
    item.picture = picture;
    item.plan = PlanForRequest(request, size.width(), size.height());
    engine::CutSettings& settings = item.settings;
    settings.outDir = request.outDir.isEmpty() ? DefaultOutDir(picture)
                                               : engine::FillPictureFields(request.outDir, picture,
                                                                           engine::FieldUse::Path);
    settings.nameTemplate =
        engine::FillPictureFields(request.nameTemplate, picture, engine::FieldUse::NameTemplate);
    settings.format = request.format;
    settings.encoder = request.encoder;
    settings.background = request.background;
    settings.jobs = request.jobs;
    settings.resume = request.resume;
    settings.skipBlank = request.skipBlank;
    if (!request.manifest.isEmpty()) {
        item.manifest =
            engine::FillPictureFields(request.manifest, picture, engine::FieldUse::Path);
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
        out << "bytes: "
            << static_cast<qulonglong>(plan.parts() > 0 ? engine::BmpTotalBytes(plan) : 0)
            << (item.settings.skipBlank ? " at most (blank tiles are left out)\n" : "\n");
    } else {
        out << "bytes: unknown until encoded (" << engine::TileFormatExtension(item.settings.format)
            << ")\n";
    }
    out << "output: " << QFileInfo(item.settings.outDir).absoluteFilePath() << '/' << '\n';
    if (share != nullptr) {
        out << "share: rows " << share->firstRow << " to " << share->endRow << " ("
            << engine::TilesOf(*share, plan) << " tiles)\n";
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

// Cuts one part of the share: its rows of one picture, and its manifest.
engine::CutResult CutPart(const engine::BatchPicture& item, const engine::PictureRows& rows,
                          const engine::ProgressFn& progress, const std::atomic<bool>* stop) {
    const std::unique_ptr<engine::BandSource> source = engine::OpenPictureBands(item.picture);
    if (source->width() != item.plan.pictureWidth || source->height() != item.plan.pictureHeight) {
        throw Error(QStringLiteral("\"%1\" is %2 x %3 pixels, not %4 x %5 as its header said")
                        .arg(QFileInfo(item.picture).absoluteFilePath())
                        .arg(source->width())
                        .arg(source->height())
                        .arg(item.plan.pictureWidth)
                        .arg(item.plan.pictureHeight));
    }
    engine::CutSettings settings = item.settings;
    settings.firstRow = rows.firstRow;
    settings.endRow = rows.endRow;
    if (engine::ArchiveKindOf(settings.outDir)) {
        return CutIntoArchive(item, settings, *source, progress, stop);
    }
    engine::MakeOutputFolder(settings.outDir);
    const engine::CutResult result = engine::CutTiles(*source, item.plan, settings, progress, stop);
    if (!item.manifest.isEmpty()) {
        engine::WriteManifest(item.manifest, item.picture, item.plan, settings, result.blankTiles);
    }
    return result;
}

// The summary of a --keep-going run; the exit status.
int ReportFailures(const std::vector<Failure>& failures, qsizetype pictures, QTextStream& err) {
    if (failures.empty()) return 0;
    err << "parketon-cut: " << failures.size() << " of " << pictures
        << (pictures == 1 ? " picture" : " pictures") << " failed:\n";
    for (const Failure& failure : failures) {
        err << "  " << failure.picture << ": " << failure.message << '\n';
    }
    err.flush();
    return 1;
}

int Cut(const CutRequest& request, CutConsole& console) {
    const QStringList pictures = BatchPictures(request);
    const bool sharded = request.shardCount > 1;
    const bool batch = pictures.size() > 1;
    std::vector<Failure> failures;

    // Every picture is planned, and the batch checked, before anything is written.
    std::vector<engine::BatchPicture> items;
    for (const QString& picture : pictures) {
        try {
            items.push_back(PlanPicture(request, picture));
        } catch (const UsageError&) {
            throw;
        } catch (const Error& error) {
            if (!request.keepGoing) throw;
            failures.push_back({picture, ErrorBoxText(error.message())});
        }
    }
    if (const auto clash = engine::BatchCollision(items)) throw UsageError(*clash);

    std::vector<engine::CutPlan> plans;
    for (const engine::BatchPicture& item : items) plans.push_back(item.plan);
    const std::vector<engine::PictureRows> share =
        engine::ShareOfBatch(plans, request.shardIndex, request.shardCount);

    if (request.dryRun) {
        QTextStream& out = console.out;
        if (sharded) {
            std::int64_t shareTiles = 0;
            std::int64_t allTiles = 0;
            for (const engine::PictureRows& part : share)
                shareTiles += engine::TilesOf(part, plans[part.picture]);
            for (const engine::CutPlan& plan : plans) allTiles += plan.parts();
            out << "share " << request.shardIndex << " of " << request.shardCount << ": "
                << shareTiles << " of " << allTiles << " tiles\n";
        }
        bool first = !sharded;
        for (const engine::PictureRows& part : share) {
            const engine::BatchPicture& item = items[part.picture];
            if (batch || sharded) out << (first ? "" : "\n") << "file: " << item.picture << '\n';
            first = false;
            PrintPlan(out, item, sharded ? &part : nullptr);
        }
        out.flush();
        return ReportFailures(failures, pictures.size(), console.err);
    }

    std::int64_t total = 0;
    for (const engine::PictureRows& part : share)
        total += engine::TilesOf(part, items[part.picture].plan);
    std::unique_ptr<cli::ProgressBar> bar;
    if (console.errIsTerminal && !request.quiet)
        bar = std::make_unique<cli::ProgressBar>(console.err);
    engine::CutResult sum;
    std::int64_t done = 0;
    std::int64_t picturesDone = 0;
    for (const engine::PictureRows& part : share) {
        const engine::BatchPicture& item = items[part.picture];
        engine::ProgressFn progress;
        if (bar) {
            bar->setPictures(picturesDone, static_cast<std::int64_t>(share.size()));
            progress = [&](std::int64_t tiles, std::int64_t) { bar->update(done + tiles, total); };
        }
        try {
            const engine::CutResult result = CutPart(item, part, progress, console.stop);
            sum.written += result.written;
            sum.skipped += result.skipped;
            sum.blank += result.blank;
        } catch (const EAbort&) {
            throw;
        } catch (const Error& error) {
            if (!request.keepGoing) throw;
            failures.push_back({item.picture, ErrorBoxText(error.message())});
        } catch (const std::bad_alloc&) {
            if (!request.keepGoing) throw;
            failures.push_back({item.picture, ErrorBoxText(SystemErrorText(ENOMEM))});
        }
        done += engine::TilesOf(part, item.plan);
        ++picturesDone;
    }
    if (bar) {
        bar->setPictures(picturesDone, static_cast<std::int64_t>(share.size()));
        bar->finish(sum.written, sum.skipped, sum.blank);
    }
    return ReportFailures(failures, pictures.size(), console.err);
}

}  // namespace

int RunCutCommand(const QStringList& arguments, CutConsole console) {
    // A size that is not a number is bad usage, reported in the window's words.
    const cli::CommandReport report{QStringLiteral("parketon-cut"),
                                    QStringLiteral("interrupted; the tiles written so far are "
                                                   "complete"),
                                    true};
    return cli::RunCommand(report, console.err, [&] {
        const ParsedCommandLine parsed = ParseCutArguments(arguments);
        if (parsed.action != ParsedCommandLine::Action::Cut) {
            console.out << parsed.text;
            console.out.flush();
            return 0;
        }
        return Cut(parsed.request, console);
    });
}

}  // namespace parketon::cut

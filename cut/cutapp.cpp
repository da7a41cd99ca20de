#include "cut/cutapp.h"

#include "cli/command.h"
#include "cli/progress.h"
#include "core/errors.h"
#include "cut/cutoptions.h"
#include "cut/pyramidapp.h"
#include "engine/job/cutjob.h"
#include "engine/output/archivesink.h"

#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace parketon::cut {

namespace {

// A slide's level and what else the slide holds: its associated images are listed, not cut.
void PrintLevel(QTextStream& out, const engine::ManifestLevel& level) {
    const auto number = [](double value) { return QString::number(value, 'g', 6); };
    out << "slide: " << level.vendor << ", " << level.levelZeroWidth << " x "
        << level.levelZeroHeight << " at level 0\n"
        << "slide level: " << level.level;
    if (level.reduce > 1) out << ", reduced " << level.reduce << " times";
    out << " (downsample " << number(level.downsample);
    if (level.mppX) out << ", " << number(*level.mppX) << " mpp";
    if (level.magnification) out << ", " << number(*level.magnification) << "x";
    out << ")\n";
    for (const engine::ManifestLevel::Associated& image : level.associated) {
        out << "associated image: " << image.name << ", " << image.width << " x " << image.height
            << " (not cut)\n";
    }
}

void PrintPicture(QTextStream& out, const engine::PictureFacts& facts, bool skipBlank,
                  engine::TileFormat format, bool sharded) {
    const engine::CutPlan& plan = facts.plan;
    if (facts.level) PrintLevel(out, *facts.level);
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
        out << "last tile: " << facts.lastTile.width << " x " << facts.lastTile.height << '\n';
    } else {
        out << "last tile: none\n";
    }
    if (facts.bmpBytes) {
        out << "bytes: " << static_cast<qulonglong>(*facts.bmpBytes)
            << (skipBlank ? " at most (blank tiles are left out)\n" : "\n");
    } else {
        out << "bytes: unknown until encoded (" << engine::TileFormatExtension(format) << ")\n";
    }
    out << "output: " << QFileInfo(facts.outDir).absoluteFilePath() << '/' << '\n';
    if (sharded) {
        // Rows are named as numbered, first to last; endRow is past the last.
        const engine::PictureRows& share = facts.rows;
        out << "share: ";
        if (share.endRow - share.firstRow == 1) {
            out << "row " << share.firstRow;
        } else if (share.endRow > share.firstRow) {
            out << "rows " << share.firstRow << " to " << share.endRow - 1;
        } else {
            out << "no rows";
        }
        out << " (" << facts.tiles << " tiles)\n";
    }
    if (facts.memory && facts.memory->whole) {
        out << "memory: decoded whole, needs " << engine::MegabytesUp(facts.memory->bytes)
            << " MB\n";
    }
}

// --dry-run: what the share would write, picture by picture, and what a picture decoded whole
// takes.
void PrintFacts(const CutRequest& request, const engine::CutFacts& facts, QTextStream& out) {
    if (facts.pyramid) {
        if (facts.pyramid->level) PrintLevel(out, *facts.pyramid->level);
        PrintPyramid(out, *facts.pyramid, request);
        out.flush();
        return;
    }
    const bool sharded = request.shardCount > 1;
    if (sharded) {
        out << "share " << request.shardIndex << " of " << request.shardCount << ": "
            << facts.shareTiles << " of " << facts.allTiles << " tiles\n";
    }
    bool first = !sharded;
    for (const engine::PictureFacts& picture : facts.share) {
        if (facts.pictures > 1 || sharded) {
            out << (first ? "" : "\n") << "file: " << picture.picture << '\n';
        }
        first = false;
        PrintPicture(out, picture, request.skipBlank.has_value(), request.format, sharded);
    }
    out.flush();
}

// The summary of a --keep-going run; the exit status.
int ReportFailures(const std::vector<engine::CutFailure>& failures, qsizetype pictures,
                   QTextStream& err) {
    if (failures.empty()) return 0;
    err << "parketon-cut: " << failures.size() << " of " << pictures
        << (pictures == 1 ? " picture" : " pictures") << " failed:\n";
    for (const engine::CutFailure& failure : failures) {
        err << "  " << failure.picture << ": " << failure.message << '\n';
    }
    err.flush();
    return 1;
}

// Runs the cut with one progress bar over all of it.
int Cut(const CutRequest& request, CutConsole& console) {
    if (request.dryRun) {
        const engine::CutFacts facts = engine::DescribeCutJob(request);
        PrintFacts(request, facts, console.out);
        return ReportFailures(facts.failures, facts.pictures, console.err);
    }
    std::unique_ptr<cli::ProgressBar> bar;
    if (console.errIsTerminal && !request.quiet)
        bar = std::make_unique<cli::ProgressBar>(console.err);
    engine::CutObserver observer;
    observer.stop = console.stop;
    observer.writing = [] { return std::make_shared<cli::StopAtSafePoints>(); };
    observer.warning = [&](const QString& line) {
        console.err << "parketon-cut: " << line << '\n';
        console.err.flush();
    };
    if (bar) {
        observer.progress = [&](std::int64_t done, std::int64_t total) {
            bar->update(done, total);
        };
        if (!request.pyramid) {
            observer.pictures = [&](std::int64_t done, std::int64_t pictures) {
                bar->setPictures(done, pictures);
            };
        }
    }
    const engine::CutJobResult result = engine::RunCutJob(request, observer);
    if (bar) bar->finish(result.written, result.skipped, result.blank);
    return ReportFailures(result.failures, result.pictures, console.err);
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

#include "cut/cutapp.h"

#include "cli/progress.h"
#include "core/errors.h"
#include "cut/cutoptions.h"
#include "cutengine/bandsource.h"
#include "cutengine/cutter.h"
#include "cutengine/manifest.h"
#include "cutengine/picturesource.h"

#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace parketon::cut {

namespace {

int Cut(const CutRequest& request, CutConsole& console) {
    const std::unique_ptr<BandSource> source = OpenPictureBands(request.picture);
    const CutPlan plan = PlanForRequest(request, source->width(), source->height());
    const tiling::TileSize tile = plan.tile;
    const NameTemplate names(request.nameTemplate);
    if (const auto clash = names.collision({plan.columns, plan.rows, plan.stepX(), plan.stepY()})) {
        throw UsageError(*clash);
    }

    CutSettings settings;
    settings.outDir = request.outDir.isEmpty() ? DefaultOutDir(request.picture) : request.outDir;
    settings.nameTemplate = request.nameTemplate;
    settings.format = request.format;
    settings.background = request.background;
    settings.jobs = request.jobs;
    settings.resume = request.resume;
    settings.skipBlank = request.skipBlank;

    if (request.dryRun) {
        const TileInfo last =
            PlanTile(plan, std::max(plan.columns - 1, 0), std::max(plan.rows - 1, 0));
        QTextStream& out = console.out;
        out << "picture: " << plan.pictureWidth << " x " << plan.pictureHeight << '\n'
            << "tile: " << tile.Width << " x " << tile.Height << '\n';
        if (plan.split) out << "split: equal spans, widths and heights differ by at most 1\n";
        if (plan.overlap != Overlap{}) {
            out << "overlap: " << plan.overlap.x << " x " << plan.overlap.y << '\n';
        }
        out
            << "columns: " << plan.columns << '\n'
            << "rows: " << plan.rows << '\n'
            << "parts: " << plan.parts() << '\n';
        if (plan.parts() > 0) {
            out << "last tile: " << last.width << " x " << last.height << '\n';
        } else {
            out << "last tile: none\n";
        }
        if (settings.format == TileFormat::Bmp) {
            out << "bytes: " << static_cast<qulonglong>(plan.parts() > 0 ? BmpTotalBytes(plan) : 0)
                << '\n';
        } else {
            out << "bytes: unknown until encoded (" << ExtensionOf(settings.format) << ")\n";
        }
        out << "output: " << QFileInfo(settings.outDir).absoluteFilePath() << '/' << '\n';
        out.flush();
        return 0;
    }

    MakeOutputFolder(settings.outDir);
    std::unique_ptr<cli::ProgressBar> bar;
    if (console.errIsTerminal && !request.quiet) bar = std::make_unique<cli::ProgressBar>(console.err);
    ProgressFn progress;
    if (bar) progress = [&](std::int64_t done, std::int64_t total) { bar->update(done, total); };
    const CutResult result = CutTiles(*source, plan, settings, progress, console.stop);
    if (bar) bar->finish(result.written, result.skipped, result.blank);
    if (!request.manifest.isEmpty())
        WriteManifest(request.manifest, request.picture, plan, settings, result.blankTiles);
    return 0;
}

}  // namespace

int RunCutCommand(const QStringList& arguments, CutConsole console) {
    const QString program = QStringLiteral("parketon-cut");
    try {
        const ParsedCommandLine parsed = ParseCutArguments(arguments);
        if (parsed.action != ParsedCommandLine::Action::Cut) {
            console.out << parsed.text;
            console.out.flush();
            return 0;
        }
        return Cut(parsed.request, console);
    } catch (const UsageError& error) {
        console.err << program << ": " << error.message() << '\n'
                    << "Try '" << program << " --help' for more information.\n";
        console.err.flush();
        return 2;
    } catch (const EConvertError& error) {
        // A size that is not a number is bad usage, reported in the window's words.
        console.err << program << ": " << ErrorBoxText(error.message()) << '\n';
        console.err.flush();
        return 2;
    } catch (const EAbort&) {
        console.err << '\n' << program << ": interrupted; the tiles written so far are complete\n";
        console.err.flush();
        return 1;
    } catch (const Error& error) {
        console.err << program << ": " << ErrorBoxText(error.message()) << '\n';
        console.err.flush();
        return 1;
    } catch (const std::bad_alloc&) {
        console.err << program << ": " << ErrorBoxText(SystemErrorText(ENOMEM)) << '\n';
        console.err.flush();
        return 1;
    }
}

}  // namespace parketon::cut

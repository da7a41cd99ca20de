#include "cut/pyramidapp.h"

#include "cli/command.h"
#include "cli/progress.h"
#include "core/errors.h"
#include "engine/crew/pyramidcrew.h"
#include "engine/output/outputfolder.h"
#include "engine/plan/pyramidwork.h"
#include "engine/sources/bandsource.h"
#include "engine/sources/picturesource.h"

#include <QFileInfo>

#include <cerrno>

#include <memory>
#include <optional>

namespace parketon::cut {

namespace {

// The tiles' file extension: the format's, except that Deep Zoom's JPEG tiles end in .jpeg,
// as vips dzsave names them.
QString PyramidExtension(engine::PyramidLayout layout, engine::TileFormat format) {
    if (layout == engine::PyramidLayout::Dz && format == engine::TileFormat::Jpg)
        return QStringLiteral("jpeg");
    return engine::TileFormatExtension(format);
}

void PrintPyramid(QTextStream& out, const engine::PyramidPlan& plan, const QString& folder,
                  const engine::PyramidWork& work, const CutRequest& request, bool archive) {
    out << "picture: " << plan.pictureWidth() << " x " << plan.pictureHeight() << '\n'
        << "layout: " << NameFor(engine::kPyramidLayoutNames, plan.layout()) << '\n'
        << "tile: " << plan.tileSize() << " x " << plan.tileSize() << '\n'
        << "overlap: " << plan.overlap() << '\n'
        << "depth: " << NameFor(engine::kPyramidDepthNames, plan.depth()) << '\n'
        << "levels: " << plan.levelCount() << '\n';
    for (int level = 0; level < plan.levelCount(); ++level) {
        const engine::PyramidLevel& size = plan.level(level);
        out << "  level " << level << ": " << size.width << " x " << size.height << ", "
            << size.columns << " x " << size.rows << " tiles\n";
    }
    const std::int64_t tiles = engine::PyramidWorkTiles(plan, work);
    if (request.shardCount > 1) {
        out << "share " << request.shardIndex << " of " << request.shardCount << ": " << tiles
            << " of " << plan.tileCount() << " tiles"
            << (work.textFiles ? ", and the metadata files\n" : "\n");
    } else {
        out << "tiles: " << tiles << '\n';
    }
    out << "format: " << plan.extension() << '\n' << "output: ";
    if (archive) {
        out << QFileInfo(request.outDir).absoluteFilePath() << '\n';
    } else {
        out << QFileInfo(folder).absoluteFilePath() << '/' << plan.baseName() << '\n';
    }
}

}  // namespace

int CutPyramidRequest(const CutRequest& request, CutConsole& console) {
    const PyramidRequest& asked = *request.pyramid;
    const QString picture = request.pictures.constFirst();
    // --out BASE names the pyramid as vips dzsave's output argument does; without it the
    // pyramid goes beside the picture, named after it.
    const QString base = request.outDir.isEmpty() ? QFileInfo(picture).path() + u'/' +
                                                        QFileInfo(picture).completeBaseName()
                                                  : request.outDir;
    const QFileInfo baseInfo(base);
    if (baseInfo.fileName().isEmpty()) {
        throw UsageError(QStringLiteral("--out names the pyramid, not a folder: \"%1\"").arg(base));
    }
    // --out NAME.zip (or .tar): the pyramid named NAME, in one archive whose top folder is NAME,
    // as vips dzsave writes a zip.
    const bool archive = engine::ArchiveKindOf(base).has_value();
    const QString baseName = archive ? engine::ArchiveTopFolder(base) : baseInfo.fileName();
    if (baseName.isEmpty()) {
        throw UsageError(QStringLiteral("--out names the archive \"%1\" without a name before "
                                        "its ending")
                             .arg(base));
    }
    engine::PyramidOptions options;
    options.layout = asked.layout;
    options.tileSize = asked.tileSize;
    options.overlap = asked.overlap;
    options.depth = asked.depth;
    options.extension = asked.extension.value_or(PyramidExtension(asked.layout, request.format));
    options.baseName = baseName;
    options.centre = asked.centre;
    if (asked.background) {
        options.background = {static_cast<std::uint8_t>(qBlue(*asked.background)),
                              static_cast<std::uint8_t>(qGreen(*asked.background)),
                              static_cast<std::uint8_t>(qRed(*asked.background)),
                              static_cast<std::uint8_t>(qAlpha(*asked.background))};
    }
    if (asked.iiifId) options.iiifId = *asked.iiifId;
    const QString folder = baseInfo.path();

    // A file where a folder of the output should be is found before any pixel is read.
    if (archive && baseInfo.isDir()) throw FileCreateError(base, EISDIR);
    engine::CheckOutputFolder(folder);

    const RequestSettings common = SettingsFromRequest(request);
    const QSize size = engine::PictureSize(picture, common.source);
    std::unique_ptr<engine::PyramidPlan> plan;
    try {
        plan = std::make_unique<engine::PyramidPlan>(size.width(), size.height(), options);
    } catch (const EAbort&) {
        throw;
    } catch (const Error& error) {
        throw UsageError(error.message());
    }
    if (!archive) {
        const QString firstTile =
            plan->tilePath(0, plan->level(0).firstColumn, plan->level(0).firstRow);
        engine::CheckOutputFolder(folder + u'/' + QFileInfo(firstTile).path());
    }
    const engine::PyramidShares split = engine::SharePyramid(*plan, request.shardCount);
    const engine::PyramidWork work = engine::ShareWork(*plan, split, request.shardIndex);

    // The builder reads the picture in bands of 16 rows.
    engine::SourceOptions sources = common.source;
    sources.bandRows = 16;
    if (request.dryRun) {
        // Refused for memory here as the run would refuse it.
        const std::optional<engine::MemoryNeed> need = engine::PictureMemory(picture, sources);
        PrintPyramid(console.out, *plan, folder, work, request, archive);
        if (need && need->whole) {
            console.out << "memory: decoded whole, needs " << engine::MegabytesUp(need->bytes)
                        << " MB\n";
        }
        console.out.flush();
        return 0;
    }

    const std::unique_ptr<engine::BandSource> source = engine::OpenPictureBands(picture, sources);
    if (source->width() != plan->pictureWidth() || source->height() != plan->pictureHeight()) {
        throw Error(QStringLiteral("\"%1\" is %2 x %3 pixels, not %4 x %5 as its header said")
                        .arg(QFileInfo(picture).absoluteFilePath())
                        .arg(source->width())
                        .arg(source->height())
                        .arg(plan->pictureWidth())
                        .arg(plan->pictureHeight()));
    }
    engine::MakeOutputFolder(folder);
    engine::PyramidCutSettings settings;
    common.applyTo(settings);
    settings.resumeFolder = folder;

    std::unique_ptr<cli::ProgressBar> bar;
    if (console.errIsTerminal && !request.quiet)
        bar = std::make_unique<cli::ProgressBar>(console.err);
    engine::PyramidProgressFn progress;
    if (bar) progress = [&](std::int64_t done, std::int64_t total) { bar->update(done, total); };
    // From here a signal lets the tiles in flight finish (each file is whole or absent, an
    // archive removed) instead of ending the run at once.
    const cli::StopAtSafePoints writing;
    std::unique_ptr<engine::PyramidOutput> output;
    if (archive) {
        // Deep Zoom's BASE.dzi and BASE_files lie in the archive's top folder BASE; the other
        // layouts' folder BASE is that top folder.
        output = std::make_unique<engine::ArchivePyramidOutput>(
            base, asked.layout == engine::PyramidLayout::Dz ? QString() : baseName + u'/');
    } else {
        output = std::make_unique<engine::FolderPyramidOutput>(folder);
    }
    const engine::PyramidCutResult result =
        engine::CutPyramid(*source, *plan, work, settings, *output, progress, console.stop);
    output->commit();
    if (bar) bar->finish(result.written, result.skipped);
    return 0;
}

}  // namespace parketon::cut

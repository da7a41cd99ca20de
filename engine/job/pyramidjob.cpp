#include "engine/job/pyramidjob.h"

#include "core/errors.h"
#include "engine/crew/pyramidcut.h"
#include "engine/job/colourplan.h"
#include "engine/output/archivesink.h"
#include "engine/output/foldersink.h"
#include "engine/output/outputfolder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <memory>

namespace parketon::engine {

namespace {

// The tiles' file extension: the format's, except that Deep Zoom's JPEG tiles end in .jpeg,
// as vips dzsave names them.
QString PyramidExtension(PyramidLayout layout, TileFormat format) {
    if (layout == PyramidLayout::Dz && format == TileFormat::Jpg) return QStringLiteral("jpeg");
    return TileFormatExtension(format);
}

// Everything a pyramid run knows before it reads a pixel.
struct PlannedPyramid {
    QString base;    // --out as given: the pyramid's name, or its archive
    QString folder;  // where the pyramid (or its archive) goes
    QString baseName;
    bool archive = false;
    PictureHeader header;
    std::shared_ptr<const PyramidPlan> plan;
    PyramidWork work;
    RequestSettings common;
    SourceOptions sources;  // common's, in the builder's bands
    PictureColour colour;   // what becomes of the picture's colour profile
};

PlannedPyramid PlanPyramid(const CutRequest& request) {
    const PyramidRequest& asked = *request.pyramid;
    const QString picture = request.pictures.constFirst();
    PlannedPyramid planned;
    // --out BASE names the pyramid as vips dzsave's output argument does; without it the
    // pyramid goes beside the picture, named after it.
    planned.base = request.outDir.isEmpty()
                       ? QFileInfo(picture).path() + u'/' + QFileInfo(picture).completeBaseName()
                       : request.outDir;
    const QFileInfo baseInfo(planned.base);
    if (baseInfo.fileName().isEmpty()) {
        throw UsageError(
            QStringLiteral("--out names the pyramid, not a folder: \"%1\"").arg(planned.base));
    }
    // --out NAME.zip (or .tar): the pyramid named NAME, in one archive whose top folder is NAME,
    // as vips dzsave writes a zip.
    planned.archive = ArchiveKindOf(planned.base).has_value();
    planned.baseName = planned.archive ? ArchiveTopFolder(planned.base) : baseInfo.fileName();
    if (planned.baseName.isEmpty()) {
        throw UsageError(QStringLiteral("--out names the archive \"%1\" without a name before "
                                        "its ending")
                             .arg(planned.base));
    }
    PyramidOptions options;
    options.layout = asked.layout;
    options.tileSize = asked.tileSize;
    options.overlap = asked.overlap;
    options.depth = asked.depth;
    options.extension = asked.extension.value_or(PyramidExtension(asked.layout, request.format));
    options.baseName = planned.baseName;
    options.centre = asked.centre;
    if (asked.background) {
        options.background = {static_cast<std::uint8_t>(qBlue(*asked.background)),
                              static_cast<std::uint8_t>(qGreen(*asked.background)),
                              static_cast<std::uint8_t>(qRed(*asked.background)),
                              static_cast<std::uint8_t>(qAlpha(*asked.background))};
    }
    if (asked.iiifId) options.iiifId = *asked.iiifId;
    planned.folder = baseInfo.path();

    // A file where a folder of the output should be is found before any pixel is read.
    if (planned.archive && baseInfo.isDir()) throw FileCreateError(planned.base, EISDIR);
    CheckOutputFolder(planned.folder);

    // The builder reads the picture in bands of 16 rows.
    planned.common = SettingsFromRequest(request);
    planned.sources = planned.common.source;
    planned.sources.bandRows = 16;
    planned.header = ReadPictureHeader(picture, planned.sources);
    planned.colour = ColourForPicture(ColourOf(request), planned.header);
    try {
        planned.plan =
            std::make_shared<PyramidPlan>(planned.header.width, planned.header.height, options);
    } catch (const EAbort&) {
        throw;
    } catch (const Error& error) {
        throw UsageError(error.message());
    }
    const PyramidPlan& plan = *planned.plan;
    if (!planned.archive) {
        const QString firstTile =
            plan.tilePath(0, plan.level(0).firstColumn, plan.level(0).firstRow);
        CheckOutputFolder(planned.folder + u'/' + QFileInfo(firstTile).path());
    }
    const PyramidShares split = SharePyramid(plan, request.shardCount);
    planned.work = ShareWork(plan, split, request.shardIndex);
    return planned;
}

}  // namespace

PyramidFacts DescribePyramidJob(const CutRequest& request) {
    const PlannedPyramid planned = PlanPyramid(request);
    PyramidFacts facts;
    facts.plan = planned.plan;
    facts.work = planned.work;
    facts.tiles = PyramidWorkTiles(*planned.plan, planned.work);
    facts.output = planned.archive ? QFileInfo(request.outDir).absoluteFilePath()
                                   : QFileInfo(planned.folder).absoluteFilePath() + u'/' +
                                         planned.plan->baseName();
    // Refused for memory here as the run would refuse it.
    facts.memory = PictureMemory(request.pictures.constFirst(), planned.header, planned.sources);
    return facts;
}

CutJobResult RunPyramidJob(const CutRequest& request, const CutObserver& observer) {
    const PlannedPyramid planned = PlanPyramid(request);
    const QString picture = request.pictures.constFirst();
    const std::unique_ptr<BandSource> source =
        OpenPictureBands(picture, planned.sources, planned.header);
    MakeOutputFolder(planned.folder);
    const RequestSettings& common = planned.common;
    PyramidCutSettings settings;
    settings.format = common.format;
    settings.encoder = common.encoder;
    settings.jobs = common.jobs;
    settings.resume = common.resume;
    settings.encoder.profile = planned.colour.embed;

    // From here a signal lets the tiles in flight finish (each file is whole or absent, an
    // archive removed) instead of ending the run at once.
    const std::shared_ptr<void> writing = observer.writing ? observer.writing() : nullptr;
    std::unique_ptr<TileSink> sink;
    if (planned.archive) {
        // Deep Zoom's BASE.dzi and BASE_files lie in the archive's top folder BASE; the other
        // layouts' folder BASE is that top folder.
        sink = std::make_unique<ArchiveSink>(
            planned.base,
            request.pyramid->layout == PyramidLayout::Dz ? QString() : planned.baseName + u'/');
    } else {
        sink = std::make_unique<FolderSink>(planned.folder, settings.format);
    }
    const PyramidCutResult cut = CutPyramid(*source, *planned.plan, planned.work, settings, *sink,
                                            observer.progress, observer.stop);
    if (!planned.colour.keep.isEmpty() && planned.work.textFiles) {
        // --colour keep: the profile once, in the folder of the tiles' levels.
        const PyramidPlan& plan = *planned.plan;
        const QString firstTile =
            plan.tilePath(0, plan.level(0).firstColumn, plan.level(0).firstRow);
        const QByteArray path = QFile::encodeName(firstTile.section(u'/', 0, 0) + u'/' +
                                                  QLatin1String(kProfileFileName));
        sink->putFile(
            path.toStdString(),
            std::span(reinterpret_cast<const std::uint8_t*>(planned.colour.keep.constData()),
                      static_cast<std::size_t>(planned.colour.keep.size())));
    }
    sink->commit();
    CutJobResult result;
    result.pictures = 1;
    result.written = cut.written;
    result.skipped = cut.skipped;
    return result;
}

}  // namespace parketon::engine

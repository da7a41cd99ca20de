#include "engine/job/cutjob.h"

#include "core/errors.h"
#include "engine/codecs/bmp.h"
#include "engine/job/batchcoco.h"
#include "engine/job/labelcut.h"
#include "engine/job/pyramidjob.h"
#include "engine/job/shardcut.h"
#include "engine/job/tissuecut.h"
#include "engine/labels/geometry.h"
#include "engine/labels/labelindex.h"
#include "engine/labels/labelwriters.h"
#include "engine/manifest/manifest.h"
#include "engine/output/archivesink.h"
#include "engine/output/bmpbytes.h"
#include "engine/output/foldersink.h"
#include "engine/output/outputfolder.h"
#include "engine/output/shardsink.h"
#include "engine/sources/picturelevels.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

namespace parketon::engine {

RequestSettings SettingsFromRequest(const CutRequest& request) {
    RequestSettings settings;
    settings.format = request.format;
    settings.encoder = request.encoder;
    settings.jobs = request.jobs;
    settings.resume = request.resume;
    settings.source.background = request.background;
    // Flat tiles keep what their format can hold, and so do PNG pyramids; the others are built
    // from 8-bit samples, with alpha when their format holds it. Grey pictures stay grey for
    // the formats made from grey rows, and for PNG pyramids, whose levels are grey too.
    settings.source.keep = MostKept(request.format, request.encoder);
    settings.source.keepGrey = GreyKept(request.format, request.encoder);
    if (request.pyramid && request.format != TileFormat::Png) {
        settings.source.keep =
            HasAlpha(settings.source.keep) ? PixelLayout::Bgra8 : PixelLayout::Bgr8;
        settings.source.keepGrey = false;
    }
    if (request.memory) settings.source.budget = MemoryBudget(*request.memory);
    settings.source.toSrgb = ColourOf(request) == ColourChoice::Srgb;
    settings.source.applyOrientation = AppliesOrientation(request);
    settings.source.level = request.level;
    return settings;
}

QString DefaultOutDir(const QString& picture) {
    const QFileInfo info(picture);
    QString name = info.completeBaseName();
    if (name.isEmpty() || name == info.fileName())
        name = info.fileName() + QStringLiteral("-tiles");
    return info.absolutePath() + u'/' + name;
}

TileSize TileSizeForGrid(int pictureWidth, int pictureHeight, TileGrid grid) {
    return {std::max(1, CeilDiv(pictureWidth, grid.Columns)),
            std::max(1, CeilDiv(pictureHeight, grid.Rows))};
}

namespace {

// The largest tile of a plan must fit its file format, and the memory form every tile takes
// on its way (a BMP image, 4 GB at most): refused while planning, not when the first tile
// fails to be made.
void CheckTileFitsFormat(const CutPlan& plan, TileFormat format) {
    int width = 0;
    int height = 0;
    for (int c = 0; c < plan.columns; ++c) width = std::max(width, PlanTile(plan, c, 0).width);
    for (int r = 0; r < plan.rows; ++r) height = std::max(height, PlanTile(plan, 0, r).height);
    if (plan.parts() <= 0) return;
    QString reason;
    if (!BmpSizeFits(width, height)) {
        reason = format == TileFormat::Bmp
                     ? QStringLiteral("a BMP file holds at most 4 GB")
                     : QStringLiteral("a tile is made as a 24-bit image of at most 4 GB");
    } else if (format == TileFormat::Jpg && std::max(width, height) > kMostJpegSide) {
        reason =
            QStringLiteral("a JPEG tile is at most %1 pixels wide and high").arg(kMostJpegSide);
    } else if (format == TileFormat::Webp && std::max(width, height) > kMostWebpSide) {
        reason =
            QStringLiteral("a WebP tile is at most %1 pixels wide and high").arg(kMostWebpSide);
    }
    if (!reason.isEmpty()) {
        throw UsageError(
            QStringLiteral("%1 x %2 tiles are too large: %3").arg(width).arg(height).arg(reason));
    }
}

}  // namespace

CutPlan PlanForRequest(const CutRequest& request, int pictureWidth, int pictureHeight) {
    if (request.split) {
        if (request.split->Columns > pictureWidth || request.split->Rows > pictureHeight) {
            throw UsageError(QStringLiteral("--split %1x%2: the picture is only %3 x %4 pixels")
                                 .arg(request.split->Columns)
                                 .arg(request.split->Rows)
                                 .arg(pictureWidth)
                                 .arg(pictureHeight));
        }
        return MakeSplitPlan(pictureWidth, pictureHeight, *request.split);
    }
    TileSize tile = request.tile.value_or(TileSize{44, 44});
    if (request.grid) tile = TileSizeForGrid(pictureWidth, pictureHeight, *request.grid);
    const Overlap overlap =
        request.overlapRatio ? OverlapFor(*request.overlapRatio, tile) : request.overlap;
    if (overlap.x >= tile.width || overlap.y >= tile.height) {
        throw UsageError(QStringLiteral("--overlap %1x%2 leaves no step between %3x%4 tiles: "
                                        "the overlap must be smaller than the tile")
                             .arg(overlap.x)
                             .arg(overlap.y)
                             .arg(tile.width)
                             .arg(tile.height));
    }
    const CutPlan plan = MakePlan(pictureWidth, pictureHeight, tile, request.edge, overlap);
    if (request.grid &&
        (plan.columns != request.grid->Columns || plan.rows != request.grid->Rows)) {
        // Whole tiles of the rounded-up size can cover the picture in fewer columns or rows
        // than asked (and the edge rule or an overlap can change the count): say what would
        // come out rather than deliver another grid.
        QString hint;
        if (!request.split && request.grid->Columns <= pictureWidth &&
            request.grid->Rows <= pictureHeight && overlap == Overlap{}) {
            hint = QStringLiteral("; --split %1x%2 gives exactly that many, of equal size")
                       .arg(request.grid->Columns)
                       .arg(request.grid->Rows);
        }
        throw UsageError(
            QStringLiteral("--grid %1x%2: a %3 x %4 picture in %5 x %6 tiles gives %7 x "
                           "%8 tiles%9")
                .arg(request.grid->Columns)
                .arg(request.grid->Rows)
                .arg(pictureWidth)
                .arg(pictureHeight)
                .arg(tile.width)
                .arg(tile.height)
                .arg(plan.columns)
                .arg(plan.rows)
                .arg(hint));
    }
    CheckTileFitsFormat(plan, request.format);
    return plan;
}

namespace {

// The picture-level fields of a cut's manifest, with no tiles yet.
Manifest ManifestOf(const QString& picture, const CutPlan& plan, const CutSettings& settings) {
    Manifest manifest;
    manifest.picture = picture;
    manifest.folder = settings.outDir;
    manifest.plan = plan;
    manifest.background = settings.background;
    manifest.format = settings.format;
    manifest.nameTemplate = settings.nameTemplate;
    manifest.skipBlank = settings.skipBlank;
    for (const MaskLayer& mask : settings.masks)
        manifest.masks.push_back(
            {mask.name, mask.header.path, mask.padding, mask.scale.factorX, mask.scale.factorY});
    return manifest;
}

}  // namespace

Manifest PlannedManifest(const QString& picture, const CutPlan& plan, const CutSettings& settings,
                         const std::vector<bool>& blankTiles) {
    Manifest manifest = ManifestOf(picture, plan, settings);
    const NameTemplate names(settings.nameTemplate);
    const auto [firstRow, endRow] = RowsToCut(plan, settings);
    for (int c = 0; c < plan.columns; ++c) {
        for (int r = firstRow; r < endRow; ++r) {
            const TileInfo t = PlanTile(plan, c, r);
            const auto at = static_cast<std::size_t>(t.index);
            manifest.tiles.push_back({names.render({t.col, t.row, t.x, t.y, t.index}), t,
                                      at < blankTiles.size() && blankTiles[at]});
        }
    }
    return manifest;
}

namespace {

// The pictures named on the command line, then those of the list.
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

// What can be known about the output before any pixel is read: a file does not stand where
// its folder should be, and an archive's name is not a folder's.
void CheckOutputPath(const QString& out) {
    if (!ArchiveKindOf(out)) {
        CheckOutputFolder(out);
        return;
    }
    if (QFileInfo(out).isDir()) throw FileCreateError(out, EISDIR);
    CheckOutputFolder(QFileInfo(out).absolutePath());
}

// The masks are read in bands beside the picture: both within the memory budget.
void CheckMaskMemory(const BatchPicture& item, const SourceOptions& sources) {
    const int bandRows = std::max(item.plan.tile.height, 1);
    SourceOptions options = sources;
    options.bandRows = bandRows;
    const std::optional<MemoryNeed> picture = PictureMemory(item.picture, item.header, options);
    const std::uint64_t masks = MaskBandBytes(item.settings.masks, item.header.width, bandRows);
    const std::uint64_t needed = (picture ? picture->bytes : 0) + masks;
    if (needed <= sources.budget.bytes()) return;
    constexpr std::uint64_t kMegabyte = 1u << 20;
    throw EMemoryBudget(
        QStringLiteral("Picture \"%1\" and its masks need %2 MB read in bands of %3 rows (%4 MB "
                       "the masks); the memory budget is %5 MB (--memory)")
            .arg(QFileInfo(item.picture).absoluteFilePath())
            .arg((needed + kMegabyte - 1) / kMegabyte)
            .arg(bandRows)
            .arg((masks + kMegabyte - 1) / kMegabyte)
            .arg(sources.budget.bytes() / kMegabyte));
}

// One picture's plan and where its files go, from its header alone.
BatchPicture PlanPicture(const CutRequest& request, const QString& picture,
                         const RequestSettings& common) {
    const PictureHeader header = ReadPictureHeader(picture, common.source);
    if (header.width <= 0 || header.height <= 0) {
        // The window shows such a file as an empty picture; here there is nothing to cut.
        throw Error(QStringLiteral("\"%1\" is an empty picture (%2 x %3 pixels): there is "
                                   "nothing to cut")
                        .arg(QFileInfo(picture).absoluteFilePath())
                        .arg(std::max(header.width, 0))
                        .arg(std::max(header.height, 0)));
    }
    BatchPicture item;
    item.picture = picture;
    item.header = header;
    item.plan = PlanForRequest(request, header.width, header.height);
    if (request.tissue) item.tissueLeast = request.tissue->least;
    item.coordinatesOnly = request.coordinatesOnly;
    CutSettings& settings = item.settings;
    settings.outDir = request.outDir.isEmpty()
                          ? DefaultOutDir(picture)
                          : FillPictureFields(request.outDir, picture, FieldUse::Path);
    settings.nameTemplate =
        FillPictureFields(request.nameTemplate, picture, FieldUse::NameTemplate);
    settings.outDir = FillSplitField(settings.outDir, request, picture, QStringLiteral("out"));
    settings.nameTemplate =
        FillSplitField(settings.nameTemplate, request, picture, QStringLiteral("name"));
    settings.splitOf = SplitFunction(request, picture);
    settings.format = common.format;
    settings.encoder = common.encoder;
    settings.jobs = common.jobs;
    settings.resume = common.resume;
    settings.background = common.source.background;
    settings.skipBlank = request.skipBlank;
    if (!request.masks.empty()) {
        std::vector<MaskRequest> masks = request.masks;
        for (MaskRequest& mask : masks)
            mask.path = FillPictureFields(mask.path, picture, FieldUse::Path);
        settings.masks =
            MaskLayersFor(masks, request.maskPadding, picture, header.width, header.height);
        if (request.foreground)
            settings.foreground = ForegroundRuleFor(*request.foreground, settings.masks);
        CheckMaskMemory(item, common.source);
    }
    // The profile every tile carries (--colour embed), or the one left beside them (keep).
    item.colour = ColourForPicture(ColourOf(request), header);
    settings.encoder.profile = item.colour.embed;
    CheckOutputPath(settings.outDir);
    if (!request.manifest.isEmpty()) {
        item.manifest = FillPictureFields(request.manifest, picture, FieldUse::Path);
        CheckManifestPath(item.manifest);
    }
    const NameTemplate names(settings.nameTemplate);
    const CutPlan& plan = item.plan;
    if (const auto clash = names.collision({plan.columns, plan.rows, plan.stepX(), plan.stepY()})) {
        throw UsageError(*clash);
    }
    return item;
}

// How the picture of `item` is read: in bands of its tiles' height, which the memory budget
// counts.
SourceOptions SourcesFor(const BatchPicture& item, const SourceOptions& sources) {
    SourceOptions options = sources;
    options.bandRows = std::max(item.plan.tile.height, 1);
    return options;
}

// The manifest of a cut: its picture-level fields, and its tiles column by column as the
// records of what the crew did with each say (row by row, as the crew cut them).
Manifest CutManifest(const BatchPicture& item, const CutSettings& settings,
                     const std::vector<TileRecord>& records, const LabelSet* labels = nullptr) {
    Manifest manifest = ManifestOf(item.picture, item.plan, settings);
    if (labels != nullptr) {
        manifest.labelProblems = LabelProblemLines(item.picture, *labels).join(u'\n');
    }
    SetManifestColour(manifest, item.colour);
    manifest.orientation = item.header.orientation;
    manifest.orientationApplied = item.header.oriented ? item.header.orientation : 1;
    if (item.header.level) manifest.level = ManifestLevelOf(*item.header.level);
    const auto columns = static_cast<std::size_t>(std::max(item.plan.columns, 0));
    if (columns == 0) return manifest;
    const std::size_t rows = records.size() / columns;
    manifest.tiles.reserve(records.size());
    for (std::size_t col = 0; col < columns; ++col) {
        for (std::size_t row = 0; row < rows; ++row) {
            const TileRecord& record = records[row * columns + col];
            // A tile the labels left out is listed as such, so that a join knows it has no file.
            manifest.tiles.push_back(
                {QFile::decodeName(QByteArray::fromStdString(record.files.front())), record.info,
                 record.blank, record.foreground, record.sparse, record.dropped});
        }
    }
    return manifest;
}

// --colour keep: the picture's profile beside its tiles, once.
void PutKeptProfile(TileSink& sink, const PictureColour& colour) {
    if (colour.keep.isEmpty()) return;
    sink.putFile(kProfileFileName,
                 std::span(reinterpret_cast<const std::uint8_t*>(colour.keep.constData()),
                           static_cast<std::size_t>(colour.keep.size())));
}

std::shared_ptr<void> Writing(const CutObserver& observer) {
    return observer.writing ? observer.writing() : nullptr;
}

// Cuts one part of the share: its rows of one picture, and its manifest. An archive gets the
// manifest as its last entry (always, so that it says what it holds), and --manifest's file as
// well when asked for; it gets its name only once all of it is written.
// The labels of a picture's cut: what the request asks, the picture's set, and the name of the
// share a cluster's run cuts (empty for a whole run).
struct PartLabels {
    const LabelRequest* request = nullptr;
    const LabelSet* set = nullptr;
    QString share;
    BatchCoco* batch = nullptr;  // the batch's COCO files, one per split
};

CutResult CutPart(const BatchPicture& item, const PictureRows& rows, const SourceOptions& sources,
                  const CutObserver& observer, const ProgressFn& progress,
                  const PartLabels& labels = {}, ShardSink* shards = nullptr) {
    CutSettings settings = item.settings;
    settings.firstRow = rows.firstRow;
    settings.endRow = rows.endRow;
    // The labels are indexed once, and choose the tiles before any is cut.
    std::optional<LabelIndex> labelIndex;
    if (labels.set != nullptr) {
        labelIndex.emplace(*labels.set, item.plan.pictureWidth, item.plan.pictureHeight,
                           item.plan.stepX(), item.plan.stepY());
        settings.wanted = WantedTiles(*labelIndex, item.plan, rows.firstRow, rows.endRow,
                                      item.picture, *labels.request);
    }
    const auto writeLabels = [&](const std::vector<TileRecord>& records, LabelFiles& files) {
        if (labelIndex) {
            WriteTileLabels(*labelIndex, *labels.request, item.picture, records, labels.share,
                            settings.jobs, files);
        }
    };
    // Tissue, found on a small view of the picture, chooses the tiles before any is cut too;
    // its mask is written beside the output once the output is there.
    std::optional<PictureTissue> tissue;
    if (item.tissueLeast && rows.firstRow < rows.endRow) {
        tissue = FindPictureTissue(item, SourcesFor(item, sources));
        settings.shares = TileTissueShares(*tissue, item.plan, rows.firstRow, rows.endRow);
        settings.leastShare = *item.tissueLeast;
    }
    const auto writeTissue = [&](const QString& folder) {
        if (tissue) WriteTissueMask(tissue->mask, TissueMaskPath(folder, item.picture));
    };
    if (item.coordinatesOnly) {
        // The tiles the cut would make, their places and shares, and not a pixel encoded.
        CutResult listed = ListGrid(item.plan, settings);
        const auto writing = Writing(observer);
        MakeOutputFolder(QFileInfo(item.manifest).absolutePath());
        WriteManifest(item.manifest, CutManifest(item, settings, listed.records, labels.set));
        writeTissue(QFileInfo(item.manifest).absolutePath());
        return listed;
    }
    if (shards != nullptr) {
        // Every picture's samples go into the run's one series of shards per split.
        if (rows.firstRow == rows.endRow) return {};
        const std::unique_ptr<BandSource> source =
            OpenPictureBands(item.picture, SourcesFor(item, sources), item.header);
        const auto writing = Writing(observer);
        shards->beginPicture(item.picture,
                             ManifestJson(ManifestOf(item.picture, item.plan, settings)));
        // A sample's labels, in its JSON: clipped as the shard takes it, one tile at a time.
        ShapeClipper clipper;
        ClippedLabels clipped;
        shards->labels = [&](const TileRecord& record) -> QJsonValue {
            if (!labelIndex) return QJsonArray();
            TileLabels(*labelIndex, record.info, labels.request->rule, clipper, clipped);
            if (labels.batch != nullptr) {
                // The split's COCO file beside the shards names the sample's picture member.
                const std::string& file = record.files.front();
                labels.batch->addTile(SampleMember(SampleKey(file), file), record, item.picture,
                                      labelIndex->set(), clipped);
            }
            return QJsonDocument::fromJson(
                       QByteArray::fromStdString(LabelsJson(labelIndex->set(), clipped)))
                .array();
        };
        CutResult cut = CutGrid(*source, item.plan, settings, *shards, progress, observer.stop);
        shards->labels = nullptr;
        writeTissue(settings.outDir);
        return cut;
    }
    if (!item.manifest.isEmpty()) MakeOutputFolder(QFileInfo(item.manifest).absolutePath());
    if (rows.firstRow == rows.endRow && item.plan.parts() > 0) {
        // A share without rows of this picture (more shares than rows): only its manifest,
        // with no tiles, so that every share's manifest exists.
        if (!item.manifest.isEmpty()) {
            const auto writing = Writing(observer);
            WriteManifest(item.manifest, CutManifest(item, settings, {}, labels.set));
        }
        return {};
    }
    const std::unique_ptr<BandSource> source =
        OpenPictureBands(item.picture, SourcesFor(item, sources), item.header);
    if (ArchiveKindOf(settings.outDir)) {
        const auto writing = Writing(observer);
        MakeOutputFolder(QFileInfo(settings.outDir).absolutePath());
        ArchiveSink sink(settings.outDir);
        CutResult result = CutGrid(*source, item.plan, settings, sink, progress, observer.stop);
        writeLabels(result.records, *SinkLabelFiles(sink));
        PutKeptProfile(sink, item.colour);
        const Manifest manifest = CutManifest(item, settings, result.records, labels.set);
        const QByteArray json = ManifestJson(manifest);
        sink.putFile(kArchiveManifestName,
                     std::span(reinterpret_cast<const std::uint8_t*>(json.constData()),
                               static_cast<std::size_t>(json.size())));
        if (!item.manifest.isEmpty()) WriteManifest(item.manifest, manifest);
        sink.commit();
        writeTissue(settings.outDir);
        return result;
    }
    MakeOutputFolder(settings.outDir);
    // Until here a signal ends the run at once (a picture decoded whole can take long, and
    // nothing is written yet); from here on it lets the tiles in flight finish.
    const auto writing = Writing(observer);
    FolderSink sink(settings.outDir, settings.format,
                    NameTemplate(settings.nameTemplate).render({}));
    // A COCO file of labels is made while the tiles are cut when the tiles to come are known
    // (no blank tiles to find, no share of a mask or of tissue to tell), and named once they
    // are all there.
    std::optional<LabelsAhead> ahead;
    if (labelIndex && labels.batch == nullptr && labels.request->write == LabelFormat::Coco &&
        !settings.skipBlank && !settings.foreground && settings.shares.empty()) {
        ahead.emplace(*labelIndex, *labels.request, item.picture, item.plan, settings,
                      labels.share);
    }
    CutResult result = CutGrid(*source, item.plan, settings, sink, progress, observer.stop);
    if (ahead) {
        ahead->finish();
    } else if (labels.batch != nullptr) {
        labels.batch->addPicture(*labelIndex, *labels.request, item.picture, settings.outDir,
                                 result.records, settings.jobs);
    } else {
        writeLabels(result.records, *FolderLabelFiles(settings.outDir));
    }
    PutKeptProfile(sink, item.colour);
    if (!item.manifest.isEmpty()) {
        WriteManifest(item.manifest, CutManifest(item, settings, result.records, labels.set));
    }
    writeTissue(settings.outDir);
    return result;
}

// The name of the share a cluster's run cuts, "I-of-N"; empty for a whole run.
QString ShareName(const CutRequest& request) {
    if (request.shardCount <= 1) return {};
    return QStringLiteral("%1-of-%2").arg(request.shardIndex).arg(request.shardCount);
}

// Every picture of the batch, planned from its header alone, before anything is written.
struct PlannedBatch {
    QStringList pictures;              // as given, in order
    std::vector<BatchPicture> items;   // those that could be planned
    std::vector<qsizetype> itemOrder;  // by item: its picture's place in the batch
    std::vector<CutPlan> plans;        // by item
    std::vector<CutFailure> failures;  // pictures that could not be planned, or cut
    RequestSettings common;            // what every picture takes from the request
    std::vector<std::shared_ptr<const LabelSet>> labels;  // by item, with request.labels
};

// Reads the batch and plans every picture; with keepGoing a picture that cannot be planned is
// a failure of the summary, otherwise the run ends with it.
PlannedBatch PlanBatch(const CutRequest& request) {
    PlannedBatch batch;
    batch.pictures = BatchPictures(request);
    batch.common = SettingsFromRequest(request);
    for (qsizetype k = 0; k < batch.pictures.size(); ++k) {
        const QString& picture = batch.pictures[k];
        try {
            batch.items.push_back(PlanPicture(request, picture, batch.common));
            batch.itemOrder.push_back(k);
        } catch (const UsageError&) {
            throw;
        } catch (const Error& error) {
            if (!request.keepGoing) throw;
            batch.failures.push_back({k, picture, ErrorBoxText(error.toolMessage())});
        }
    }
    for (const BatchPicture& item : batch.items) batch.plans.push_back(item.plan);
    if (request.shards) CheckSampleNames(batch.items);
    // No two pictures write one file, and no tile or manifest replaces a picture of the batch.
    if (const auto clash = BatchCollision(batch.items)) throw UsageError(*clash);
    if (const auto clash = InputCollision(batch.items, batch.pictures)) throw UsageError(*clash);
    if (request.labels) {
        batch.labels = ReadBatchLabels(*request.labels, batch.items, request.jobs);
    }
    if (const auto clash = ProfileCollision(batch.items)) throw UsageError(*clash);
    return batch;
}

// The rows this run cuts: all of them, or those of its share.
std::vector<PictureRows> ShareToCut(const CutRequest& request, const PlannedBatch& batch) {
    std::vector<PictureRows> share =
        ShareOfBatch(batch.plans, request.shardIndex, request.shardCount);
    if (share.empty() && !request.manifest.isEmpty()) {
        // A share without rows still writes a manifest (with no tiles) for the picture its
        // line falls in, so that the manifests of every share of a cut can be listed.
        if (const auto home = EmptyShareHome(batch.plans, request.shardIndex, request.shardCount)) {
            share.push_back({*home, 0, 0});
        }
    }
    return share;
}

void SortFailures(std::vector<CutFailure>& failures) {
    // Found while planning or while cutting, they are listed in the order of the batch.
    std::stable_sort(failures.begin(), failures.end(),
                     [](const CutFailure& a, const CutFailure& b) { return a.order < b.order; });
}

}  // namespace

CutJobResult RunCutJob(const CutRequest& request, const CutObserver& observer) {
    if (request.pyramid) return RunPyramidJob(request, observer);
    PlannedBatch batch = PlanBatch(request);
    const std::vector<PictureRows> share = ShareToCut(request, batch);
    const SourceOptions& sources = batch.common.source;
    if (observer.warning) {
        for (std::size_t k = 0; k < batch.labels.size(); ++k) {
            for (const QString& line : LabelProblemLines(batch.items[k].picture, *batch.labels[k]))
                observer.warning(line);
        }
    }
    std::int64_t total = 0;
    for (const PictureRows& part : share) total += TilesOf(part, batch.items[part.picture].plan);
    CutJobResult result;
    result.pictures = batch.pictures.size();
    std::int64_t done = 0;
    std::int64_t picturesDone = 0;
    const auto pictureCount = static_cast<std::int64_t>(share.size());
    // Shards hold every picture of the run, and get their names once all are cut.
    std::optional<ShardSink> shards;
    if (request.shards) {
        MakeOutputFolder(request.outDir);
        std::vector<std::string> splits;
        if (request.splits) {
            for (const SplitPart& part : request.splits->parts) splits.push_back(part.name);
        }
        shards.emplace(request.outDir, *request.shards, splits, request.shardIndex,
                       request.shardCount);
    }
    // COCO labels into folders: one file per split for the whole batch, named once all is cut.
    std::optional<BatchCoco> coco;
    if (request.labels && request.labels->write == LabelFormat::Coco && !request.outDir.isEmpty() &&
        !ArchiveKindOf(request.outDir) && !request.coordinatesOnly && !batch.labels.empty()) {
        std::vector<std::string> splits;
        if (request.splits) {
            for (const SplitPart& part : request.splits->parts) splits.push_back(part.name);
        }
        coco.emplace(BatchLabelsRoot(request.outDir), splits, ShareName(request),
                     batch.labels.front()->categories);
    }
    for (const PictureRows& part : share) {
        const BatchPicture& item = batch.items[part.picture];
        const qsizetype order = batch.itemOrder[part.picture];
        if (observer.pictures) observer.pictures(picturesDone, pictureCount);
        ProgressFn progress;
        if (observer.progress) {
            progress = [&](std::int64_t tiles, std::int64_t) {
                observer.progress(done + tiles, total);
            };
        }
        try {
            PartLabels labels;
            if (request.labels) {
                labels.request = &*request.labels;
                labels.set = batch.labels[part.picture].get();
                labels.share = ShareName(request);
                if (coco) labels.batch = &*coco;
            }
            const CutResult cut = CutPart(item, part, sources, observer, progress, labels,
                                          shards ? &*shards : nullptr);
            result.written += cut.written;
            result.dropped += cut.dropped;
            result.skipped += cut.skipped;
            result.blank += cut.blank;
        } catch (const EAbort&) {
            throw;
        } catch (const Error& error) {
            if (!request.keepGoing) throw;
            batch.failures.push_back({order, item.picture, ErrorBoxText(error.toolMessage())});
        } catch (const std::bad_alloc&) {
            if (!request.keepGoing) throw;
            batch.failures.push_back({order, item.picture, ErrorBoxText(SystemErrorText(ENOMEM))});
        }
        done += TilesOf(part, item.plan);
        ++picturesDone;
    }
    if (observer.pictures) observer.pictures(picturesDone, pictureCount);
    if (shards) {
        const auto writing = Writing(observer);
        shards->commit();
    }
    if (coco) {
        const auto writing = Writing(observer);
        coco->commit();
    }
    SortFailures(batch.failures);
    result.failures = std::move(batch.failures);
    return result;
}

CutFacts DescribeCutJob(const CutRequest& request) {
    CutFacts facts;
    if (request.pyramid) {
        facts.pictures = 1;
        facts.pyramid = DescribePyramidJob(request);
        return facts;
    }
    PlannedBatch batch = PlanBatch(request);
    const std::vector<PictureRows> share = ShareToCut(request, batch);
    facts.pictures = batch.pictures.size();
    for (const PictureRows& part : share)
        facts.shareTiles += TilesOf(part, batch.plans[part.picture]);
    for (const CutPlan& plan : batch.plans) facts.allTiles += plan.parts();
    const SourceOptions& sources = batch.common.source;
    for (const PictureRows& part : share) {
        const BatchPicture& item = batch.items[part.picture];
        PictureFacts picture;
        if (part.firstRow < part.endRow) {
            try {
                picture.memory =
                    PictureMemory(item.picture, item.header, SourcesFor(item, sources));
            } catch (const EAbort&) {
                throw;
            } catch (const Error& error) {
                if (!request.keepGoing) throw;
                batch.failures.push_back(
                    {batch.itemOrder[part.picture], item.picture, ErrorBoxText(error.message())});
                continue;
            }
        }
        const CutPlan& plan = item.plan;
        picture.picture = item.picture;
        picture.plan = plan;
        picture.outDir = item.settings.outDir;
        picture.rows = part;
        picture.tiles = TilesOf(part, plan);
        if (item.header.level) picture.level = ManifestLevelOf(*item.header.level);
        picture.lastTile =
            PlanTile(plan, std::max(plan.columns - 1, 0), std::max(plan.rows - 1, 0));
        if (item.settings.format == TileFormat::Bmp) {
            // A share writes the tiles of its own rows only.
            picture.bmpBytes = plan.parts() > 0 ? BmpTotalBytes(plan) : 0;
            if (request.shardCount > 1)
                picture.bmpBytes = BmpRowsBytes(plan, part.firstRow, part.endRow);
        }
        facts.share.push_back(std::move(picture));
    }
    SortFailures(batch.failures);
    facts.failures = std::move(batch.failures);
    return facts;
}

}  // namespace parketon::engine

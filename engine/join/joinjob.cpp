#include "engine/join/joinjob.h"

#include "engine/join/maskjoin.h"

#include "engine/join/pyramidjoin.h"
#include "engine/sources/picturesource.h"

#include <algorithm>

#include <QFileInfo>

namespace parketon::engine {

namespace {

// A pyramid's verify or rebuild, which needs no manifest.
std::int64_t RunPyramidJoin(const QString& pyramid, const JoinRequest& request,
                            const JoinObserver& observer) {
    const auto working = observer.working ? observer.working() : nullptr;
    PyramidJoinResult result;
    if (!request.verify.isEmpty()) {
        SourceOptions sources;
        if (request.memory) sources.budget = MemoryBudget(*request.memory);
        sources.background = request.background;
        result = VerifyPyramid(pyramid, request.verify, request.tolerance, sources,
                               observer.progress, observer.stop);
    } else {
        result =
            RebuildPyramid(pyramid, request.out, request.encoder, observer.progress, observer.stop);
    }
    if (observer.notChecked && !result.notChecked.isEmpty()) observer.notChecked(result.notChecked);
    return result.tiles;
}

}  // namespace

std::int64_t RunJoinJob(const JoinRequest& request, const JoinObserver& observer) {
    if (!request.pyramid.isEmpty()) return RunPyramidJoin(request.pyramid, request, observer);
    if (!request.archive.isEmpty() && ArchiveHoldsPyramid(request.archive))
        return RunPyramidJoin(request.archive, request, observer);
    const TileSet tiles =
        !request.samples.isEmpty()   ? TilesFromShards(request.samples, request.verify)
        : !request.archive.isEmpty() ? TilesFromArchive(request.archive)
        : request.folder.isEmpty()   ? TilesFromManifests(request.manifests, request.tilesFolder)
                                     : TilesFromFolder(request.folder, *request.tile, request.size);
    if (tiles.sparse && request.verify.isEmpty()) {
        // Those tiles hold pixels no file keeps: there is nothing to rebuild them from.
        throw Error(
            QStringLiteral("The cut left tiles out below its --min-foreground or --tissue, or "
                           "by --empty-tiles: only a cut that keeps every tile can be joined"));
    }
    if (tiles.sparse && observer.notChecked) {
        // The tiles it kept are proved; of those it left out no file tells the pixels.
        const auto left = std::count(tiles.sparseTiles.begin(), tiles.sparseTiles.end(), true);
        observer.notChecked({QStringLiteral("not checked: %1 tiles the cut left out below its "
                                            "least share (--min-foreground, --tissue) or did "
                                            "not choose (--empty-tiles)")
                                 .arg(left)});
    }
    if (!request.verify.isEmpty()) {
        // PNG, JPEG and TIFF originals are read band by band, like the cutter reads them.
        // Alpha laid over the background the cut used, 16 bits rounded, unless the tiles
        // keep them.
        SourceOptions sources;
        if (request.memory) sources.budget = MemoryBudget(*request.memory);
        sources.background = request.folder.isEmpty() ? tiles.background : request.background;
        sources.keep = KeptByTiles(tiles);
        // The picture as the tiles were cut from it: turned by its orientation when the cut
        // applied it.
        sources.applyOrientation = tiles.orientationApplied != 1;
        // Tiles of a picture converted to sRGB are checked against its converted pixels.
        sources.toSrgb = tiles.srgb;
        const std::unique_ptr<BandSource> picture = OpenPictureBands(request.verify, sources);
        {
            // The picture is decoded; the tiles are read.
            const auto working = observer.working ? observer.working() : nullptr;
            VerifyTiles(tiles, *picture, request.tolerance, observer.progress, observer.stop);
            // Every mask layer against its mask, tile by tile, value for value.
            VerifyMaskTiles(tiles, observer.stop);
        }
        // Every listed tile holds the picture; the folders must hold nothing more of theirs.
        if (request.folder.isEmpty()) {
            if (const QStringList extra = UnlistedTileFiles(tiles); !extra.isEmpty()) {
                throw ETileMismatch(
                    QStringLiteral("Tile file \"%1\" is in the tiles' folder, but no manifest "
                                   "lists it")
                        .arg(QFileInfo(extra.front()).absoluteFilePath()));
            }
        }
        return tiles.plan.parts();
    }
    const auto working = observer.working ? observer.working() : nullptr;
    if (!request.layer.isEmpty()) {
        JoinMaskTiles(tiles, request.layer, request.out);
        return tiles.plan.parts();
    }
    JoinTiles(tiles, request.out, request.tolerance, observer.progress, observer.stop,
              request.encoder);
    return tiles.plan.parts();
}

}  // namespace parketon::engine

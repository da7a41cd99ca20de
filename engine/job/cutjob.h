#pragma once

#include "engine/crew/gridcut.h"
#include "engine/job/batch.h"
#include "engine/job/cutrequest.h"
#include "engine/manifest/manifest.h"
#include "engine/output/tilesink.h"
#include "engine/plan/pyramidplan.h"
#include "engine/plan/pyramidwork.h"
#include "engine/sources/memorybudget.h"
#include "engine/sources/picturesource.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace parketon::engine {

/**
 * What every cut takes from the request alike, flat or pyramid: how its tiles are encoded,
 * by how many threads, whether to resume, and how the picture is read (the background behind
 * transparent pixels, the memory budget for a picture decoded whole).
 */
struct RequestSettings {
    TileFormat format = TileFormat::Bmp;
    EncoderSettings encoder;
    int jobs = 1;
    bool resume = false;
    SourceOptions source;
};

RequestSettings SettingsFromRequest(const CutRequest& request);

/** The folder a picture's tiles go to by default: beside it, named after it. */
QString DefaultOutDir(const QString& picture);

/** The tile size for a grid of columns x rows over a picture: ceiling division. */
TileSize TileSizeForGrid(int pictureWidth, int pictureHeight, TileGrid grid);

/**
 * The plan a request makes for a picture of that size: the equal split, or tiles of a size
 * (or of a grid) with the edge rule and the overlap. Throws UsageError when the overlap leaves
 * no step, the split has more columns (rows) than the picture has pixels, the grid cannot be
 * had, or the largest tile does not fit its file format.
 */
CutPlan PlanForRequest(const CutRequest& request, int pictureWidth, int pictureHeight);

/**
 * The manifest of every tile of the rows `settings` cuts, each named from the template as a
 * cut names it and marked blank where `blankTiles` (by tile index) says: for lists of tiles
 * that no cut made here (tests, fuzzing). A cut writes its manifest from the records of what
 * it wrote instead.
 */
Manifest PlannedManifest(const QString& picture, const CutPlan& plan, const CutSettings& settings,
                         const std::vector<bool>& blankTiles = {});

/** What a job tells its front end while it runs. */
struct CutObserver {
    /** On the cutting thread: the tiles done of this run's, and its total. */
    std::function<void(std::int64_t done, std::int64_t total)> progress;
    /** Before each picture and at the end: the pictures done of this run's. */
    std::function<void(std::int64_t done, std::int64_t pictures)> pictures;
    /** Set from elsewhere (a signal) to stop after the tiles in flight. */
    const std::atomic<bool>* stop = nullptr;
    /**
     * Called when the job starts writing a picture's files; what it returns is held until
     * they are written (the tools: from here a signal lets the tiles in flight finish).
     */
    std::function<std::shared_ptr<void>()> writing;
    /** A line to report that does not stop the run (an annotation left out). */
    std::function<void(const QString&)> warning;
};

/** A picture that could not be cut, for the summary of a keep-going run. */
struct CutFailure {
    qsizetype order = 0;  // the picture's place in the batch
    QString picture;
    QString message;
};

struct CutJobResult {
    std::int64_t written = 0;
    std::int64_t skipped = 0;  // kept from an earlier run
    std::int64_t blank = 0;    // left out as blank
    std::int64_t dropped = 0;  // left out by the labels' choice of tiles
    qsizetype pictures = 0;    // in the batch
    /** The pictures a keep-going run could not cut, in batch order. */
    std::vector<CutFailure> failures;
};

/**
 * Runs the cut the request asks for, from start to end: reads the batch (the pictures given,
 * then those of the list), plans every picture from its header before anything is written,
 * checks that no two write one file and none replaces a picture of the batch, and cuts this
 * run's share picture by picture (or the pyramid), writing each picture's manifest from the
 * records of what was written. Without keepGoing the first failure is thrown; with it, a
 * picture that fails is listed in the result and the next one is cut. A picture's failed cut
 * leaves none of its tiles (a signal's stop keeps those written).
 */
CutJobResult RunCutJob(const CutRequest& request, const CutObserver& observer = {});

/** What the dry run tells about one picture of the share. */
struct PictureFacts {
    QString picture;
    CutPlan plan;
    QString outDir;
    PictureRows rows;                       // the part of the share
    std::int64_t tiles = 0;                 // of rows
    TileInfo lastTile;                      // the plan's last tile
    std::optional<std::uint64_t> bmpBytes;  // of the tiles of rows, for BMP tiles
    std::optional<MemoryNeed> memory;       // what reading it takes, when known
    std::optional<ManifestLevel> level;     // a slide's or a pyramidal TIFF's level
};

/** What the dry run tells about a pyramid. */
struct PyramidFacts {
    std::shared_ptr<const PyramidPlan> plan;
    PyramidWork work;
    std::int64_t tiles = 0;  // this run's
    QString output;          // the archive, or the pyramid's folder and base name
    std::optional<MemoryNeed> memory;
    std::optional<ManifestLevel> level;  // a slide's or a pyramidal TIFF's level
};

/** What the dry run prints: the share's pictures (or the pyramid), nothing written. */
struct CutFacts {
    qsizetype pictures = 0;  // in the batch
    std::int64_t shareTiles = 0;
    std::int64_t allTiles = 0;
    std::vector<PictureFacts> share;
    std::optional<PyramidFacts> pyramid;
    /** Pictures a keep-going run could not plan or would refuse for memory. */
    std::vector<CutFailure> failures;
};

/**
 * What RunCutJob would do, planned as it plans, with the same refusals (a picture the run would
 * refuse for memory is refused here the same way), and nothing written.
 */
CutFacts DescribeCutJob(const CutRequest& request);

}  // namespace parketon::engine

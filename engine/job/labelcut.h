#pragma once

#include "engine/crew/gridcut.h"
#include "engine/job/batch.h"
#include "engine/labels/labelindex.h"
#include "engine/labels/labelrequest.h"
#include "engine/labels/labelset.h"
#include "engine/output/tilesink.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parketon::engine {

/**
 * Reads the labels of every picture of a batch before anything is written: request.labels
 * with each picture's {stem} and {dir}, a COCO file read once for all the pictures that name
 * it, a YOLO file (or, in a folder, the picture's <stem>.txt, none meaning no objects) with
 * its class names. Returns one set per item. Throws parketon::Error for a label file that
 * cannot be read, is not COCO or YOLO, names no picture of the batch, or names a category its
 * list does not hold.
 */
std::vector<std::shared_ptr<const LabelSet>> ReadBatchLabels(const LabelRequest& request,
                                                             const std::vector<BatchPicture>& items,
                                                             int threads = 1);

/** The lines reporting a set's left-out annotations, "<picture>: annotation <id>: <why>". */
QStringList LabelProblemLines(const QString& picture, const LabelSet& set);

/**
 * Whether a tile holding no label is cut, by the share `keep`: 1 all, 0 none, otherwise
 * those whose key (the picture's file name and the tile's column and row) hashes, by
 * SHA-256's first 8 bytes read as a fraction, below it.
 */
bool EmptyTileWanted(const QString& picture, const TileInfo& tile, double keep);

/**
 * The tiles of rows [firstRow, endRow) of the plan to cut, by tile index (settings.wanted):
 * every tile holding a label kept by the rule, and the empty ones the policy keeps.
 * Empty when every tile is wanted.
 */
std::vector<bool> WantedTiles(const LabelIndex& index, const CutPlan& plan, int firstRow,
                              int endRow, const QString& picture, const LabelRequest& request);

/** Where a cut's label files go: beside its tiles in a folder, or into its archive. */
class LabelFiles {
public:
    virtual ~LabelFiles() = default;
    /** A small file, whole; `path` is relative to the output. */
    virtual void put(const std::string& path, std::string_view bytes) = 0;
    /** A file written in pieces: begin, append ..., end; none but it in between. */
    virtual void begin(const std::string& path) = 0;
    virtual void append(std::string_view bytes) = 0;
    virtual void end() = 0;
};

/** Label files in the folder `outDir`, each whole or not there (replaced atomically). */
std::unique_ptr<LabelFiles> FolderLabelFiles(const QString& outDir);

/** Label files as entries of `sink` (an archive), which takes each whole. */
std::unique_ptr<LabelFiles> SinkLabelFiles(TileSink& sink);

/**
 * Writes the labels of the tiles written or kept among `records` beside them, the tiles'
 * labels worked out on `jobs` threads: labels/coco.json (one file, `share` in its name for a
 * cluster's share), or labels/<tile>.txt for each tile and labels/classes.txt. `stop`, once
 * set, ends the work between two windows of tiles.
 */
void WriteTileLabels(const LabelIndex& index, const LabelRequest& request, const QString& picture,
                     const std::vector<TileRecord>& records, const QString& share, int jobs,
                     LabelFiles& files, const std::atomic<bool>* stop = nullptr);

/**
 * The COCO annotations (without their ids, as CocoWriter::AnnotationBodies makes them) of the tiles
 * written or kept among `records`, worked out on `jobs` threads a few hundred tiles at a time and
 * handed to `add` one tile after the other, in the order of `records`.
 */
using CocoTileFn = std::function<void(const TileRecord&, std::string_view bodies,
                                      const std::vector<std::size_t>& ends)>;
void ForEachCocoTile(const LabelIndex& index, const LabelRequest& request,
                     const std::vector<TileRecord>& records, int jobs, const CocoTileFn& add);

/**
 * A COCO file of labels made on a thread of its own while the tiles are cut, for a cut that
 * knows its tiles before it starts (no blank tiles to find): every tile of rows
 * [firstRow, endRow) that settings.wanted keeps, named as the cut names it. The file gets its
 * name in `outDir` only from finish(), once the cut is complete; destroyed before that, it
 * leaves nothing.
 */
class LabelsAhead {
public:
    LabelsAhead(const LabelIndex& index, const LabelRequest& request, const QString& picture,
                const CutPlan& plan, const CutSettings& settings, const QString& share);
    ~LabelsAhead();
    LabelsAhead(const LabelsAhead&) = delete;
    LabelsAhead& operator=(const LabelsAhead&) = delete;

    /** Waits for the labels, throws what stopped them, and puts their file in place. */
    void finish();

private:
    struct Work;
    std::unique_ptr<Work> work_;
};

}  // namespace parketon::engine

#pragma once

#include "engine/labels/geometry.h"
#include "engine/labels/labelindex.h"
#include "engine/labels/labelrequest.h"
#include "engine/labels/labelset.h"
#include "engine/output/tilesink.h"

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace parketon::engine {

/**
 * The folder a batch's COCO files go in for the output folder template `out`: the folders of
 * `out` before its first component holding a field ({split}, {stem}, {dir}), or `out` itself
 * when it holds none. "data/{split}/{stem}" gives "data"; "out-{stem}" gives ".".
 */
QString BatchLabelsRoot(const QString& out);

/**
 * One COCO file per split for a whole batch, in `root`/labels: coco-<split>.json for each of
 * `splits`, or coco.json without splits; a cluster's share `share` ("I-of-N") puts its name
 * after the split's (coco-<split>-I-of-N.json). Pictures come in batch order, their tiles in
 * the order they were cut, and every file counts its image and annotation ids from 1 in that
 * order; each image names its tile's file relative to `root`, its picture and its window.
 * Annotations go to the files as they are made; each file is written under a temporary name
 * and gets its own only from commit(), so that a run that fails leaves none.
 */
class BatchCoco {
public:
    BatchCoco(const QString& root, const std::vector<std::string>& splits, const QString& share,
              std::vector<LabelCategory> categories);
    ~BatchCoco();
    BatchCoco(const BatchCoco&) = delete;
    BatchCoco& operator=(const BatchCoco&) = delete;

    /** Adds the tiles written or kept among `records`, cut from `picture` into `outDir`. */
    void addPicture(const LabelIndex& index, const LabelRequest& request, const QString& picture,
                    const QString& outDir, const std::vector<TileRecord>& records, int jobs);

    /**
     * Adds one tile of `picture` whose labels are clipped already, as `file`: how WebDataset
     * shards, which take their samples one at a time, list them.
     */
    void addTile(const std::string& file, const TileRecord& record, const QString& picture,
                 const LabelSet& set, const ClippedLabels& labels);

    /** Ends every file and puts it in place. */
    void commit();

private:
    struct File;
    File& fileOf(const TileRecord& record, const QString& picture);
    QString root_;
    std::map<std::string, std::unique_ptr<File>> files_;  // by split, "" without splits
};

}  // namespace parketon::engine

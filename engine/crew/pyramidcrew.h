#pragma once

#include "engine/codecs/tileencoder.h"
#include "engine/output/archivesink.h"
#include "engine/plan/pyramidplan.h"
#include "engine/plan/pyramidwork.h"
#include "engine/sources/bandsource.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <span>

namespace parketon::engine {

/**
 * Where a pyramid's files go, one whole file per call, named by its path relative to the
 * output ('/' between folders). Each file has a place, `order` (0, 1, 2 ... as the cut makes
 * them: the tiles as the builder hands them out, then the metadata files), so that an output
 * that keeps an order (an archive) is the same whatever the timing of the writer threads.
 * Called from several threads at once.
 */
class PyramidOutput {
public:
    virtual ~PyramidOutput() = default;
    virtual void write(std::uint64_t order, const QString& relativePath,
                       std::span<const std::uint8_t> bytes) = 0;
    /** Gives up the place `order` without a file (a tile already there, on --resume). */
    virtual void skip(std::uint64_t order) = 0;
    /** Completes the output once every file is written; an archive gets its name here. */
    virtual void commit() = 0;
    /**
     * Takes back a file written before a failure, which a later --resume must not keep. An
     * archive that fails is never made, so there is nothing to take back from it.
     */
    virtual void remove(const QString& relativePath) { (void)relativePath; }
};

/**
 * Files in a folder, each written whole or not at all (as flat tiles are), the folders made
 * as they are first needed. There is no order to keep and nothing to commit.
 */
class FolderPyramidOutput : public PyramidOutput {
public:
    explicit FolderPyramidOutput(QString folder);
    void write(std::uint64_t order, const QString& relativePath,
               std::span<const std::uint8_t> bytes) override;
    void skip(std::uint64_t) override {}
    void commit() override {}
    void remove(const QString& relativePath) override;

private:
    QString folder_;
    std::mutex mutex_;
    std::set<QString> made_;  // folders known to exist
};

/**
 * One zip or tar file (ArchiveSink) holding what a folder output would, under the archive's
 * top folder, in the order of the files' places; complete after commit() or absent. The
 * paths that begin with `droppedPrefix` lose it: the google, zoomify and IIIF layouts put
 * everything in the folder BASE, which in an archive named BASE is the top folder itself
 * (as vips dzsave's zip holds "BASE/0/0/0.jpg", not "BASE/BASE/0/0/0.jpg").
 */
class ArchivePyramidOutput : public PyramidOutput {
public:
    ArchivePyramidOutput(const QString& path, QString droppedPrefix);
    void write(std::uint64_t order, const QString& relativePath,
               std::span<const std::uint8_t> bytes) override;
    void skip(std::uint64_t order) override { sink_.passInOrder(order); }
    void commit() override { sink_.commit(); }

private:
    ArchiveSink sink_;
    QString droppedPrefix_;
};

struct PyramidCutSettings {
    TileFormat format = TileFormat::Jpg;
    EncoderSettings encoder;
    int jobs = 1;
    /** Tiles found in `resumeFolder` with the right pixel size are not encoded again. */
    bool resume = false;
    QString resumeFolder;
};

struct PyramidCutResult {
    std::int64_t written = 0;  // tiles and other files
    std::int64_t skipped = 0;  // tiles already there (resume)
};

/** Called on the reading thread with the tiles made so far and the work's tile count. */
using PyramidProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

/** How many tiles `work` makes. */
std::int64_t PyramidWorkTiles(const PyramidPlan& plan, const PyramidWork& work);

/**
 * Reads the rows `work` needs from `source` once, from the top, and writes its tiles (and,
 * when work.textFiles, the metadata files and google's blank tile) through `output`. The
 * calling thread builds the levels; settings.jobs threads encode and write copies of the
 * tiles, a bounded queue between them. The output is not committed here. The first failure stops
 * the cut and is thrown once the threads are done, after the tiles this run wrote are taken
 * back (PyramidOutput::remove: the rows they came from may be those a damaged picture gave
 * before its reader found the damage); `stop`, set from elsewhere (a signal), ends it with
 * parketon::EAbort after the tiles in flight, which stay.
 */
PyramidCutResult CutPyramid(BandSource& source, const PyramidPlan& plan, const PyramidWork& work,
                            const PyramidCutSettings& settings, PyramidOutput& output,
                            const PyramidProgressFn& progress = {},
                            const std::atomic<bool>* stop = nullptr);

}  // namespace parketon::engine

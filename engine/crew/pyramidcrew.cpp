#include "engine/crew/pyramidcrew.h"

#include "core/errors.h"
#include "engine/crew/pyramidbuilder.h"
#include "engine/output/fd.h"
#include "engine/output/outputfolder.h"
#include "engine/output/tilefile.h"
#include "engine/sources/picturesource.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace parketon::engine {

FolderPyramidOutput::FolderPyramidOutput(QString folder) : folder_(std::move(folder)) {
    if (!folder_.endsWith(QLatin1Char('/'))) folder_ += QLatin1Char('/');
}

void FolderPyramidOutput::write(std::uint64_t, const QString& relativePath,
                                std::span<const std::uint8_t> bytes) {
    const QString path = folder_ + relativePath;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash);
    {
        const std::lock_guard lock(mutex_);
        if (made_.insert(folder).second) {
            try {
                MakeOutputFolder(folder);
            } catch (...) {
                made_.erase(folder);
                throw;
            }
        }
    }
    // A new file gets its name only once complete; one of that name already there (a rerun)
    // is replaced through a temporary file and a rename.
    const Fd folderFd = Fd::OpenFolder(QFile::encodeName(folder).constData());
    bool unsupported = false;
    if (folderFd.valid() &&
        WriteNewTileFile(folderFd.get(), QFile::encodeName(path.mid(slash + 1)).constData(), bytes,
                         unsupported)) {
        return;
    }
    WriteTileFile(path, bytes);
}

void FolderPyramidOutput::remove(const QString& relativePath) {
    ::unlink(QFile::encodeName(folder_ + relativePath).constData());
}

ArchivePyramidOutput::ArchivePyramidOutput(const QString& path, QString droppedPrefix)
    : sink_(path), droppedPrefix_(std::move(droppedPrefix)) {}

void ArchivePyramidOutput::write(std::uint64_t order, const QString& relativePath,
                                 std::span<const std::uint8_t> bytes) {
    const QString inside = relativePath.startsWith(droppedPrefix_)
                               ? relativePath.mid(droppedPrefix_.size())
                               : relativePath;
    sink_.addInOrder(order, QFile::encodeName(inside).toStdString(), bytes);
}

std::int64_t PyramidWorkTiles(const PyramidPlan& plan, const PyramidWork& work) {
    std::int64_t tiles = 0;
    for (int level = 0; level < plan.levelCount(); ++level) {
        const auto [first, end] = work.tileRows[static_cast<std::size_t>(level)];
        for (int row = first; row < end; ++row) {
            for (int col = plan.level(level).firstColumn; col < plan.level(level).endColumn();
                 ++col) {
                if (plan.ownsName(level, col, row)) ++tiles;
            }
        }
    }
    return tiles;
}

namespace {

// A tile copied out of the builder's rows, waiting for a writer.
struct TileJob {
    std::uint64_t order = 0;  // the file's place in the output
    int level = 0;
    int col = 0;
    int row = 0;
    QString path;
    int width = 0;
    int height = 0;
    PixelLayout layout = PixelLayout::Bgr8;
    std::vector<std::uint8_t> pixels;  // rows of `layout`, one after the other
};

// The writer threads: each takes the oldest tile, encodes it with its own encoder and writes
// it. The queue is bounded, so the builder waits when the writers fall behind and memory stays
// at a few dozen tiles.
class PyramidCrew {
public:
    PyramidCrew(const PyramidCutSettings& settings, PyramidOutput& output,
                const std::atomic<bool>* stop)
        : output_(output), stop_(stop) {
        const int jobs = std::max(1, settings.jobs);
        std::vector<std::unique_ptr<TileEncoder>> encoders;
        for (int k = 0; k < jobs; ++k) {
            encoders.push_back(std::make_unique<TileEncoder>(settings.format, settings.encoder));
        }
        try {
            for (auto& encoder : encoders) {
                threads_.emplace_back(&PyramidCrew::work, this, std::move(encoder));
            }
        } catch (...) {
            finish();
            throw;
        }
    }
    ~PyramidCrew() { finish(); }
    PyramidCrew(const PyramidCrew&) = delete;
    PyramidCrew& operator=(const PyramidCrew&) = delete;

    void add(TileJob job) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return queue_.size() < kMostQueued || failed(); });
        if (failed()) return;
        queue_.push_back(std::move(job));
        lock.unlock();
        ready_.notify_one();
    }

    // Waits until every queued tile is written (or the crew has stopped on a failure).
    void drain() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return (queue_.empty() && busy_ == 0) || failed(); });
    }

    // Waits until no tile is queued or being written, also after a failure (the writers then
    // pass over what is queued).
    void settle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
    }

    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    void rethrow() {
        const std::lock_guard lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
    }
    std::int64_t written() const { return written_.load(); }

    // The tiles written so far, as level, column and row (a path each would take several
    // times the memory); read once the crew has settled.
    struct Written {
        int level, col, row;
    };
    const std::vector<Written>& writtenTiles() const { return writtenTiles_; }

private:
    static constexpr std::size_t kMostQueued = 64;

    bool stopped() const {
        return failed() || (stop_ != nullptr && stop_->load(std::memory_order_relaxed));
    }

    void work(std::unique_ptr<TileEncoder> encoder) {
        for (;;) {
            TileJob job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
                ++busy_;
            }
            room_.notify_one();
            try {
                if (!stopped()) {
                    const auto stride =
                        static_cast<std::ptrdiff_t>(BytesPerPixel(job.layout)) * job.width;
                    const auto bytes =
                        job.layout == PixelLayout::Bgr8
                            ? encoder->encode({job.pixels.data(), job.width, job.height, stride})
                            : encoder->encodeDeep(
                                  {job.pixels.data(), job.width, job.height, stride, job.layout});
                    output_.write(job.order, job.path, bytes);
                    written_.fetch_add(1, std::memory_order_relaxed);
                    const std::lock_guard lock(mutex_);
                    writtenTiles_.push_back({job.level, job.col, job.row});
                }
            } catch (...) {
                const std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
                failed_.store(true);
            }
            {
                const std::lock_guard lock(mutex_);
                --busy_;
            }
            idle_.notify_all();
            room_.notify_all();
        }
    }

    void finish() {
        {
            const std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        ready_.notify_all();
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

    PyramidOutput& output_;
    const std::atomic<bool>* stop_;
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::condition_variable idle_;
    std::deque<TileJob> queue_;
    int busy_ = 0;
    bool finishing_ = false;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false};
    std::atomic<std::int64_t> written_{0};
    std::vector<Written> writtenTiles_;
};

// Whether a whole tile of that pixel size is already there. Files are only ever named once
// complete, but a file damaged since (cut off after its header) is written again.
bool AlreadyThere(const QString& path, int width, int height) {
    return WholePictureFileThere(AT_FDCWD, QFile::encodeName(path).constData(),
                                 QSize(width, height));
}

}  // namespace

PyramidCutResult CutPyramid(BandSource& source, const PyramidPlan& plan, const PyramidWork& work,
                            const PyramidCutSettings& settings, PyramidOutput& output,
                            const PyramidProgressFn& progress, const std::atomic<bool>* stop) {
    PyramidCutResult result;
    const std::int64_t total = PyramidWorkTiles(plan, work);
    QString resumeFolder = settings.resumeFolder;
    if (!resumeFolder.endsWith(QLatin1Char('/'))) resumeFolder += QLatin1Char('/');
    std::int64_t done = 0;
    std::int64_t reported = 0;
    {
        PyramidCrew crew(settings, output, stop);
        // The tiles --resume kept: an earlier run killed while reading the same damaged picture
        // may have made them, so a failure takes them back with those written now.
        std::vector<PyramidCrew::Written> kept;
        const auto add = [&](int level, int col, int row, const DeepPixels& pixels) {
            if (crew.failed() || (stop != nullptr && stop->load(std::memory_order_relaxed))) {
                throw EAbort();  // ends the build; the crew's failure is thrown below
            }
            TileJob job{static_cast<std::uint64_t>(done),
                        level,
                        col,
                        row,
                        plan.tilePath(level, col, row),
                        pixels.width,
                        pixels.height,
                        pixels.layout,
                        {}};
            ++done;
            if (settings.resume && AlreadyThere(resumeFolder + job.path, job.width, job.height)) {
                output.skip(job.order);
                ++result.skipped;
                kept.push_back({level, col, row});
            } else {
                const auto rowBytes =
                    BytesPerPixel(pixels.layout) * static_cast<std::size_t>(pixels.width);
                job.pixels.resize(rowBytes * static_cast<std::size_t>(pixels.height));
                for (int y = 0; y < pixels.height; ++y) {
                    std::memcpy(job.pixels.data() + rowBytes * static_cast<std::size_t>(y),
                                pixels.top + pixels.stride * y, rowBytes);
                }
                crew.add(std::move(job));
            }
            // Progress about every 1% (and at the end), not per tile.
            if (progress &&
                (done - reported >= std::max<std::int64_t>(1, total / 100) || done == total)) {
                reported = done;
                progress(done, total);
            }
        };
        const auto takeBack = [&] {
            crew.settle();
            for (const auto& tile : crew.writtenTiles())
                output.remove(plan.tilePath(tile.level, tile.col, tile.row));
            for (const auto& tile : kept)
                output.remove(plan.tilePath(tile.level, tile.col, tile.row));
        };
        try {
            BuildPyramid(source, plan, work, add);
            source.verifyRest();
        } catch (const EAbort&) {
            crew.drain();
            if (crew.failed()) takeBack();
            crew.rethrow();
            throw;
        } catch (...) {
            crew.drain();
            takeBack();
            throw;
        }
        crew.drain();
        if (crew.failed()) takeBack();
        crew.rethrow();
        if (stop != nullptr && stop->load()) throw EAbort();
        result.written = crew.written();
    }
    // The metadata files come after every tile, in a fixed order.
    auto order = static_cast<std::uint64_t>(done);
    if (work.textFiles) {
        for (const PyramidTextFile& file : plan.textFiles(source.layout())) {
            output.write(order++, file.path,
                         {reinterpret_cast<const std::uint8_t*>(file.bytes.constData()),
                          static_cast<std::size_t>(file.bytes.size())});
            ++result.written;
        }
        if (!plan.blankTilePath().isEmpty()) {
            // Google's stand-in for missing tiles: always PNG, of the background, with its
            // alpha when that is not opaque (the tiles then have alpha too).
            const int size = plan.tileSize();
            const bool opaque = plan.background()[3] == 255;
            const std::size_t bytes = opaque ? 3 : 4;
            std::vector<std::uint8_t> blank(bytes * static_cast<std::size_t>(size) *
                                            static_cast<std::size_t>(size));
            for (std::size_t k = 0; k < blank.size(); k += bytes) {
                std::memcpy(blank.data() + k, plan.background().data(), bytes);
            }
            TileEncoder png(TileFormat::Png, settings.encoder);
            const auto stride = static_cast<std::ptrdiff_t>(bytes) * size;
            output.write(
                order++, plan.blankTilePath(),
                opaque ? png.encode({blank.data(), size, size, stride})
                       : png.encodeDeep({blank.data(), size, size, stride, PixelLayout::Bgra8}));
            ++result.written;
        }
    }
    return result;
}

}  // namespace parketon::engine

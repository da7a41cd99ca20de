#include "engine/crew/bandcrew.h"

#include "core/errors.h"
#include "engine/codecs/bmp.h"
#include "engine/output/bmpbytes.h"
#include "engine/output/fd.h"
#include "engine/output/tilefile.h"
#include "engine/pixels/blank.h"
#include "engine/sources/alignedbands.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace parketon::engine {

std::pair<int, int> RowsToCut(const CutPlan& plan, const CutSettings& settings) {
    const int first = std::clamp(settings.firstRow, 0, plan.rows);
    const int end = settings.endRow < 0 ? plan.rows : std::clamp(settings.endRow, first, plan.rows);
    return {first, end};
}

namespace {

// A tile ready to be written: its name and its complete BMP file, or only its place when it
// is blank and blank tiles are left out.
struct PreparedTile {
    TileInfo info;
    std::uint64_t order = 0;  // the place in a TileOutput: row by row from the first row cut
    QByteArray name;
    std::unique_ptr<BmpImage> image;
    std::vector<std::uint8_t> deep;  // instead of image, rows of a layout deeper than BGR
    bool blank = false;
};

// The tiles of one band (tile row), column by column.
using PreparedBand = std::vector<PreparedTile>;

// Turns a band of picture rows into the band's tiles: names rendered, pixels copied, padding
// filled. It runs on the thread that reads the picture, so that the writers do nothing but
// write. A column's buffer is reused from band to band while its size stays.
class TilePreparer {
public:
    TilePreparer(const CutPlan& plan, const CutSettings& settings, const NameTemplate& names,
                 PixelLayout layout)
        : plan_(plan),
          settings_(settings),
          names_(names),
          firstRow_(RowsToCut(plan, settings).first),
          layout_(layout),
          background_(BackgroundPixel(layout, settings.background)) {}

    void prepare(const unsigned char* band, std::size_t stride, int row, PreparedBand& out) const {
        out.resize(static_cast<std::size_t>(plan_.columns));
        for (int col = 0; col < plan_.columns; ++col) {
            PreparedTile& tile = out[static_cast<std::size_t>(col)];
            const TileInfo info = PlanTile(plan_, col, row);
            tile.info = info;
            tile.order = static_cast<std::uint64_t>(row - firstRow_) *
                             static_cast<std::uint64_t>(plan_.columns) +
                         static_cast<std::uint64_t>(col);
            tile.name =
                QFile::encodeName(names_.render({info.col, info.row, info.x, info.y, info.index}));
            if (layout_ != PixelLayout::Bgr8) {
                prepareDeep(band, stride, info, tile);
                continue;
            }
            if (!tile.image || tile.image->width() != info.width ||
                tile.image->height() != info.height) {
                tile.image = std::make_unique<BmpImage>(info.width, info.height);
                tile.image->fillBlack();  // and the row padding stays 0 from here on
            }
            const int contentWidth = info.width - info.padRight;
            const int contentHeight = info.height - info.padBottom;
            if (info.padRight > 0 || info.padBottom > 0) fillBackground(*tile.image);
            const unsigned char* source = band + static_cast<std::size_t>(info.x) * 3;
            const auto rowBytes = static_cast<std::size_t>(contentWidth) * 3;
            for (int k = 0; k < contentHeight; ++k) {
                std::memcpy(tile.image->row(k), source + stride * static_cast<std::size_t>(k),
                            rowBytes);
            }
            tile.blank =
                settings_.skipBlank &&
                RowsBlank(tile.image->row(0), -static_cast<std::ptrdiff_t>(tile.image->stride()),
                          info.width, info.height, PixelLayout::Bgr8, settings_.background,
                          *settings_.skipBlank);
        }
    }

private:
    // A tile that keeps the source's alpha or 16-bit samples: packed rows, padding of the
    // background with its alpha.
    void prepareDeep(const unsigned char* band, std::size_t stride, const TileInfo& info,
                     PreparedTile& tile) const {
        const std::size_t bpp = BytesPerPixel(layout_);
        const auto rowBytes = static_cast<std::size_t>(info.width) * bpp;
        tile.deep.resize(rowBytes * static_cast<std::size_t>(info.height));
        const int contentWidth = info.width - info.padRight;
        const int contentHeight = info.height - info.padBottom;
        const auto contentBytes = static_cast<std::size_t>(contentWidth) * bpp;
        for (int k = 0; k < info.height; ++k) {
            std::uint8_t* out = tile.deep.data() + rowBytes * static_cast<std::size_t>(k);
            std::size_t from = 0;
            if (k < contentHeight) {
                std::memcpy(out,
                            band + stride * static_cast<std::size_t>(k) +
                                static_cast<std::size_t>(info.x) * bpp,
                            contentBytes);
                from = contentBytes;
            }
            for (std::size_t at = from; at < rowBytes; at += bpp) {
                std::memcpy(out + at, background_.data(), bpp);
            }
        }
        tile.blank = false;
        if (settings_.skipBlank) {
            tile.blank = true;
            for (int k = 0; k < info.height && tile.blank; ++k) {
                tile.blank =
                    FirstNotBlank(tile.deep.data() + rowBytes * static_cast<std::size_t>(k),
                                  info.width, layout_, settings_.background,
                                  *settings_.skipBlank) < 0;
            }
        }
    }

    void fillBackground(BmpImage& tile) const {
        const QRgb bg = settings_.background;
        if ((bg & 0xffffffu) == 0) {
            tile.fillBlack();
            return;
        }
        const unsigned char bgr[3] = {static_cast<unsigned char>(qBlue(bg)),
                                      static_cast<unsigned char>(qGreen(bg)),
                                      static_cast<unsigned char>(qRed(bg))};
        for (int y = 0; y < tile.height(); ++y) {
            unsigned char* p = tile.row(y);
            for (int x = 0; x < tile.width(); ++x, p += 3) std::memcpy(p, bgr, 3);
        }
    }

    const CutPlan& plan_;
    const CutSettings& settings_;
    const NameTemplate& names_;
    int firstRow_;
    PixelLayout layout_;
    std::array<std::uint8_t, 8> background_;  // one pixel in layout_
};

// What became of a tile that a writer started.
struct Started {
    int unnamedFd = -1;  // a complete file waiting for its name (TileWriter::name)
    bool skipped = false;
};

// One writer thread's side: the file writes, and the encoder for compressed tiles.
class TileWriter {
public:
    // Each writer opens the folder for itself: threads sharing one open folder would contend
    // for its reference count at every call.
    TileWriter(const CutSettings& settings, const QByteArray& folder, int folderFd,
               PixelLayout layout)
        : settings_(settings),
          layout_(layout),
          folder_(folder),
          encoder_(settings.format, settings.encoder),
          folderFd_(settings.output != nullptr ? Fd() : Fd::ReopenFolder(folderFd)) {
        if (settings.output == nullptr && !folderFd_.valid())
            throw FileCreateError(QFile::decodeName(folder), errno);
    }
    TileWriter(const TileWriter&) = delete;
    TileWriter& operator=(const TileWriter&) = delete;

    // Writes the tile, or only its data into an unnamed file when that way is open: naming
    // it is then left to name(), on whichever thread names the waiting files.
    Started start(const PreparedTile& tile) {
        if (settings_.output != nullptr) {
            if (tile.blank) {
                settings_.output->skip(tile.order);
            } else {
                const auto bytes = this->bytes(tile);
                settings_.output->write(
                    tile.order,
                    std::string_view(tile.name.constData(),
                                     static_cast<std::size_t>(tile.name.size())),
                    bytes);
            }
            return {};
        }
        if (tile.blank) return {};
        if (settings_.resume && alreadyThere(tile.name, tile.info)) return {-1, true};
        const auto bytes = this->bytes(tile);
        if (!noUnnamedFiles_) {
            const int fd = CreateUnnamedTileFile(folderFd_.get(), tile.name.constData(), bytes,
                                                 noUnnamedFiles_);
            if (fd >= 0) return {fd, false};
        }
        // No unnamed file to be had: a temporary file and a rename, as the window's fallback.
        WriteTileFile(folder_ + tile.name, bytes);
        return {};
    }

    // Names a file that start() left unnamed; when that name exists already, the tile is
    // written again the ordinary way, which replaces the file.
    void name(int unnamedFd, const PreparedTile& tile) {
        if (NameTileFile(unnamedFd, folderFd_.get(), tile.name.constData(), noUnnamedFiles_))
            return;
        WriteTileFile(folder_ + tile.name, bytes(tile));
    }

private:
    std::span<const std::uint8_t> bytes(const PreparedTile& tile) {
        if (!tile.image) {
            const std::size_t rowBytes =
                tile.deep.size() / static_cast<std::size_t>(tile.info.height);
            return encoder_.encodeDeep({tile.deep.data(), tile.info.width, tile.info.height,
                                        static_cast<std::ptrdiff_t>(rowBytes), layout_});
        }
        if (settings_.format == TileFormat::Bmp) return tile.image->fileBytes();
        return encode(*tile.image);
    }

    // A BMP tile of the exact size is whole (its rows fill it); the compressed formats are
    // told by their structure, as a file cut off after its header gives the right size too.
    bool alreadyThere(const QByteArray& name, const TileInfo& info) const {
        if (settings_.format == TileFormat::Bmp) {
            struct stat st {};
            return ::fstatat(folderFd_.get(), name.constData(), &st, 0) == 0 &&
                   S_ISREG(st.st_mode) &&
                   static_cast<std::uint64_t>(st.st_size) == BmpTileBytes(info);
        }
        return WholePictureFileThere(folderFd_.get(), name.constData(),
                                     QSize(info.width, info.height));
    }

    std::span<const std::uint8_t> encode(const BmpImage& tile) {
        // The rows of a BMP file are stored bottom-up.
        return encoder_.encode({tile.row(0), tile.width(), tile.height(),
                                -static_cast<std::ptrdiff_t>(tile.stride())});
    }

    const CutSettings& settings_;
    PixelLayout layout_;
    const QByteArray& folder_;
    TileEncoder encoder_;
    Fd folderFd_;
    bool noUnnamedFiles_ = false;
};

// The first failure of any thread; the others stop at their next tile.
class FirstFailure {
public:
    void record(std::exception_ptr failure) {
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(failure);
        failed_.store(true);
    }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    void rethrow() {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false};
};

// The writers of one cut: they wait for a band of prepared tiles, share out its columns, and
// report back once the band is done. The band belongs to the thread that runs the cut.
class BandCrew {
public:
    // `written` gets a 1 at each tile's order once its file is in place.
    BandCrew(std::vector<std::unique_ptr<TileWriter>>& writers, FirstFailure& failure,
             const std::atomic<bool>* stop, std::vector<std::uint8_t>& written)
        : failure_(failure), stop_(stop), writtenTiles_(written) {
        try {
            for (auto& writer : writers) threads_.emplace_back(&BandCrew::work, this, writer.get());
        } catch (...) {
            finish();
            throw;
        }
    }
    ~BandCrew() { finish(); }
    BandCrew(const BandCrew&) = delete;
    BandCrew& operator=(const BandCrew&) = delete;

    // Hands the workers one band (tile row) to cut; waitForBand returns once they are done.
    void cut(const PreparedBand& band) {
        std::unique_lock lock(mutex_);
        band_ = &band;
        nextColumn_.store(0);
        busy_ = static_cast<int>(threads_.size());
        ++generation_;
        lock.unlock();
        bandReady_.notify_all();
    }

    void waitForBand() {
        std::unique_lock lock(mutex_);
        bandDone_.wait(lock, [this] { return busy_ == 0; });
    }

    std::int64_t written() const { return written_.load(); }
    std::int64_t skipped() const { return skipped_.load(); }
    std::int64_t blank() const { return blank_.load(); }

private:
    bool stopped() const {
        return failure_.failed() || (stop_ != nullptr && stop_->load(std::memory_order_relaxed));
    }

    void work(TileWriter* writer) {
        unsigned seen = 0;
        for (;;) {
            const PreparedBand* band = nullptr;
            {
                std::unique_lock lock(mutex_);
                bandReady_.wait(lock, [&] { return finishing_ || generation_ != seen; });
                if (finishing_) return;
                seen = generation_;
                band = band_;
            }
            const auto columns = band->size();
            while (!stopped()) {
                nameWaitingUnlessNaming(*writer);
                const std::size_t col = nextColumn_.fetch_add(1);
                if (col >= columns) break;
                try {
                    const PreparedTile& tile = (*band)[col];
                    const Started started = writer->start(tile);
                    if (started.unnamedFd >= 0) {
                        std::unique_lock lock(waitingMutex_);
                        waiting_.emplace_back(started.unnamedFd, &tile);
                        const bool many = waiting_.size() >= kMostWaiting;
                        lock.unlock();
                        if (many) nameWaiting(*writer);
                    } else if (started.skipped) {
                        // Kept by --resume, but made by a run that may have read the same
                        // damaged picture (one killed before its failure): a failure now takes
                        // it back with the tiles written.
                        writtenTiles_[static_cast<std::size_t>(tile.order)] = 1;
                        skipped_.fetch_add(1, std::memory_order_relaxed);
                    } else if (tile.blank) {
                        blank_.fetch_add(1, std::memory_order_relaxed);
                    } else {
                        wrote(tile);
                    }
                } catch (...) {
                    failure_.record(std::current_exception());
                }
            }
            // Every tile of the band has its name before the band counts as done, also after
            // a failure or a stop: the waiting files are complete. A writer leaves only once
            // nothing waits, so what it left waiting is being named by the writer that took it.
            nameWaiting(*writer);
            const std::lock_guard lock(mutex_);
            if (--busy_ == 0) bandDone_.notify_one();
        }
    }

    // Names waiting files until none is left. The folder takes one new name at a time anyway,
    // so in the middle of a band one writer at a time does this (nameWaitingUnlessNaming)
    // while the others go on making files; at the end of a band, and when too many files are
    // open, every writer takes its share.
    void nameWaiting(TileWriter& writer) {
        for (;;) {
            std::pair<int, const PreparedTile*> next;
            {
                const std::lock_guard lock(waitingMutex_);
                if (waiting_.empty()) return;
                next = waiting_.back();
                waiting_.pop_back();
            }
            try {
                writer.name(next.first, *next.second);
                wrote(*next.second);
            } catch (...) {
                failure_.record(std::current_exception());
            }
        }
    }

    // Each tile has a byte of its own, so writers on several threads never share one; the
    // cut reads them once the band is done.
    void wrote(const PreparedTile& tile) {
        writtenTiles_[static_cast<std::size_t>(tile.order)] = 1;
        written_.fetch_add(1, std::memory_order_relaxed);
    }

    void nameWaitingUnlessNaming(TileWriter& writer) {
        const std::unique_lock naming(namingMutex_, std::try_to_lock);
        if (naming.owns_lock()) nameWaiting(writer);
    }

    void finish() {
        {
            const std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        bandReady_.notify_all();
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

    FirstFailure& failure_;
    const std::atomic<bool>* stop_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable bandReady_;
    std::condition_variable bandDone_;
    unsigned generation_ = 0;
    bool finishing_ = false;
    int busy_ = 0;
    const PreparedBand* band_ = nullptr;
    std::atomic<std::size_t> nextColumn_{0};
    // Unnamed files of the band, each open until named; a bound on them keeps far from the
    // limit of open files.
    static constexpr std::size_t kMostWaiting = 64;
    std::mutex waitingMutex_;
    std::vector<std::pair<int, const PreparedTile*>> waiting_;
    std::mutex namingMutex_;
    std::vector<std::uint8_t>& writtenTiles_;
    std::atomic<std::int64_t> written_{0};
    std::atomic<std::int64_t> skipped_{0};
    std::atomic<std::int64_t> blank_{0};
};

// Removes the files of the tiles this cut wrote or kept (`written`, by order) from the folder:
// after a failure they are not to be trusted, since a source may find its damage only after
// the rows it gave (a PNG's checksum comes at the end of its data), and --resume would keep
// them.
void RemoveWrittenTiles(int folderFd, const CutPlan& plan, int firstRow, const NameTemplate& names,
                        const std::vector<std::uint8_t>& written) {
    const auto columns = static_cast<std::size_t>(plan.columns);
    for (std::size_t order = 0; order < written.size(); ++order) {
        if (written[order] == 0) continue;
        const TileInfo info = PlanTile(plan, static_cast<int>(order % columns),
                                       firstRow + static_cast<int>(order / columns));
        const QByteArray name =
            QFile::encodeName(names.render({info.col, info.row, info.x, info.y, info.index}));
        ::unlinkat(folderFd, name.constData(), 0);
    }
}

}  // namespace

CutResult CutTiles(BandSource& source, const CutPlan& plan, const CutSettings& settings,
                   const ProgressFn& progress, const std::atomic<bool>* stop) {
    CutResult result;
    const auto [firstRow, endRow] = RowsToCut(plan, settings);
    if (plan.columns < 1 || firstRow >= endRow) return result;
    const NameTemplate names(settings.nameTemplate);
    QByteArray folder = QFile::encodeName(settings.outDir);
    if (!folder.endsWith('/')) folder += '/';

    // Names are made relative to the open folder: no path walk per tile.
    Fd folderFd;
    if (settings.output == nullptr) {
        folderFd = Fd::OpenFolder(folder.constData());
        if (!folderFd.valid())
            throw FileCreateError(QFile::decodeName(folder) + names.render({}), errno);
    }

    // An archive takes one entry at a time, in order. BMP tiles need no encoding, so a second
    // writer would only wait for the first, or copy its tile to wait in memory: one writes
    // while this thread reads and prepares the next band.
    const bool nothingToEncode =
        settings.format == TileFormat::Bmp && source.layout() == PixelLayout::Bgr8;
    const int jobs = settings.output != nullptr && nothingToEncode ? 1 : std::max(1, settings.jobs);
    std::vector<std::unique_ptr<TileWriter>> writers;
    for (int k = 0; k < jobs; ++k) {
        writers.push_back(
            std::make_unique<TileWriter>(settings, folder, folderFd.get(), source.layout()));
    }

    // This thread reads the picture a band at a time and prepares the band's tiles while the
    // writers write the band before, so the file system never waits for the picture.
    const auto stride = static_cast<std::size_t>(source.width()) * BytesPerPixel(source.layout());
    std::vector<unsigned char> rows(
        stride * static_cast<std::size_t>(std::min(plan.tile.height, source.height())));
    // A source whose pieces are taller than one band, or that bands cut through, is read
    // in whole runs of them, each decoded once.
    AlignedBands aligned(source);
    BandSource& bandsFrom = source.bandAlignment() > 1 ? aligned : source;
    const TilePreparer preparer(plan, settings, names, source.layout());
    PreparedBand bands[2];
    const auto prepareBand = [&](int row) {
        const Span band = RowSpan(plan, row);
        bandsFrom.readRows(band.start, band.length, rows.data(), stride);
        preparer.prepare(rows.data(), stride, row, bands[row % 2]);
        if (settings.skipBlank) {
            for (const PreparedTile& tile : bands[row % 2]) {
                if (tile.blank) result.blankTiles[static_cast<std::size_t>(tile.info.index)] = true;
            }
        }
    };
    if (settings.skipBlank) result.blankTiles.assign(static_cast<std::size_t>(plan.parts()), false);

    FirstFailure failure;
    std::vector<std::uint8_t> written(static_cast<std::size_t>(endRow - firstRow) *
                                      static_cast<std::size_t>(plan.columns));
    BandCrew crew(writers, failure, stop, written);
    try {
        prepareBand(firstRow);
        for (int row = firstRow; row < endRow; ++row) {
            crew.cut(bands[row % 2]);
            // A failure to read or prepare the next band is reported once this band is
            // complete, as it would be had the bands been read one after the other.
            std::exception_ptr nextFailure;
            if (row + 1 < endRow) {
                try {
                    prepareBand(row + 1);
                } catch (...) {
                    nextFailure = std::current_exception();
                }
            }
            crew.waitForBand();
            failure.rethrow();
            if (stop != nullptr && stop->load()) throw EAbort();
            result.written = crew.written();
            result.skipped = crew.skipped();
            result.blank = crew.blank();
            if (progress) {
                progress(std::int64_t{row + 1 - firstRow} * plan.columns,
                         std::int64_t{endRow - firstRow} * plan.columns);
            }
            if (nextFailure) std::rethrow_exception(nextFailure);
        }
        source.verifyRest();
    } catch (const EAbort&) {
        throw;  // a stop, not a fault: the tiles written hold what was read
    } catch (...) {
        // The crew is idle here: every failure is thrown once its band is done.
        if (settings.output == nullptr)
            RemoveWrittenTiles(folderFd.get(), plan, firstRow, names, written);
        throw;
    }
    return result;
}

}  // namespace parketon::engine

/*
 * Cuts a picture into a grid of tile files, holding one band of rows in memory at a time. MakePlan
 * fixes the grid, PlanTile works out the place and size of a single tile from it, and CutTiles
 * uses both to read each band and share its columns among worker threads. Each worker owns a
 * TileMaker, which copies its tile out of the shared band, pads it, encodes it if needed and
 * writes it. The band is read only while no worker is running, and the workers are joined before
 * the next one replaces it. The first exception in a worker stops the others and is thrown again
 * on the calling thread.
 */
#include "cut/cutter.h"

#include "core/errors.h"
#include "tiling/bmpwriter.h"
#include "tiling/tilefile.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace parketon::cut {

// Drop divides rounding down, so a picture 100 wide with tiles 44 wide gets 2 columns and its last
// 12 pixels go into no tile. A picture smaller than one tile gets 0 columns or rows that way,
// which CutTiles accepts as nothing to do. The tile sides must not be 0, as they are divisors
// here.
CutPlan MakePlan(int pictureWidth, int pictureHeight, tiling::TileSize tile, EdgeMode edge) {
    CutPlan plan;
    plan.pictureWidth = pictureWidth;
    plan.pictureHeight = pictureHeight;
    plan.tile = tile;
    plan.edge = edge;
    if (edge == EdgeMode::Drop) {
        plan.columns = pictureWidth / tile.Width;
        plan.rows = pictureHeight / tile.Height;
    } else {
        const tiling::TileGrid grid =
            tiling::ComputeTileGrid(pictureWidth, pictureHeight, tile.Width, tile.Height);
        plan.columns = grid.Columns;
        plan.rows = grid.Rows;
    }
    return plan;
}

// Expects a col and row inside the plan. For a picture 100 wide with tiles 44 wide, column 2
// starts at x = 88 and has min(44, 12) = 12 pixels of content: Keep makes the tile 12 wide, Pad
// makes it 44 wide with padRight = 32.
TileInfo PlanTile(const CutPlan& plan, int col, int row) {
    TileInfo info;
    info.col = col;
    info.row = row;
    // Tiles are numbered down each column first: with 3 rows, column 2, row 1 has index 2 * 3 + 1
    // = 7. The product is taken in 64 bits, as a large grid could overflow an int.
    info.index = std::int64_t{col} * plan.rows + row;
    const std::int64_t x = std::int64_t{col} * plan.tile.Width;
    const std::int64_t y = std::int64_t{row} * plan.tile.Height;
    info.x = static_cast<int>(x);
    info.y = static_cast<int>(y);
    const int contentWidth =
        static_cast<int>(std::min<std::int64_t>(plan.tile.Width, plan.pictureWidth - x));
    const int contentHeight =
        static_cast<int>(std::min<std::int64_t>(plan.tile.Height, plan.pictureHeight - y));
    // Keep leaves the padding fields alone, and TileMaker::make subtracts them from the size, so
    // it relies on TileInfo starting them at 0.
    if (plan.edge == EdgeMode::Keep) {
        info.width = contentWidth;
        info.height = contentHeight;
    } else {
        info.width = plan.tile.Width;
        info.height = plan.tile.Height;
        info.padRight = plan.tile.Width - contentWidth;
        info.padBottom = plan.tile.Height - contentHeight;
    }
    return info;
}

std::uint64_t BmpTileBytes(const TileInfo& tile) {
    return tiling::BmpFileSize(static_cast<std::uint32_t>(tile.width),
                               static_cast<std::uint32_t>(tile.height));
}

std::uint64_t BmpTotalBytes(const CutPlan& plan) {
    // The size depends on the column (width) and the row (height) apart, so the sum of all
    // tiles factors into two short sums.
    std::uint64_t rowBytes = 0;  // summed over columns
    std::uint64_t heights = 0;   // summed over rows
    for (int c = 0; c < plan.columns; ++c) {
        rowBytes += tiling::BmpRowStride(static_cast<std::uint32_t>(PlanTile(plan, c, 0).width));
    }
    for (int r = 0; r < plan.rows; ++r) {
        heights += static_cast<std::uint64_t>(PlanTile(plan, 0, r).height);
    }
    const std::uint64_t headers = static_cast<std::uint64_t>(plan.parts()) * tiling::kBmpHeaderSize;
    // With column widths 44, 44 and 12 the strides are 132 + 132 + 36 = 300 bytes, and with row
    // heights 44 and 6 the sum is 50, so the pixels of the six tiles take 300 * 50 = 15000 bytes.
    return headers + rowBytes * heights;
}

namespace {

// One worker's scratch: a tile buffer for each tile size it meets (at most four: inside,
// right edge, bottom edge, corner), and the encoded bytes of a compressed tile.
class TileMaker {
public:
    // Keeps references to everything but the descriptor, so the plan, settings, names and folder
    // must outlive the maker. The descriptor stays the caller's to close.
    TileMaker(const CutPlan& plan, const CutSettings& settings, const NameTemplate& names,
              const QByteArray& folder, int folderFd)
        : plan_(plan), settings_(settings), names_(names), folder_(folder), folderFd_(folderFd) {}

    // Returns whether the tile was written (false: skipped by --resume).
    bool make(const unsigned char* band, std::size_t stride, int col, int row) {
        const TileInfo info = PlanTile(plan_, col, row);
        const QByteArray name =
            QFile::encodeName(names_.render({info.col, info.row, info.x, info.y, info.index}));
        // Asked before any pixel is copied, so a skipped tile costs only the look at its file.
        if (settings_.resume && alreadyThere(name, info)) return false;

        tiling::BmpImage& tile = buffer(info.width, info.height);
        const int contentWidth = info.width - info.padRight;
        const int contentHeight = info.height - info.padBottom;
        // Buffers are reused from tile to tile, so without this fill the padding would show pixels
        // of an earlier tile. The content is then copied over the top left corner.
        if (info.padRight > 0 || info.padBottom > 0) fillBackground(tile);
        // The band starts at this tile's top row and spans the whole picture width, so only the
        // column offset is needed: 3 bytes for each pixel.
        const unsigned char* source = band + static_cast<std::size_t>(info.x) * 3;
        const auto rowBytes = static_cast<std::size_t>(contentWidth) * 3;
        for (int k = 0; k < contentHeight; ++k) {
            std::memcpy(tile.row(k), source + stride * static_cast<std::size_t>(k), rowBytes);
        }
        if (settings_.format == TileFormat::Bmp) {
            write(name, tile.fileBytes());
        } else {
            write(name, encode(tile));
        }
        return true;
    }

private:
    // The buffers are held by pointer, so a reference returned here stays valid when the vector
    // grows for another size.
    tiling::BmpImage& buffer(int width, int height) {
        for (auto& image : buffers_) {
            if (image->width() == width && image->height() == height) return *image;
        }
        buffers_.push_back(std::make_unique<tiling::BmpImage>(width, height));
        buffers_.back()->fillBlack();  // and the row padding stays 0 from here on
        return *buffers_.back();
    }

    void fillBackground(tiling::BmpImage& tile) const {
        const QRgb bg = settings_.background;
        // The mask drops alpha, so 0xff000000 counts as black and takes the shorter way.
        if ((bg & 0xffffffu) == 0) {
            tile.fillBlack();
            return;
        }
        // Pixels are stored blue first: 0xff102030 becomes the bytes 30 20 10 in hexadecimal.
        const unsigned char bgr[3] = {static_cast<unsigned char>(qBlue(bg)),
                                      static_cast<unsigned char>(qGreen(bg)),
                                      static_cast<unsigned char>(qRed(bg))};
        for (int y = 0; y < tile.height(); ++y) {
            unsigned char* p = tile.row(y);
            for (int x = 0; x < tile.width(); ++x, p += 3) std::memcpy(p, bgr, 3);
        }
    }

    bool alreadyThere(const QByteArray& name, const TileInfo& info) const {
        if (settings_.format == TileFormat::Bmp) {
            struct stat st {};
            // The length a BMP tile must have follows from the plan, so the file need not be
            // opened; one cut short has another length and is made again.
            return ::fstatat(folderFd_, name.constData(), &st, 0) == 0 && S_ISREG(st.st_mode) &&
                   static_cast<std::uint64_t>(st.st_size) == BmpTileBytes(info);
        }
        QImageReader reader(QFile::decodeName(folder_ + name));
        // QImageReader gives an invalid size for a missing or unreadable file, which equals no
        // tile's size, so such a tile is made.
        return reader.size() == QSize(info.width, info.height);
    }

    // A new name is made in one step; an existing file is replaced through a temporary file
    // and a rename, as the window does.
    void write(const QByteArray& name, std::span<const std::uint8_t> bytes) {
        // The flag belongs to this maker and is passed on with each attempt; once it is set, the
        // maker goes straight to the replacing write.
        if (!noUnnamedFiles_ &&
            tiling::WriteNewTileFile(folderFd_, name.constData(), bytes, noUnnamedFiles_))
            return;
        tiling::WriteTileFile(folder_ + name, bytes);
    }

    // The returned bytes lie in encoded_ and last only until the next call, so they must be
    // written before this maker encodes again.
    std::span<const std::uint8_t> encode(const tiling::BmpImage& tile) {
        if (image_.width() != tile.width() || image_.height() != tile.height()) {
            image_ = QImage(tile.width(), tile.height(), QImage::Format_BGR888);
            if (image_.isNull()) throw EOutOfResources(QStringLiteral("Out of system resources"));
        }
        for (int y = 0; y < tile.height(); ++y) {
            // Format_BGR888 has the tile's byte order, so rows copy unchanged. They go one by one
            // because the two images may pad or order their rows differently.
            std::memcpy(image_.scanLine(y), tile.row(y),
                        static_cast<std::size_t>(tile.width()) * 3);
        }
        encoded_.clear();
        QBuffer device(&encoded_);
        device.open(QIODevice::WriteOnly);
        QImageWriter writer(&device, settings_.format == TileFormat::Png ? "png" : "jpeg");
        // A negative quality leaves the choice to Qt's default.
        if (settings_.quality >= 0) writer.setQuality(settings_.quality);
        if (!writer.write(image_)) throw EWriteError();
        device.close();
        return {reinterpret_cast<const std::uint8_t*>(encoded_.constData()),
                static_cast<std::size_t>(encoded_.size())};
    }

    const CutPlan& plan_;
    const CutSettings& settings_;
    const NameTemplate& names_;
    const QByteArray& folder_;
    int folderFd_;
    bool noUnnamedFiles_ = false;
    std::vector<std::unique_ptr<tiling::BmpImage>> buffers_;
    QImage image_;
    QByteArray encoded_;
};

// The first failure of any thread; the others stop at their next tile.
class FirstFailure {
public:
    // Later failures are dropped, as several workers may fail before they notice the flag.
    void record(std::exception_ptr failure) {
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(failure);
        failed_.store(true);
    }
    // Relaxed order is enough: the flag only tells workers to stop, and the exception itself is
    // read after they are joined.
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    // Takes no lock, so call it only when no thread can still record.
    void rethrow() {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false};
};

}  // namespace

// The source must have the picture size the plan was made for: the band is sized from the source,
// while the tile offsets come from the plan.
CutResult CutTiles(BandSource& source, const CutPlan& plan, const CutSettings& settings,
                   const ProgressFn& progress, const std::atomic<bool>* stop) {
    CutResult result;
    if (plan.columns < 1 || plan.rows < 1) return result;
    const NameTemplate names(settings.nameTemplate);
    QByteArray folder = QFile::encodeName(settings.outDir);
    if (!folder.endsWith('/')) folder += '/';

    // Names are made relative to the open folder: no path walk per tile.
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) throw FileCreateError(QFile::decodeName(folder) + names.render({}), errno);
    const auto closeFolder = qScopeGuard([folderFd] { ::close(folderFd); });

    const int jobs = std::max(1, settings.jobs);
    std::vector<std::unique_ptr<TileMaker>> makers;
    for (int k = 0; k < jobs; ++k) {
        // The makers outlive the bands, so their buffers are allocated once and not for each row
        // of tiles.
        makers.push_back(std::make_unique<TileMaker>(plan, settings, names, folder, folderFd));
    }

    // One band of the picture at a time: reading it costs a few per cent of writing its
    // tiles, so memory stays at a single band rather than overlapping two.
    const auto stride = static_cast<std::size_t>(source.width()) * 3;
    const int bandRows = std::min(plan.tile.Height, source.height());
    std::vector<unsigned char> band(stride * static_cast<std::size_t>(bandRows));

    FirstFailure failure;
    std::atomic<std::int64_t> written{0};
    std::atomic<std::int64_t> skipped{0};
    auto stopped = [&] { return failure.failed() || (stop != nullptr && stop->load()); };

    for (int row = 0; row < plan.rows; ++row) {
        const int top = row * plan.tile.Height;
        // The last band may be shorter: at height 100 with tiles 44 high, row 2 starts at 88 and
        // reads 12 rows.
        source.readRows(top, std::min(plan.tile.Height, source.height() - top), band.data(),
                        stride);
        std::atomic<int> nextColumn{0};
        auto work = [&](TileMaker& maker) {
            while (!stopped()) {
                // Each worker takes the next free column, so no column is cut twice and a slow
                // tile does not hold up the rest.
                const int col = nextColumn.fetch_add(1);
                if (col >= plan.columns) return;
                try {
                    if (maker.make(band.data(), stride, col, row)) {
                        written.fetch_add(1, std::memory_order_relaxed);
                    } else {
                        skipped.fetch_add(1, std::memory_order_relaxed);
                    }
                } catch (...) {
                    // An exception leaving a std::thread would end the program, so it is kept
                    // here; the loop then ends at its next check.
                    failure.record(std::current_exception());
                }
            }
        };
        // This thread is the first worker; the others are started for the band.
        std::vector<std::thread> threads;
        threads.reserve(makers.size() - 1);
        try {
            for (std::size_t k = 1; k < makers.size(); ++k) {
                threads.emplace_back(work, std::ref(*makers[k]));
            }
        } catch (...) {
            // Threads already started must still be joined, so a failed start is recorded like a
            // failed tile. The work call below then returns without taking a column.
            failure.record(std::current_exception());
        }
        work(*makers[0]);
        for (auto& thread : threads) thread.join();
        failure.rethrow();
        // Checked after the join, so tiles in flight are complete. A failure takes precedence over
        // a stop.
        if (stop != nullptr && stop->load()) throw EAbort();
        result.written = written.load();
        result.skipped = skipped.load();
        // Runs on the calling thread with no worker active, so the callback needs no locking.
        // Skipped tiles count as done.
        if (progress) progress(std::int64_t{row + 1} * plan.columns, plan.parts());
    }
    return result;
}

}  // namespace parketon::cut

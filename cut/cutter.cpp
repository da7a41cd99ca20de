#include "cut/cutter.h"

#include "core/errors.h"
#include "tiling/bmpwriter.h"
#include "tiling/tilefile.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace parketon::cut {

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

TileInfo PlanTile(const CutPlan& plan, int col, int row) {
    TileInfo info;
    info.col = col;
    info.row = row;
    info.index = std::int64_t{col} * plan.rows + row;
    const std::int64_t x = std::int64_t{col} * plan.tile.Width;
    const std::int64_t y = std::int64_t{row} * plan.tile.Height;
    info.x = static_cast<int>(x);
    info.y = static_cast<int>(y);
    const int contentWidth =
        static_cast<int>(std::min<std::int64_t>(plan.tile.Width, plan.pictureWidth - x));
    const int contentHeight =
        static_cast<int>(std::min<std::int64_t>(plan.tile.Height, plan.pictureHeight - y));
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
    std::uint64_t headers = 0;
    std::uint64_t rowBytes = 0;  // summed over columns
    std::uint64_t heights = 0;   // summed over rows
    for (int c = 0; c < plan.columns; ++c) {
        rowBytes += tiling::BmpRowStride(static_cast<std::uint32_t>(PlanTile(plan, c, 0).width));
    }
    for (int r = 0; r < plan.rows; ++r) heights += static_cast<std::uint64_t>(PlanTile(plan, 0, r).height);
    headers = static_cast<std::uint64_t>(plan.parts()) * tiling::kBmpHeaderSize;
    return headers + rowBytes * heights;
}

namespace {

// One worker's scratch: a tile buffer for each tile size it meets (at most four: inside,
// right edge, bottom edge, corner), and the encoded bytes of a compressed tile.
class TileMaker {
public:
    TileMaker(const CutPlan& plan, const CutSettings& settings, const NameTemplate& names,
              const QByteArray& folder)
        : plan_(plan), settings_(settings), names_(names), folder_(folder) {}

    // Returns whether the tile was written (false: skipped by --resume).
    bool make(const unsigned char* band, std::size_t stride, int col, int row) {
        const TileInfo info = PlanTile(plan_, col, row);
        QByteArray path = folder_;
        path += QFile::encodeName(names_.render(
            {info.col, info.row, info.x, info.y, info.index}));
        if (settings_.resume && alreadyThere(path, info)) return false;

        tiling::BmpImage& tile = buffer(info.width, info.height);
        const int contentWidth = info.width - info.padRight;
        const int contentHeight = info.height - info.padBottom;
        if (info.padRight > 0 || info.padBottom > 0) fillBackground(tile);
        const unsigned char* source = band + static_cast<std::size_t>(info.x) * 3;
        const auto rowBytes = static_cast<std::size_t>(contentWidth) * 3;
        for (int k = 0; k < contentHeight; ++k) {
            std::memcpy(tile.row(k), source + stride * static_cast<std::size_t>(k), rowBytes);
        }
        if (settings_.format == TileFormat::Bmp) {
            tiling::WriteTileFile(path, tile.fileBytes());
        } else {
            writeCompressed(path, tile);
        }
        return true;
    }

private:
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

    bool alreadyThere(const QByteArray& path, const TileInfo& info) const {
        if (settings_.format == TileFormat::Bmp) {
            struct stat st {};
            return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
                   static_cast<std::uint64_t>(st.st_size) == BmpTileBytes(info);
        }
        QImageReader reader(QFile::decodeName(path));
        return reader.size() == QSize(info.width, info.height);
    }

    void writeCompressed(const QByteArray& path, const tiling::BmpImage& tile) {
        if (image_.width() != tile.width() || image_.height() != tile.height()) {
            image_ = QImage(tile.width(), tile.height(), QImage::Format_BGR888);
            if (image_.isNull()) throw EOutOfResources(QStringLiteral("Out of system resources"));
        }
        for (int y = 0; y < tile.height(); ++y) {
            std::memcpy(image_.scanLine(y), tile.row(y), static_cast<std::size_t>(tile.width()) * 3);
        }
        encoded_.clear();
        QBuffer device(&encoded_);
        device.open(QIODevice::WriteOnly);
        QImageWriter writer(&device, settings_.format == TileFormat::Png ? "png" : "jpeg");
        if (settings_.quality >= 0) writer.setQuality(settings_.quality);
        if (!writer.write(image_)) throw EWriteError();
        device.close();
        tiling::WriteTileFile(
            path, std::span<const std::uint8_t>(
                      reinterpret_cast<const std::uint8_t*>(encoded_.constData()),
                      static_cast<std::size_t>(encoded_.size())));
    }

    const CutPlan& plan_;
    const CutSettings& settings_;
    const NameTemplate& names_;
    const QByteArray& folder_;
    std::vector<std::unique_ptr<tiling::BmpImage>> buffers_;
    QImage image_;
    QByteArray encoded_;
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

}  // namespace

CutResult CutTiles(BandSource& source, const CutPlan& plan, const CutSettings& settings,
                   const ProgressFn& progress, const std::atomic<bool>* stop) {
    CutResult result;
    if (plan.columns < 1 || plan.rows < 1) return result;
    const NameTemplate names(settings.nameTemplate);
    QByteArray folder = QFile::encodeName(settings.outDir);
    if (!folder.endsWith('/')) folder += '/';

    const int jobs = std::max(1, settings.jobs);
    std::vector<std::unique_ptr<TileMaker>> makers;
    for (int k = 0; k < jobs; ++k) {
        makers.push_back(std::make_unique<TileMaker>(plan, settings, names, folder));
    }

    // Two bands: the threads cut one while this thread reads the next from the file.
    const auto stride = static_cast<std::size_t>(source.width()) * 3;
    const int bandRows = std::min(plan.tile.Height, source.height());
    std::vector<unsigned char> bands[2];
    for (auto& band : bands) band.resize(stride * static_cast<std::size_t>(bandRows));
    auto readBand = [&](int row, std::vector<unsigned char>& band) {
        const int top = row * plan.tile.Height;
        const int count = std::min(plan.tile.Height, source.height() - top);
        source.readRows(top, count, band.data(), stride);
    };

    FirstFailure failure;
    std::atomic<std::int64_t> written{0};
    std::atomic<std::int64_t> skipped{0};
    auto stopped = [&] { return failure.failed() || (stop != nullptr && stop->load()); };

    readBand(0, bands[0]);
    for (int row = 0; row < plan.rows; ++row) {
        const unsigned char* band = bands[row % 2].data();
        std::atomic<int> nextColumn{0};
        auto work = [&](TileMaker& maker) {
            while (!stopped()) {
                const int col = nextColumn.fetch_add(1);
                if (col >= plan.columns) return;
                try {
                    if (maker.make(band, stride, col, row)) {
                        written.fetch_add(1, std::memory_order_relaxed);
                    } else {
                        skipped.fetch_add(1, std::memory_order_relaxed);
                    }
                } catch (...) {
                    failure.record(std::current_exception());
                }
            }
        };
        std::vector<std::thread> threads;
        threads.reserve(makers.size());
        try {
            for (auto& maker : makers) threads.emplace_back(work, std::ref(*maker));
        } catch (...) {
            failure.record(std::current_exception());
        }
        if (row + 1 < plan.rows && !stopped()) {
            try {
                readBand(row + 1, bands[(row + 1) % 2]);
            } catch (...) {
                failure.record(std::current_exception());
            }
        }
        for (auto& thread : threads) thread.join();
        failure.rethrow();
        if (stop != nullptr && stop->load()) throw EAbort();
        result.written = written.load();
        result.skipped = skipped.load();
        if (progress) progress(std::int64_t{row + 1} * plan.columns, plan.parts());
    }
    return result;
}

}  // namespace parketon::cut

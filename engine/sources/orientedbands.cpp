#include "engine/sources/orientedbands.h"

#include "core/errors.h"
#include "engine/sources/alignedbands.h"
#include "engine/sources/sourcesupport.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace parketon::engine {

namespace {

constexpr std::size_t kBlock = kOrientationBlock;
// The most runs of blocks spooled or placed at once, each with a block of its own.
constexpr int kBlockTasks = 8;

// Reverses the order of the `width` pixels of `bpp` bytes in `row`.
template <std::size_t Bpp>
void MirrorRow(unsigned char* row, std::size_t width) {
    unsigned char* left = row;
    unsigned char* right = row + (width - 1) * Bpp;
    unsigned char pixel[Bpp];
    while (left < right) {
        std::memcpy(pixel, left, Bpp);
        std::memcpy(left, right, Bpp);
        std::memcpy(right, pixel, Bpp);
        left += Bpp;
        right -= Bpp;
    }
}

void MirrorRow(unsigned char* row, std::size_t width, std::size_t bpp) {
    if (width < 2) return;
    switch (bpp) {
        case 1:
            return MirrorRow<1>(row, width);
        case 2:
            return MirrorRow<2>(row, width);
        case 3:
            return MirrorRow<3>(row, width);
        case 4:
            return MirrorRow<4>(row, width);
        case 6:
            return MirrorRow<6>(row, width);
        case 8:
            return MirrorRow<8>(row, width);
        default:
            break;
    }
    std::vector<unsigned char> pixel(bpp);
    for (std::size_t l = 0, r = width - 1; l < r; ++l, --r) {
        std::memcpy(pixel.data(), row + l * bpp, bpp);
        std::memcpy(row + l * bpp, row + r * bpp, bpp);
        std::memcpy(row + r * bpp, pixel.data(), bpp);
    }
}

// Orientation 2: each row mirrored as it is read.
class MirroredBands final : public BandSource {
public:
    explicit MirroredBands(std::unique_ptr<BandSource> inner) : inner_(std::move(inner)) {}

    int width() const override { return inner_->width(); }
    int height() const override { return inner_->height(); }
    PixelLayout layout() const override { return inner_->layout(); }
    int bandAlignment() const override { return inner_->bandAlignment(); }
    void verifyRest() override { inner_->verifyRest(); }
    void skipRows(int top, int count) override { inner_->skipRows(top, count); }
    void decodeInParallel(RunInParallel run) override { inner_->decodeInParallel(std::move(run)); }
    void readOnlyForward() override { inner_->readOnlyForward(); }

    void readRows(int top, int count, unsigned char* dest, std::size_t stride) override {
        inner_->readRows(top, count, dest, stride);
        const auto width = static_cast<std::size_t>(inner_->width());
        const std::size_t bpp = BytesPerPixel(inner_->layout());
        for (int k = 0; k < count; ++k)
            MirrorRow(dest + stride * static_cast<std::size_t>(k), width, bpp);
    }

private:
    std::unique_ptr<BandSource> inner_;
};

// Where a stored pixel goes: the displayed picture's rows are the stored columns where the
// axes swap, and either coordinate may run backwards.
struct Mapping {
    bool swap = false;
    bool flipX = false;  // the stored x runs backwards along its displayed axis
    bool flipY = false;  // and the stored y
};

Mapping MappingOf(int orientation) {
    switch (orientation) {
        case 2:
            return {false, true, false};
        case 3:
            return {false, true, true};
        case 4:
            return {false, false, true};
        case 5:
            return {true, false, false};
        case 6:
            return {true, false, true};
        case 7:
            return {true, true, true};
        case 8:
            return {true, true, false};
        default:
            return {};
    }
}

QString TempFolder(const QString& spoolFolder) {
    if (!spoolFolder.isEmpty()) return spoolFolder;
    const QString tmp = qEnvironmentVariable("TMPDIR");
    return tmp.isEmpty() ? QStringLiteral("/tmp") : tmp;
}

// An unnamed file in `folder`: O_TMPFILE, or a named one removed at once where the file
// system does not have it. The descriptor is the caller's.
int UnnamedFile(const QString& folder, const QString& path) {
    const QByteArray name = QFile::encodeName(folder);
    int fd = ::open(name.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        QByteArray pattern = name + "/.parketon-orient-XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(pattern.constData());
    }
    if (fd < 0) {
        const int error = errno;
        throw Error(QStringLiteral("Cannot create a temporary file in \"%1\" to orient \"%2\": %3")
                        .arg(QFileInfo(folder).absoluteFilePath(),
                             QFileInfo(path).absoluteFilePath(), SystemReason(error)));
    }
    return fd;
}

// Copies a block's pixels to the strip of displayed rows they fall in.
template <std::size_t Bpp>
void PlaceBlock(const unsigned char* block, int blockX, int blockY, int storedWidth,
                int storedHeight, const Mapping& map, int stripTop, unsigned char* strip,
                std::size_t stripStride, std::size_t bpp) {
    const std::size_t size = Bpp == 0 ? bpp : Bpp;
    const int x0 = blockX * static_cast<int>(kBlock);
    const int y0 = blockY * static_cast<int>(kBlock);
    const int columns = std::min(static_cast<int>(kBlock), storedWidth - x0);
    const int rows = std::min(static_cast<int>(kBlock), storedHeight - y0);
    const auto at = [&](int x, int y) {
        return strip +
               static_cast<std::ptrdiff_t>(y - stripTop) *
                   static_cast<std::ptrdiff_t>(stripStride) +
               static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(size);
    };
    const std::ptrdiff_t inRow = static_cast<std::ptrdiff_t>(kBlock * size);
    // Each displayed row's run from this block written in order, the block read across.
    if (map.swap) {
        // A stored column becomes a displayed row; the stored y runs along it.
        const std::ptrdiff_t step =
            map.flipY ? -static_cast<std::ptrdiff_t>(size) : static_cast<std::ptrdiff_t>(size);
        for (int c = 0; c < columns; ++c) {
            const int sx = x0 + c;
            const int y = map.flipX ? storedWidth - 1 - sx : sx;
            unsigned char* out = at(map.flipY ? storedHeight - 1 - y0 : y0, y);
            const unsigned char* in =
                block + static_cast<std::ptrdiff_t>(c) * static_cast<std::ptrdiff_t>(size);
            for (int r = 0; r < rows; ++r, out += step, in += inRow) std::memcpy(out, in, size);
        }
        return;
    }
    for (int r = 0; r < rows; ++r) {
        const int sy = y0 + r;
        const int y = map.flipY ? storedHeight - 1 - sy : sy;
        const unsigned char* in = block + r * inRow;
        if (!map.flipX) {
            std::memcpy(at(x0, y), in, static_cast<std::size_t>(columns) * size);
            continue;
        }
        unsigned char* out = at(storedWidth - 1 - x0, y);
        for (int c = 0; c < columns; ++c, out -= size, in += size) std::memcpy(out, in, size);
    }
}

// Orientations 3 to 8: the stored picture spooled once into blocks on disk, the displayed
// rows made from the strip of blocks (a stored row of blocks, or a column where the axes swap)
// that holds them.
class SpooledBands final : public BandSource {
public:
    SpooledBands(std::unique_ptr<BandSource> inner, int orientation, QString path, QString folder)
        : inner_(std::move(inner)),
          map_(MappingOf(orientation)),
          path_(std::move(path)),
          folder_(TempFolder(folder)),
          storedWidth_(inner_->width()),
          storedHeight_(inner_->height()),
          bpp_(BytesPerPixel(inner_->layout())),
          blocksX_((storedWidth_ + static_cast<int>(kBlock) - 1) / static_cast<int>(kBlock)),
          blocksY_((storedHeight_ + static_cast<int>(kBlock) - 1) / static_cast<int>(kBlock)) {
        if (inner_->bandAlignment() > 1) aligned_.emplace(*inner_);
    }

    int width() const override { return map_.swap ? storedHeight_ : storedWidth_; }
    int height() const override { return map_.swap ? storedWidth_ : storedHeight_; }
    PixelLayout layout() const override { return inner_->layout(); }
    void verifyRest() override { reader().verifyRest(); }
    void decodeInParallel(RunInParallel run) override {
        run_ = run;
        inner_->decodeInParallel(std::move(run));
    }
    // Bands are read from the spooled copy in any order; a skipped band costs nothing.
    void skipRows(int, int) override {}

    void readRows(int top, int count, unsigned char* dest, std::size_t stride) override {
        if (count <= 0) return;
        if (file_.get() < 0) spool();
        const std::size_t rowBytes = static_cast<std::size_t>(width()) * bpp_;
        for (int y = top; y < top + count; ++y) {
            const int strip = StripOf(y);
            if (strip != stripIndex_) loadStrip(strip);
            std::memcpy(dest + stride * static_cast<std::size_t>(y - top),
                        strip_.data() + static_cast<std::size_t>(y - stripTop_) * rowBytes,
                        rowBytes);
        }
    }

private:
    BandSource& reader() { return aligned_ ? static_cast<BandSource&>(*aligned_) : *inner_; }

    std::size_t blockBytes() const { return kBlock * kBlock * bpp_; }
    off_t blockOffset(int bx, int by) const {
        return static_cast<off_t>(
            (static_cast<std::uint64_t>(by) * static_cast<std::uint64_t>(blocksX_) +
             static_cast<std::uint64_t>(bx)) *
            blockBytes());
    }

    // The strip (stored row of blocks, or column where the axes swap) that holds displayed row y.
    int StripOf(int y) const {
        if (map_.swap) {
            const int sx = map_.flipX ? storedWidth_ - 1 - y : y;
            return sx / static_cast<int>(kBlock);
        }
        const int sy = map_.flipY ? storedHeight_ - 1 - y : y;
        return sy / static_cast<int>(kBlock);
    }

    // Runs task(k, buffer) for k = 0 .. count - 1: on the crew's threads where it offered them,
    // in up to kBlockTasks runs of neighbouring blocks, each with a block buffer of its own.
    template <typename Task>
    void forBlocks(int count, const Task& task) {
        const int runs = run_ ? std::min(count, kBlockTasks) : std::min(count, 1);
        buffers_.resize(static_cast<std::size_t>(std::max(runs, 1)));
        const auto runOf = [&](int k) {
            std::vector<unsigned char>& buffer = buffers_[static_cast<std::size_t>(k)];
            buffer.resize(blockBytes());
            for (int b = count * k / runs; b < count * (k + 1) / runs; ++b) task(b, buffer);
        };
        if (runs > 1) {
            run_(runs, runOf);
        } else if (runs == 1) {
            runOf(0);
        }
    }

    void writeFailed(int error) const {
        throw Error(QStringLiteral("Cannot write the temporary copy of \"%1\" to orient it: %2")
                        .arg(QFileInfo(path_).absoluteFilePath(), SystemReason(error)));
    }

    // The stored picture, top to bottom, into blocks: each row of blocks read as one band, and
    // put into blocks on a thread of its own while the next one is decoded.
    void spool() {
        FileHandle file(UnnamedFile(folder_, path_));
        reader().readOnlyForward();
        const std::size_t rowBytes = static_cast<std::size_t>(storedWidth_) * bpp_;
        std::vector<unsigned char> decoding(rowBytes * kBlock);
        std::vector<unsigned char> writing(rowBytes * kBlock);
        std::vector<unsigned char> block(blockBytes());
        std::thread writer;
        std::exception_ptr failure;
        const auto written = [&] {
            if (writer.joinable()) writer.join();
            if (failure) std::rethrow_exception(failure);
        };
        try {
            for (int by = 0; by < blocksY_; ++by) {
                const int top = by * static_cast<int>(kBlock);
                const int count = std::min(static_cast<int>(kBlock), storedHeight_ - top);
                reader().readRows(top, count, decoding.data(), rowBytes);
                written();
                std::swap(decoding, writing);
                writer = std::thread([&, by, count] {
                    try {
                        writeRowOfBlocks(file.get(), writing, by, count, block);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                });
            }
            written();
        } catch (...) {
            if (writer.joinable()) writer.join();
            throw;
        }
        file_.reset(file.release());
    }

    // Stored rows by * kBlock on (`count` of them) into their blocks in the file.
    void writeRowOfBlocks(int fd, const std::vector<unsigned char>& rows, int by, int count,
                          std::vector<unsigned char>& block) const {
        const std::size_t rowBytes = static_cast<std::size_t>(storedWidth_) * bpp_;
        for (int bx = 0; bx < blocksX_; ++bx) {
            const std::size_t x0 = static_cast<std::size_t>(bx) * kBlock;
            const std::size_t columns =
                std::min(kBlock, static_cast<std::size_t>(storedWidth_) - x0);
            for (int r = 0; r < count; ++r) {
                std::memcpy(block.data() + static_cast<std::size_t>(r) * kBlock * bpp_,
                            rows.data() + static_cast<std::size_t>(r) * rowBytes + x0 * bpp_,
                            columns * bpp_);
            }
            writeAll(fd, block.data(), block.size(), blockOffset(bx, by));
        }
    }

    void writeAll(int fd, const unsigned char* bytes, std::size_t length, off_t at) const {
        while (length > 0) {
            const ssize_t put = ::pwrite(fd, bytes, length, at);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) writeFailed(errno);
            if (put == 0) writeFailed(ENOSPC);
            bytes += put;
            at += put;
            length -= static_cast<std::size_t>(put);
        }
    }

    void readBlock(int bx, int by, std::vector<unsigned char>& block) const {
        std::size_t done = 0;
        while (done < block.size()) {
            const ssize_t got = ::pread(file_.get(), block.data() + done, block.size() - done,
                                        blockOffset(bx, by) + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                throw Error(QStringLiteral("Cannot read the temporary copy of \"%1\" back: %2")
                                .arg(QFileInfo(path_).absoluteFilePath(),
                                     SystemReason(got < 0 ? errno : EIO)));
            }
            done += static_cast<std::size_t>(got);
        }
    }

    // The displayed rows of strip `index`, made from its blocks.
    void loadStrip(int index) {
        // The displayed rows the strip's stored pixels land on.
        const int first = index * static_cast<int>(kBlock);
        const int along = map_.swap ? storedWidth_ : storedHeight_;
        const bool flip = map_.swap ? map_.flipX : map_.flipY;
        const int span = std::min(static_cast<int>(kBlock), along - first);
        stripTop_ = flip ? along - first - span : first;
        const std::size_t stride = static_cast<std::size_t>(width()) * bpp_;
        strip_.resize(stride * static_cast<std::size_t>(span));
        const int blocks = map_.swap ? blocksY_ : blocksX_;
        // Each block lands on rows (or columns) of the strip of its own.
        forBlocks(blocks, [&](int k, std::vector<unsigned char>& block) {
            const int bx = map_.swap ? index : k;
            const int by = map_.swap ? k : index;
            readBlock(bx, by, block);
            place(block, bx, by, stride);
        });
        stripIndex_ = index;
    }

    void place(const std::vector<unsigned char>& block, int bx, int by, std::size_t stride) {
        const auto call = [&]<std::size_t Bpp>() {
            PlaceBlock<Bpp>(block.data(), bx, by, storedWidth_, storedHeight_, map_, stripTop_,
                            strip_.data(), stride, bpp_);
        };
        switch (bpp_) {
            case 1:
                return call.template operator()<1>();
            case 2:
                return call.template operator()<2>();
            case 3:
                return call.template operator()<3>();
            case 4:
                return call.template operator()<4>();
            case 6:
                return call.template operator()<6>();
            case 8:
                return call.template operator()<8>();
            default:
                return call.template operator()<0>();
        }
    }

    std::unique_ptr<BandSource> inner_;
    std::optional<AlignedBands> aligned_;  // over inner_, where it decodes runs of rows
    Mapping map_;
    QString path_;
    QString folder_;
    int storedWidth_;
    int storedHeight_;
    std::size_t bpp_;
    int blocksX_;
    int blocksY_;
    FileHandle file_;  // the spooled copy, once made
    std::vector<unsigned char> strip_;
    int stripIndex_ = -1;
    int stripTop_ = 0;
    RunInParallel run_;                                // the crew's threads, while offered
    std::vector<std::vector<unsigned char>> buffers_;  // a block for each run of forBlocks
};

}  // namespace

std::uint64_t OrientationBytes(int width, int height, int pixelBytes, int orientation) {
    if (orientation < 3 || orientation > 8) return 0;
    const auto bpp = static_cast<std::uint64_t>(std::max(pixelBytes, 1));
    const auto longer = static_cast<std::uint64_t>(std::max({width, height, 0}));
    // Two strips while spooling (one decoded, one written), one displayed strip after; a block
    // for each run of blocks beside.
    return 2 * kBlock * longer * bpp + (kBlockTasks + 1) * kBlock * kBlock * bpp;
}

std::unique_ptr<BandSource> OrientedBands(std::unique_ptr<BandSource> stored, int orientation,
                                          const QString& path, const QString& spoolFolder) {
    if (orientation == 2) return std::make_unique<MirroredBands>(std::move(stored));
    if (orientation < 3 || orientation > 8) return stored;
    return std::make_unique<SpooledBands>(std::move(stored), orientation, path, spoolFolder);
}

}  // namespace parketon::engine

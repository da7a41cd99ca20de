#include "tiling/tileexport.h"

#include "core/errors.h"
#include "tiling/tilefile.h"

#include <QCoreApplication>
#include <QFile>
#include <QRect>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace parketon::tiling {

namespace {

// Copies `count` pixels of a 32-bit row (0xAARRGGBB words) as BGR; alpha is dropped, as a
// plain copy onto a 24-bit surface drops it. The hot loop of the export: four pixels become
// three words, which on a little-endian machine are the twelve bytes B G R B G R ...
void CopyRgb32Words(const uchar* __restrict source, int count, std::uint8_t* __restrict out) {
    const auto* pixels = reinterpret_cast<const QRgb*>(source);
    int i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= count; i += 4, out += 12) {
            const std::uint32_t a = pixels[i] & 0xFFFFFF, b = pixels[i + 1] & 0xFFFFFF,
                                c = pixels[i + 2] & 0xFFFFFF, d = pixels[i + 3] & 0xFFFFFF;
            const std::uint32_t words[3] = {a | b << 24, b >> 8 | c << 16, c >> 16 | d << 8};
            std::memcpy(out, words, 12);
        }
    }
    for (; i < count; ++i, out += 3) {
        const QRgb p = pixels[i];
        out[0] = std::uint8_t(qBlue(p));
        out[1] = std::uint8_t(qGreen(p));
        out[2] = std::uint8_t(qRed(p));
    }
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The same copy as a plain byte loop (little-endian: a pixel's bytes are B G R A), which the
// vectoriser turns into byte shuffles where the processor has them (SSSE3, AVX2): about twice
// as fast as the word loop. Plain x86-64 has no byte shuffle, so there the word loop stays.
[[gnu::always_inline]] inline void CopyRgb32Bytes(const uchar* __restrict source, int count,
                                                  std::uint8_t* __restrict out) {
    for (int i = 0; i < count; ++i) {
        out[3 * i] = source[4 * i];
        out[3 * i + 1] = source[4 * i + 1];
        out[3 * i + 2] = source[4 * i + 2];
    }
}
[[gnu::target("avx2")]] void CopyRgb32Avx2(const uchar* __restrict source, int count,
                                           std::uint8_t* __restrict out) {
    CopyRgb32Bytes(source, count, out);
}
[[gnu::target("ssse3")]] void CopyRgb32Ssse3(const uchar* __restrict source, int count,
                                             std::uint8_t* __restrict out) {
    CopyRgb32Bytes(source, count, out);
}
using CopyRowFn = void (*)(const uchar*, int, std::uint8_t*);
CopyRowFn PickRgb32Copy() {
    if constexpr (std::endian::native != std::endian::little) return CopyRgb32Words;
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return CopyRgb32Avx2;
    if (__builtin_cpu_supports("ssse3")) return CopyRgb32Ssse3;
    return CopyRgb32Words;
}
void CopyRgb32(const uchar* source, int count, std::uint8_t* out) {
    static const CopyRowFn copy = PickRgb32Copy();
    copy(source, count, out);
}
#else
void CopyRgb32(const uchar* source, int count, std::uint8_t* out) {
    CopyRgb32Words(source, count, out);
}
#endif

void CopyRgb888(const uchar* __restrict source, int count, std::uint8_t* __restrict out) {
    for (int i = 0; i < count; ++i, out += 3, source += 3) {
        out[0] = source[2];
        out[1] = source[1];
        out[2] = source[0];
    }
}

using BgrTable = std::array<std::array<std::uint8_t, 3>, 256>;

// Indices past the colour table read as black.
BgrTable PaletteOf(const QImage& image) {
    BgrTable table{};
    const QList<QRgb> colours = image.colorTable();
    const auto count = std::min<qsizetype>(colours.size(), 256);
    for (qsizetype i = 0; i < count; ++i)
        table[std::size_t(i)] = {std::uint8_t(qBlue(colours[i])), std::uint8_t(qGreen(colours[i])),
                                 std::uint8_t(qRed(colours[i]))};
    return table;
}

void CopyIndexed8(const uchar* source, int count, const BgrTable& palette, std::uint8_t* out) {
    for (int i = 0; i < count; ++i, out += 3) std::memcpy(out, palette[source[i]].data(), 3);
}

// Copies the `inside` rectangle of `image` to the tile's top-left, row by row, reading the
// formats a bitmap is decoded to directly. Only const access: the picture's pixels are shared
// with the view and must not be detached (copied) by the export.
void CopyInside(const QImage& image, const QRect& inside, BmpImage& tile) {
    const int x0 = inside.left();
    const int count = inside.width();
    switch (image.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            for (int y = 0; y < inside.height(); ++y)
                CopyRgb32(image.constScanLine(inside.top() + y) + x0 * 4, count, tile.row(y));
            return;
        case QImage::Format_RGB888:
            for (int y = 0; y < inside.height(); ++y)
                CopyRgb888(image.constScanLine(inside.top() + y) + x0 * 3, count, tile.row(y));
            return;
        case QImage::Format_BGR888:
            for (int y = 0; y < inside.height(); ++y)
                std::memcpy(tile.row(y), image.constScanLine(inside.top() + y) + x0 * 3,
                            std::size_t(count) * 3);
            return;
        case QImage::Format_Indexed8: {
            const BgrTable palette = PaletteOf(image);
            for (int y = 0; y < inside.height(); ++y)
                CopyIndexed8(image.constScanLine(inside.top() + y) + x0, count, palette,
                             tile.row(y));
            return;
        }
        default: {
            // 16-bit, 1-bit and the rarer formats: only this tile's part is converted.
            const QImage part = image.copy(inside).convertToFormat(QImage::Format_RGB32);
            if (part.isNull()) throw EOutOfResources(QStringLiteral("Out of system resources"));
            for (int y = 0; y < part.height(); ++y)
                CopyRgb32(part.constScanLine(y), count, tile.row(y));
            return;
        }
    }
}

// Starts fetching the picture rows of tile (column, row) into the cache. A tile's rows lie a
// picture line apart, each on its own page, where the hardware does not see them coming:
// fetched while the tile before is being written, they no longer stall the copy. A tile
// too large to stay in the cache until its turn is left to the copy itself.
void PrefetchTile(const QImage& bitmap, std::int32_t column, std::int32_t row, TileSize size) {
    if (bitmap.isNull()) return;
    const PixelRect source = TileSourceRect(column, row, size);
    const std::int64_t top = std::max<std::int64_t>(source.Top, 0);
    const std::int64_t bottom = std::min<std::int64_t>(source.Bottom, bitmap.height());
    const std::int64_t depth = bitmap.depth();
    const std::int64_t first = std::max<std::int64_t>(source.Left, 0) * depth / 8 & ~63;
    const std::int64_t last =
        (std::min<std::int64_t>(source.Right, bitmap.width()) * depth + 7) / 8;
    if ((bottom - top) * (last - first) > 512 * 1024) return;
    const uchar* const bits = bitmap.constBits();
    const qsizetype stride = bitmap.bytesPerLine();
    for (std::int64_t y = top; y < bottom; ++y) {
        const uchar* const line = bits + y * stride;
        for (std::int64_t offset = first; offset < last; offset += 64)
            __builtin_prefetch(line + offset);
    }
}

// The export's target folder, open for the length of one export.
struct FolderHandle {
    explicit FolderHandle(const char* path) : fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~FolderHandle() {
        if (fd >= 0) close(fd);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    const int fd;
};

// Makes tiles on a thread of its own, one at a time: while the export writes one tile, the
// next one is being made. The export still writes the tiles in their order, and a failure to
// make a tile is reported when that tile's turn comes, after the tile before it was written.
class TileMaker {
public:
    explicit TileMaker(const QImage& bitmap) : bitmap_(bitmap), thread_([this] { run(); }) {}
    ~TileMaker() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    TileMaker(const TileMaker&) = delete;
    TileMaker& operator=(const TileMaker&) = delete;

    void start(std::int32_t column, std::int32_t row, BmpImage& tile) {
        {
            const std::lock_guard lock(mutex_);
            column_ = column;
            row_ = row;
            tile_ = &tile;
        }
        wake_.notify_one();
    }

    // Waits for the tile that start() asked for; throws what making it threw.
    void finish() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return tile_ == nullptr; });
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || tile_ != nullptr; });
            if (tile_ == nullptr) return;  // asked to quit with nothing in hand
            lock.unlock();
            std::exception_ptr failure;
            try {
                MakeTile(bitmap_, column_, row_, *tile_);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            failure_ = failure;
            tile_ = nullptr;
            done_.notify_one();
        }
    }

    const QImage& bitmap_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::int32_t column_ = 0;
    std::int32_t row_ = 0;
    BmpImage* tile_ = nullptr;
    std::exception_ptr failure_;
    bool quit_ = false;
    std::thread thread_;  // last: it starts once everything it uses is there
};

// Tiles of at least this many bytes are made ahead on a thread of their own; for smaller ones
// the hand-over would cost about as much as making them.
constexpr std::size_t kMakeAheadBytes = 64 * 1024;

}  // namespace

PixelRect TileSourceRect(std::int32_t column, std::int32_t row, TileSize size) {
    const std::int64_t left = std::int64_t{column} * size.Width;
    const std::int64_t top = std::int64_t{row} * size.Height;
    return {left, top, left + size.Width, top + size.Height};
}

QString TileFileName(const QString& folder, std::int32_t column, std::int32_t row) {
    return QStringLiteral("%1/%2-%3.bmp").arg(folder).arg(column).arg(row);
}

void MakeTile(const QImage& bitmap, std::int32_t column, std::int32_t row, BmpImage& tile) {
    if (bitmap.isNull())
        throw EInvalidGraphicOperation(
            QStringLiteral("Can only modify an image if it contains a bitmap"));
    const PixelRect source = TileSourceRect(column, row, {tile.width(), tile.height()});
    const std::int64_t left = std::max<std::int64_t>(source.Left, 0);
    const std::int64_t top = std::max<std::int64_t>(source.Top, 0);
    const std::int64_t right = std::min<std::int64_t>(source.Right, bitmap.width());
    const std::int64_t bottom = std::min<std::int64_t>(source.Bottom, bitmap.height());
    const bool covered = left == source.Left && top == source.Top && right == source.Right &&
                         bottom == source.Bottom;
    // A tile wholly inside the picture is overwritten completely (its row padding stays 0
    // from the buffer's first fill), so only the edge tiles need the black fill.
    if (!covered) tile.fillBlack();
    if (left >= right || top >= bottom) return;
    CopyInside(bitmap, QRect(int(left), int(top), int(right - left), int(bottom - top)), tile);
}

void ExportTiles(const TileExportJob& job, const TileCallback& afterTile) {
    if (job.Grid.Columns < 1 || job.Grid.Rows < 1) return;

    // The full path, in the file system's encoding, is only needed when a tile goes the
    // ordinary way (an existing name, no unnamed files) or fails.
    QByteArray path = QFile::encodeName(job.Folder);
    path.append('/');
    const qsizetype folderLength = path.size();

    // New names are made in the folder by its descriptor, opened once per export. A folder
    // that cannot be opened leaves every tile to WriteTileFile, which reports why.
    FolderHandle folder(path.constData());
    bool unnamedFiles = folder.fd >= 0;

    // Large tiles are made one ahead on a second thread, in a second buffer, while the tile
    // before is written; small ones one after the other in a single buffer. Either way each
    // tile is complete before it is written, and the tiles are written in order. The buffers
    // outlive the maker, which finishes the tile in hand before it goes.
    std::unique_ptr<BmpImage> tile;
    std::unique_ptr<BmpImage> nextTile;
    std::unique_ptr<TileMaker> maker;
    if (!job.Bitmap.isNull() &&
        BmpFileSize(std::uint32_t(job.Size.Width), std::uint32_t(job.Size.Height)) >=
            kMakeAheadBytes &&
        job.Grid.Columns * std::int64_t{job.Grid.Rows} > 1) {
        try {
            maker = std::make_unique<TileMaker>(job.Bitmap);
        } catch (const std::system_error&) {
            // No thread to be had: the tiles are made one after the other.
        }
    }
    bool nextMade = false;  // nextTile holds the tile whose turn it is
    char name[32];
    for (std::int32_t column = 0; column < job.Grid.Columns; ++column) {
        for (std::int32_t row = 0; row < job.Grid.Rows; ++row) {
            const bool last = row + 1 == job.Grid.Rows && column + 1 == job.Grid.Columns;
            const std::int32_t nextColumn = row + 1 < job.Grid.Rows ? column : column + 1;
            const std::int32_t nextRow = row + 1 < job.Grid.Rows ? row + 1 : 0;
            if (nextMade) {
                std::swap(tile, nextTile);
                nextMade = false;
            } else {
                if (!tile) {
                    tile = std::make_unique<BmpImage>(job.Size.Width, job.Size.Height);
                    tile->fillBlack();
                }
                MakeTile(job.Bitmap, column, row, *tile);
            }
            if (maker && !last) {
                if (!nextTile) {
                    nextTile = std::make_unique<BmpImage>(job.Size.Width, job.Size.Height);
                    nextTile->fillBlack();
                }
                maker->start(nextColumn, nextRow, *nextTile);
            } else if (!last) {
                PrefetchTile(job.Bitmap, nextColumn, nextRow, job.Size);
            }

            char* end = std::to_chars(name, name + 12, column).ptr;
            *end++ = '-';
            end = std::to_chars(end, end + 12, row).ptr;
            std::memcpy(end, ".bmp", 5);

            bool unsupported = false;
            if (!unnamedFiles ||
                !WriteNewTileFile(folder.fd, name, tile->fileBytes(), unsupported)) {
                // An existing name: the folder holds an earlier export, whose other tiles
                // are most likely there too, so the rest go straight to the replacing write.
                unnamedFiles = false;
                path.truncate(folderLength);
                path.append(name);
                WriteTileFile(path, tile->fileBytes());
            }

            if (afterTile) afterTile(column, row);
            if (maker && !last) {
                maker->finish();  // a failure to make the next tile shows at its turn
                nextMade = true;
            }
        }
    }
}

TileCallback ProgressAndEvents(std::function<void(std::int32_t column)> setPosition) {
    return [setPosition = std::move(setPosition)](std::int32_t column, std::int32_t) {
        setPosition(column);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
}

}  // namespace parketon::tiling

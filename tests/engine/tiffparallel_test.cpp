// A TIFF's strips and tiles decoded on the crew's threads (decodeInParallel): the rows are
// those of another decoder (the fixtures' Pillow decode) for every layout and compression, the
// work really is spread over the threads, and a damaged piece fails as it does on one thread,
// the first in reading order winning whatever order the threads run in.

#include "engine/sources/alignedbands.h"
#include "engine/sources/sourcesupport.h"
#include "engine/sources/tiffbands.h"
#include "tests/engine/tiffpieces.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "tests/engine/sourcefixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace parketon::engine {
namespace {

using namespace sourcetest;

// `threads` threads, the caller among them, each given the tasks t, t + threads, ... and
// running its own from the last to the first: every thread has work whenever there are as
// many tasks, and later pieces tend to finish first. Records which threads ran tasks.
class Crew {
public:
    explicit Crew(int threads) : threads_(threads) {}

    RunInParallel run() {
        return [this](int count, const std::function<void(int)>& task) {
            ++calls_;
            std::exception_ptr failure;
            std::mutex lock;
            const auto work = [&](int t) {
                for (int k = (count - 1 - t) / threads_ * threads_ + t; k >= 0; k -= threads_) {
                    if (k >= count) continue;
                    {
                        const std::lock_guard<std::mutex> guard(lock);
                        used_.insert(std::this_thread::get_id());
                    }
                    try {
                        task(k);
                    } catch (...) {
                        const std::lock_guard<std::mutex> guard(lock);
                        if (!failure) failure = std::current_exception();
                    }
                }
            };
            std::vector<std::thread> crew;
            for (int t = 1; t < threads_; ++t) crew.emplace_back(work, t);
            work(0);
            for (std::thread& thread : crew) thread.join();
            if (failure) std::rethrow_exception(failure);
        };
    }
    int calls() const { return calls_; }
    std::size_t threadsUsed() const { return used_.size(); }

private:
    int threads_;
    int calls_ = 0;
    std::set<std::thread::id> used_;
};

TEST(ParallelTiff, RowsAreThoseOfAnotherDecoder) {
    const char* files[] = {
        "rgba-tiles.tif",        // tiles, no compression
        "rgb-tiles.tif",         // tiles, deflate
        "rgb-bigtiff.tif",       // tiles, LZW, BigTIFF
        "rgb-tiles-jpeg.tif",    // tiles, JPEG
        "rgb-planar-tiles.tif",  // tiles of three planes
        "palette-tiles.tif",     // tiles, PackBits
        "bilevel-tiles.tif",     // tiles of 1-bit pixels
        "rgb-strips-none.tif",   // strips of 4 rows, no compression
        "rgb-strips-deflate.tif",
        "rgb-strips3.tif",      // strips of 3 rows, LZW
        "rgb-strips-jpeg.tif",  // strips of 16 rows, JPEG
        "rgb-planar.tif",       // strips of 5 rows of three planes
    };
    const std::size_t rowBytes = 37 * 3;
    for (const char* file : files) {
        QRgb background = 0;
        std::string expectedFile;
        ASSERT_TRUE(FindCase(file, background, expectedFile)) << file;
        const std::vector<unsigned char> expected = ReadAll(Fixture(expectedFile));
        ASSERT_EQ(expected.size(), rowBytes * 29) << file;
        for (const int band : {5, 10, 29}) {
            SCOPED_TRACE(std::string(file) + " in bands of " + std::to_string(band));
            Crew crew(4);
            const auto source = OpenTiffBands(Fixture(file), background);
            source->decodeInParallel(crew.run());
            AlignedBands aligned(*source);
            for (int top = 0; top < 29; top += band) {
                const int count = std::min(band, 29 - top);
                std::vector<unsigned char> rows(rowBytes * static_cast<std::size_t>(count));
                aligned.readRows(top, count, rows.data(), rowBytes);
                ASSERT_TRUE(
                    std::equal(rows.begin(), rows.end(),
                               expected.begin() + static_cast<std::ptrdiff_t>(rowBytes * top)))
                    << "rows " << top << " to " << top + count - 1;
            }
            // Every picture here has two pieces or more: a band of all its rows decodes them
            // side by side.
            if (band == 29) {
                EXPECT_GT(crew.calls(), 0);
                EXPECT_GT(crew.threadsUsed(), 1u);
            }
        }
    }
}

// 16 tiles across, read far down and then back up, on 4 threads.
TEST(ParallelTiff, ALargeTiledPicture) {
    const std::size_t stride = 4000 * 3;
    const std::vector<unsigned char> expected = ReadAll(Fixture("big-tiles.tif.rows1000.bgr"));
    ASSERT_EQ(expected.size(), stride * 32);
    Crew crew(4);
    const auto source = OpenTiffBands(Fixture("big-tiles.tif"), 0xFFFFFFFF);
    source->decodeInParallel(crew.run());
    std::vector<unsigned char> band(stride * 32);
    source->readRows(1000, 32, band.data(), stride);
    EXPECT_TRUE(band == expected);
    source->readRows(0, 8, band.data(), stride);
    source->readRows(1010, 22, band.data(), stride);
    EXPECT_TRUE(
        std::equal(band.begin(), band.begin() + stride * 22, expected.begin() + stride * 10));
    EXPECT_EQ(crew.threadsUsed(), 4u);
}

// The zlib header of each listed piece broken: the library says "Decoding error at scanline
// N", N the piece's first row.
QString Damaged(const QTemporaryDir& dir, const char* file, std::vector<int> pieces) {
    std::vector<unsigned char> data = ReadAll(Fixture(file));
    const auto where = testing::TiffPieces(Fixture(file));
    std::string name = file;
    for (const int piece : pieces) {
        const std::uint64_t offset = where.at(static_cast<std::size_t>(piece)).first;
        data[offset] = 0x00;  // no compression method zlib knows
        data[offset + 1] = 0x01;
        name = std::to_string(piece) + "-" + name;
    }
    const QString path = dir.filePath(QString::fromStdString(name));
    WriteAll(path, data);
    return path;
}

// What reading rows top .. top + count - 1 throws, on `threads` threads (1: none given).
QString FailureOf(const QString& path, int threads, int top, int count) {
    Crew crew(threads);
    try {
        const auto source = OpenTiffBands(path, 0xFFFFFFFF);
        if (threads > 1) source->decodeInParallel(crew.run());
        const auto stride = static_cast<std::size_t>(source->width()) * 3;
        std::vector<unsigned char> rows(stride * static_cast<std::size_t>(count));
        source->readRows(top, count, rows.data(), stride);
    } catch (const EInvalidGraphic& e) {
        return e.message();
    }
    return QStringLiteral("read without a failure");
}

TEST(ParallelTiff, TheFirstDamagedPieceInReadingOrderFails) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* file;
        std::vector<int> pieces;
        int top, count;
        // The "scanline" libtiff names for the first damaged piece the band reaches: a strip's
        // first row; for a tile, its column times the tile height, as libtiff counts it.
        int scanline;
    } rows[] = {
        // Tiles 16 x 16, three across: rows 10 to 19 reach tiles 0 to 5.
        {"rgb-tiles.tif", {4}, 0, 29, 16},
        {"rgb-tiles.tif", {1, 5}, 10, 10, 16},
        {"rgb-tiles.tif", {2, 3}, 10, 10, 32},
        // Strips of 4 rows: a band of every row reaches all eight.
        {"rgb-strips-deflate.tif", {6}, 0, 29, 24},
        {"rgb-strips-deflate.tif", {1, 6}, 0, 29, 4},
        {"rgb-strips-deflate.tif", {6, 7}, 0, 29, 24},
    };
    for (const auto& row : rows) {
        const QString path = Damaged(dir, row.file, row.pieces);
        SCOPED_TRACE(path.toStdString());
        const QString alone = FailureOf(path, 1, row.top, row.count);
        EXPECT_TRUE(alone.startsWith(
            QStringLiteral("Cannot read picture \"%1\": ").arg(QFileInfo(path).absoluteFilePath())))
            << alone.toStdString();
        EXPECT_TRUE(alone.contains(QStringLiteral("scanline %1").arg(row.scanline)))
            << alone.toStdString();
        for (const int threads : {2, 4}) {
            EXPECT_EQ(FailureOf(path, threads, row.top, row.count).toStdString(),
                      alone.toStdString())
                << threads << " threads";
        }
    }
}

// After a failure the source reads on as it did: a band that avoids the damage reads.
TEST(ParallelTiff, ABandAfterAFailureReads) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = Damaged(dir, "rgb-tiles.tif", {4});
    QRgb background = 0;
    std::string expectedFile;
    ASSERT_TRUE(FindCase("rgb-tiles.tif", background, expectedFile));
    const std::vector<unsigned char> expected = ReadAll(Fixture(expectedFile));
    Crew crew(3);
    const auto source = OpenTiffBands(path, background);
    source->decodeInParallel(crew.run());
    const std::size_t stride = 37 * 3;
    std::vector<unsigned char> rows(stride * 16);
    EXPECT_THROW(source->readRows(16, 13, rows.data(), stride), EInvalidGraphic);
    source->readRows(0, 16, rows.data(), stride);
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), expected.begin()));
}

}  // namespace
}  // namespace parketon::engine

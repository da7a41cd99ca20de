#include "engine/crew/crew.h"
#include "core/errors.h"
#include "engine/crew/gridcut.h"
#include "engine/output/foldersink.h"
#include "engine/sources/imagebands.h"
#include "engine/sources/picturesource.h"
#include "tests/support/childprocess.h"
#include "tests/support/cutfixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace parketon::engine;

TEST(Crew, TheFirstFailureWinsAndTheTasksQueuedAfterItAreDropped) {
    Crew crew(1);
    Crew::Group group;
    std::atomic<int> ran{0};
    crew.add(group, [&](int) {
        ++ran;
        throw parketon::Error(QStringLiteral("first"));
    });
    crew.add(group, [&](int) {
        ++ran;
        throw parketon::Error(QStringLiteral("second"));
    });
    crew.add(group, [&](int) { ++ran; });
    crew.wait(group);
    EXPECT_EQ(ran.load(), 1);
    try {
        crew.rethrow();
        ADD_FAILURE() << "no failure thrown";
    } catch (const parketon::Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("first"));
    }
    // Once failed, nothing more is queued.
    crew.add(group, [&](int) { ++ran; });
    crew.wait(group);
    EXPECT_EQ(ran.load(), 1);
}

TEST(Crew, AStopLetsTheTaskInFlightFinishAndDropsTheQueue) {
    std::atomic<bool> stop{false};
    Crew crew(1, &stop);
    Crew::Group group;
    std::atomic<bool> finished{false};
    std::atomic<int> later{0};
    crew.add(group, [&](int) {
        stop = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
    });
    for (int k = 0; k < 5; ++k) crew.add(group, [&](int) { ++later; });
    crew.wait(group);
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(later.load(), 0);
    EXPECT_NO_THROW(crew.rethrow());  // a stop is no failure
}

TEST(Crew, TheQueueIsBounded) {
    Crew crew(1, nullptr, 1);
    Crew::Group group;
    std::atomic<bool> release{false};
    std::atomic<int> added{0};
    crew.add(group, [&](int) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::thread producer([&] {
        for (int k = 0; k < 3; ++k) {
            crew.add(group, [](int) {});
            ++added;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // One task runs, one waits in the queue: the producer waits for room.
    EXPECT_LT(added.load(), 3);
    release = true;
    producer.join();
    crew.wait(group);
    EXPECT_EQ(added.load(), 3);
}

TEST(Crew, ParallelPiecesAllRunOnSeveralThreadsAfterAFailureToo) {
    Crew crew(3);
    Crew::Group group;
    crew.add(group, [](int) { throw parketon::Error(QStringLiteral("a tile failed")); });
    crew.wait(group);
    ASSERT_TRUE(crew.failed());
    const RunInParallel run = crew.parallel();
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<int> done(12, 0);
    run(12, [&](int k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        ++done[static_cast<std::size_t>(k)];
    });
    EXPECT_EQ(done, std::vector<int>(12, 1));
    EXPECT_GE(threads.size(), 2u);
    // A piece's failure is the read's, thrown once every piece has run.
    std::atomic<int> ran{0};
    EXPECT_THROW(run(6,
                     [&](int k) {
                         ++ran;
                         if (k == 0) throw std::runtime_error("a damaged piece");
                     }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 6);
}

// A source that records what is asked of it, and refuses to go back up the picture.
class RecordingBands final : public BandSource {
public:
    explicit RecordingBands(std::unique_ptr<BandSource> inner) : inner_(std::move(inner)) {}
    int width() const override { return inner_->width(); }
    int height() const override { return inner_->height(); }
    PixelLayout layout() const override { return inner_->layout(); }
    void readRows(int top, int count, unsigned char* dest, std::size_t stride) override {
        if (top < next_) throw std::logic_error("a band started above the end of the last");
        inner_->readRows(top, count, dest, stride);
        next_ = top + count;
        rowsRead += count;
    }
    void skipRows(int top, int count) override {
        if (top < next_) throw std::logic_error("rows passed over twice");
        next_ = top + count;
        rowsSkipped += count;
    }
    int rowsRead = 0;
    int rowsSkipped = 0;

private:
    std::unique_ptr<BandSource> inner_;
    int next_ = 0;
};

// Overlapping tiles share rows: the crew takes them from the band before, and the tiles hold
// the picture's pixels all the same.
TEST(GridCut, OverlappingBandsReadThePictureForwardOnce) {
    const QImage picture = cuttest::PhotoLike(90, 70);
    const struct {
        const char* name;
        Overlap overlap;
        EdgeMode edge;
        int jobs;
    } cases[] = {
        {"overlap 8x12, pad", {8, 12}, EdgeMode::Pad, 1},
        {"overlap 0x19, keep, 3 threads", {0, 19}, EdgeMode::Keep, 3},
        {"no overlap, drop", {0, 0}, EdgeMode::Drop, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const CutPlan plan = MakePlan(90, 70, {20, 20}, c.edge, c.overlap);
        RecordingBands source(ImageBands(picture));
        CutSettings settings;
        settings.outDir = dir.path();
        settings.jobs = c.jobs;
        const CutResult result = CutTiles(source, plan, settings);
        ASSERT_EQ(result.written, plan.parts());
        const Span last = RowSpan(plan, plan.rows - 1);
        EXPECT_EQ(source.rowsRead, last.start + last.length);  // each row once
        for (const TileRecord& record : result.records) {
            const TileInfo& t = record.info;
            const QImage tile(dir.filePath(QString::fromStdString(record.files.front())));
            ASSERT_EQ(tile.size(), QSize(t.width, t.height));
            QImage expected(t.width, t.height, QImage::Format_RGB32);
            expected.fill(0xff000000);
            for (int y = 0; y < t.height - t.padBottom; ++y) {
                for (int x = 0; x < t.width - t.padRight; ++x)
                    expected.setPixel(x, y, picture.pixel(t.x + x, t.y + y));
            }
            EXPECT_EQ(tile.convertToFormat(QImage::Format_RGB32), expected) << record.files.front();
        }
    }
}

// --resume: a band whose tiles are all there is passed over without being read; the band with
// a missing tile is read and only that tile written.
TEST(GridCut, AResumeReadsOnlyTheBandsWithTilesMissing) {
    const QImage picture = cuttest::PhotoLike(100, 100);
    const struct {
        const char* name;
        CutPlan plan;
    } cases[] = {
        {"bands of 30 rows", MakePlan(100, 100, {30, 30}, EdgeMode::Pad)},
        // The band passed over shares rows with the one read after it: those are read then.
        {"overlapping bands", MakePlan(100, 100, {30, 30}, EdgeMode::Pad, {0, 10})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        CutSettings settings;
        settings.outDir = dir.path();
        settings.jobs = 2;
        {
            auto source = ImageBands(picture);
            CutTiles(*source, c.plan, settings);
        }
        const auto whole = cuttest::FolderFiles(dir.path());
        settings.resume = true;
        {
            RecordingBands source(ImageBands(picture));
            const CutResult result = CutTiles(source, c.plan, settings);
            EXPECT_EQ(source.rowsRead, 0);
            EXPECT_EQ(source.rowsSkipped, 100);
            EXPECT_EQ(result.skipped, c.plan.parts());
            EXPECT_EQ(result.written, 0);
        }
        ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("2-2.bmp"))));
        {
            RecordingBands source(ImageBands(picture));
            const CutResult result = CutTiles(source, c.plan, settings);
            EXPECT_EQ(source.rowsRead, RowSpan(c.plan, 2).length);  // the third band's rows
            EXPECT_EQ(result.written, 1);
            EXPECT_EQ(result.skipped, c.plan.parts() - 1);
        }
        EXPECT_EQ(cuttest::FolderFiles(dir.path()), whole);
    }
}

// A streamed picture is cut holding two bands of it (the one read and the one cut), not the
// four the tiles' copies took.
TEST(GridCut, AStreamedCutHoldsTwoBands) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: no peak to measure";
#endif
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("wide.bmp"));
    constexpr int kWidth = 6000;
    constexpr int kBandRows = 1000;
    {
        QImage image(kWidth, 3 * kBandRows, QImage::Format_RGB888);
        for (int y = 0; y < image.height(); ++y) {
            unsigned char* row = image.scanLine(y);
            for (int x = 0; x < 3 * kWidth; ++x) row[x] = static_cast<unsigned char>(x * 7 + y);
        }
        ASSERT_TRUE(image.save(picture, "BMP"));
    }
    const std::int64_t band = std::int64_t{kWidth} * kBandRows * 3;  // 18 MB
    const QString out = dir.filePath(QStringLiteral("tiles"));
    ASSERT_TRUE(QDir().mkpath(out));
    const std::int64_t growth = parketon::testsupport::PeakGrowthInChild([&] {
        const auto source = OpenPictureBands(picture);
        CutSettings settings;
        settings.outDir = out;
        settings.jobs = 2;
        settings.format = TileFormat::Png;
        settings.encoder.pngCompression = 0;
        CutTiles(*source, MakePlan(kWidth, 3 * kBandRows, {1000, kBandRows}, EdgeMode::Pad),
                 settings);
    });
    ASSERT_GT(growth, 0);
    EXPECT_LT(growth, band * 3) << growth / (1 << 20) << " MB for bands of " << band / (1 << 20)
                                << " MB";
}

}  // namespace

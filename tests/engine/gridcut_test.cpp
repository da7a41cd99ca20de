#include "engine/crew/gridcut.h"
#include "core/errors.h"
#include "engine/output/bmpbytes.h"
#include "engine/sources/imagebands.h"
#include "tests/support/cutfixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using namespace parketon::engine;

CutSettings Settings(const QString& out, int jobs = 1) {
    CutSettings settings;
    settings.outDir = out;
    settings.jobs = jobs;
    return settings;
}

// Checks one tile file against the picture: the picture's pixels where the tile covers it,
// the background elsewhere.
void ExpectTile(const QImage& picture, const QString& file, int x0, int y0, int width, int height,
                QRgb background) {
    const QImage tile(file);
    ASSERT_FALSE(tile.isNull()) << file.toStdString();
    ASSERT_EQ(tile.size(), QSize(width, height)) << file.toStdString();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QPoint at(x0 + x, y0 + y);
            const QRgb expected = picture.rect().contains(at) ? picture.pixel(at) : background;
            if (tile.pixel(x, y) != (expected | 0xff000000u)) {
                FAIL() << file.toStdString() << " differs at " << x << "," << y;
            }
        }
    }
}

TEST(CutTiles, EdgeModesGiveTheirTilesWithPictureAndBackground) {
    const QImage picture = cuttest::PhotoLike(100, 50);
    const struct {
        const char* name;
        EdgeMode edge;
        QRgb background;
        int columns, rows;
    } cases[] = {
        {"pad", EdgeMode::Pad, 0xff000000, 3, 2},
        {"pad_white", EdgeMode::Pad, 0xffffffff, 3, 2},
        {"pad_colour", EdgeMode::Pad, 0xff336699, 3, 2},
        {"keep", EdgeMode::Keep, 0, 3, 2},
        {"drop", EdgeMode::Drop, 0, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const CutPlan plan = MakePlan(100, 50, {44, 44}, c.edge);
        ASSERT_EQ(plan.columns, c.columns);
        ASSERT_EQ(plan.rows, c.rows);
        CutSettings settings = Settings(dir.path(), 2);
        settings.background = c.background;
        auto source = ImageBands(picture);
        const CutResult result = CutTiles(*source, plan, settings);
        EXPECT_EQ(result.written, plan.parts());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), plan.parts());
        for (int col = 0; col < plan.columns; ++col) {
            for (int row = 0; row < plan.rows; ++row) {
                const int x = col * 44, y = row * 44;
                const int w = c.edge == EdgeMode::Keep ? std::min(44, 100 - x) : 44;
                const int h = c.edge == EdgeMode::Keep ? std::min(44, 50 - y) : 44;
                ExpectTile(picture, dir.filePath(QStringLiteral("%1-%2.bmp").arg(col).arg(row)), x,
                           y, w, h, c.background);
            }
        }
    }
}

TEST(CutTiles, ThreadCountDoesNotChangeTheFiles) {
    // More tiles to a band than files are left open waiting for their names at a time.
    const QImage picture = cuttest::PhotoLike(301, 97);
    const CutPlan plan = MakePlan(301, 97, {3, 10}, EdgeMode::Pad);
    ASSERT_GT(plan.columns, 64);
    QTemporaryDir one, four;
    auto a = ImageBands(picture);
    auto b = ImageBands(picture);
    CutTiles(*a, plan, Settings(one.path(), 1));
    CutTiles(*b, plan, Settings(four.path(), 4));
    const auto files = cuttest::FolderFiles(one.path());
    EXPECT_EQ(files.size(), plan.parts());
    EXPECT_EQ(files, cuttest::FolderFiles(four.path()));
}

TEST(CutTiles, PredictedBytesAreTheBytesWritten) {
    for (const EdgeMode edge : {EdgeMode::Pad, EdgeMode::Keep, EdgeMode::Drop}) {
        QTemporaryDir dir;
        const CutPlan plan = MakePlan(103, 61, {20, 25}, edge);
        auto source = ImageBands(cuttest::PhotoLike(103, 61));
        CutTiles(*source, plan, Settings(dir.path(), 2));
        std::uint64_t total = 0;
        for (const QByteArray& bytes : cuttest::FolderFiles(dir.path())) total += bytes.size();
        EXPECT_EQ(BmpTotalBytes(plan), total);
    }
}

TEST(CutTiles, AFailureStopsTheCutWithTheWindowsMessage) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("1-0.bmp")));
    const CutPlan plan = MakePlan(100, 50, {44, 44}, EdgeMode::Pad);
    auto source = ImageBands(cuttest::PhotoLike(100, 50));
    try {
        CutTiles(*source, plan, Settings(dir.path(), 2));
        FAIL() << "no failure";
    } catch (const parketon::EFCreateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Cannot create file \"%1\". Is a directory")
                                       .arg(dir.filePath(QStringLiteral("1-0.bmp"))));
    }
    // The second band is never started, and no temporary file is left.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : files)
        EXPECT_TRUE(name.endsWith(QStringLiteral("-0.bmp"))) << name.toStdString();
}

TEST(CutTiles, AStopRequestEndsAfterCompleteTiles) {
    QTemporaryDir dir;
    const CutPlan plan = MakePlan(100, 50, {10, 10}, EdgeMode::Pad);
    auto source = ImageBands(cuttest::PhotoLike(100, 50));
    std::atomic<bool> stop{false};
    const auto stopAfterFirstBand = [&](std::int64_t, std::int64_t) { stop = true; };
    EXPECT_THROW(CutTiles(*source, plan, Settings(dir.path(), 3), stopAfterFirstBand, &stop),
                 parketon::EAbort);
    const auto files = cuttest::FolderFiles(dir.path());
    EXPECT_EQ(files.size(), 10);  // the first band's tiles, all of them whole
    for (auto it = files.begin(); it != files.end(); ++it) {
        EXPECT_TRUE(it.key().endsWith(QStringLiteral("-0.bmp"))) << it.key().toStdString();
        EXPECT_EQ(it.value().size(), 54 + 32 * 10);
    }
}

TEST(CutTiles, ResumeSkipsOnlyTilesOfTheRightSize) {
    QTemporaryDir dir;
    const CutPlan plan = MakePlan(100, 50, {44, 44}, EdgeMode::Pad);
    const QImage picture = cuttest::PhotoLike(100, 50);
    auto source = ImageBands(picture);
    CutTiles(*source, plan, Settings(dir.path()));
    const auto complete = cuttest::FolderFiles(dir.path());

    // A tile of the right size stays as it is, a short one is cut again, a missing one too.
    const QByteArray marker(complete.value(QStringLiteral("0-0.bmp")).size(), 'M');
    cuttest::WriteFile(dir.filePath(QStringLiteral("0-0.bmp")), marker);
    cuttest::WriteFile(dir.filePath(QStringLiteral("1-1.bmp")), QByteArray("short"));
    QFile::remove(dir.filePath(QStringLiteral("2-0.bmp")));

    CutSettings settings = Settings(dir.path(), 2);
    settings.resume = true;
    auto again = ImageBands(picture);
    const CutResult result = CutTiles(*again, plan, settings);
    EXPECT_EQ(result.written, 2);
    EXPECT_EQ(result.skipped, 4);
    auto expected = complete;
    expected[QStringLiteral("0-0.bmp")] = marker;
    EXPECT_EQ(cuttest::FolderFiles(dir.path()), expected);

    // A PNG tile is judged by its pixel size: a readable PNG of another size is cut again.
    QTemporaryDir pngDir;
    CutSettings png = Settings(pngDir.path(), 2);
    png.format = TileFormat::Png;
    png.nameTemplate = QStringLiteral("{col}-{row}.png");
    auto first = ImageBands(picture);
    ASSERT_EQ(CutTiles(*first, plan, png).written, 6);
    const QString wrongSize = pngDir.filePath(QStringLiteral("0-0.png"));
    ASSERT_TRUE(cuttest::PhotoLike(10, 10).save(wrongSize));
    png.resume = true;
    auto second = ImageBands(picture);
    const CutResult pngResult = CutTiles(*second, plan, png);
    EXPECT_EQ(pngResult.written, 1);
    EXPECT_EQ(pngResult.skipped, 5);
    EXPECT_EQ(QImage(wrongSize).size(), QSize(44, 44));
}

TEST(CutTiles, CompressedFormatsHoldTheSamePixels) {
    QTemporaryDir dir;
    const QImage picture = cuttest::PhotoLike(100, 50);
    const CutPlan plan = MakePlan(100, 50, {44, 44}, EdgeMode::Keep);
    for (const auto& [format, name] : {std::pair{TileFormat::Png, "{col}-{row}.png"},
                                       std::pair{TileFormat::Jpg, "{col}-{row}.jpg"}}) {
        CutSettings settings = Settings(dir.path(), 2);
        settings.format = format;
        settings.nameTemplate = QString::fromUtf8(name);
        auto source = ImageBands(picture);
        EXPECT_EQ(CutTiles(*source, plan, settings).written, 6);
    }
    // PNG is lossless: every pixel as in the picture; JPEG only has to be readable.
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 2; ++row) {
            const int w = std::min(44, 100 - col * 44), h = std::min(44, 50 - row * 44);
            ExpectTile(picture, dir.filePath(QStringLiteral("%1-%2.png").arg(col).arg(row)),
                       col * 44, row * 44, w, h, 0);
            EXPECT_EQ(QImage(dir.filePath(QStringLiteral("%1-%2.jpg").arg(col).arg(row))).size(),
                      QSize(w, h));
        }
    }
}

}  // namespace

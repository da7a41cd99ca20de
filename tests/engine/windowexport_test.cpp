#include "engine/job/windowexport.h"
#include "core/errors.h"
#include "engine/plan/cutplan.h"
#include "engine/plan/tilenames.h"
#include "tests/support/exportfixtures.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace parketon::engine {
namespace {

using testing_helpers::Entries;
using testing_helpers::PatternPicture;
using testing_helpers::ReadAll;

using Tile = std::pair<int, int>;

// What tile (c, r) must hold, worked out pixel by pixel from the picture: the picture where
// the tile's rectangle covers it, black elsewhere.
QImage ExpectedTile(const QImage& picture, int c, int r, TileSize size) {
    const QImage reference = picture.convertToFormat(QImage::Format_RGB32);
    QImage tile(size.width, size.height, QImage::Format_RGB32);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const int sx = c * size.width + x, sy = r * size.height + y;
            tile.setPixel(
                x, y, reference.rect().contains(sx, sy) ? reference.pixel(sx, sy) : qRgb(0, 0, 0));
        }
    return tile;
}

// The whole file the tile must be, from its expected pixels.
QByteArray ExpectedFile(const QImage& tile) {
    std::vector<std::uint8_t> bgr;
    for (int y = 0; y < tile.height(); ++y)
        for (int x = 0; x < tile.width(); ++x) {
            const QRgb p = tile.pixel(x, y);
            bgr.insert(bgr.end(),
                       {std::uint8_t(qBlue(p)), std::uint8_t(qGreen(p)), std::uint8_t(qRed(p))});
        }
    const auto file = EncodeBmp(tile.width(), tile.height(), bgr.data(), tile.width() * 3);
    return {reinterpret_cast<const char*>(file.data()), qsizetype(file.size())};
}

QString Name(Tile t) {
    return QStringLiteral("%1-%2.bmp").arg(t.first).arg(t.second);
}

struct Recorder {
    std::vector<Tile> calls;
    TileCallback callback() {
        return [this](std::int32_t c, std::int32_t r) { calls.emplace_back(c, r); };
    }
};

TileExportJob Job(const QString& folder, const QImage& picture, TileSize size) {
    return {folder, size,
            ComputeTileGrid(picture.width(), picture.height(), size.width, size.height), picture};
}

// The window's tiles are the pad-edge plan's: tile (c, r) starts at (c * width, r * height),
// has the tile size, and holds the picture as far as it reaches.
TEST(TileExport, SourceRectanglesAndFileNames) {
    struct Case {
        QSize picture;
        TileSize size;
        Tile tile;
        int x, y, padRight, padBottom;
    } cases[] = {
        {{100, 50}, {44, 44}, {0, 0}, 0, 0, 0, 0},
        {{100, 50}, {44, 44}, {2, 1}, 88, 44, 32, 38},
        {{4, 42}, {1, 7}, {3, 5}, 3, 35, 0, 0},
        // The last column of the widest picture: its start is past half the 32-bit range.
        {{2147483647, 1}, {2, 1}, {1073741823, 0}, 2147483646, 0, 1, 0},
    };
    for (const Case& c : cases) {
        const CutPlan plan = MakePlan(c.picture.width(), c.picture.height(), c.size, EdgeMode::Pad);
        EXPECT_EQ(plan.columns, ComputeTileGrid(c.picture.width(), c.picture.height(), c.size.width,
                                                c.size.height)
                                    .Columns);
        const TileInfo info = PlanTile(plan, c.tile.first, c.tile.second);
        EXPECT_EQ(info.x, c.x);
        EXPECT_EQ(info.y, c.y);
        EXPECT_EQ(info.width, c.size.width);
        EXPECT_EQ(info.height, c.size.height);
        EXPECT_EQ(info.padRight, c.padRight);
        EXPECT_EQ(info.padBottom, c.padBottom);
    }

    EXPECT_EQ(TileFileName(QStringLiteral("/tmp/out"), 0, 0), QStringLiteral("/tmp/out/0-0.bmp"));
    EXPECT_EQ(TileFileName(QStringLiteral("/tmp/out"), 12, 305),
              QStringLiteral("/tmp/out/12-305.bmp"));
    // A root folder keeps its own separator, so the name holds two in a row.
    EXPECT_EQ(TileFileName(QStringLiteral("/"), 1, 0), QStringLiteral("//1-0.bmp"));
}

TEST(TileExport, WritesEveryTileColumnByColumnByteForByte) {
    struct Case {
        QSize picture;
        TileSize size;
        std::vector<Tile> order;
    } cases[] = {
        {{100, 50}, {44, 44}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}},
        {{88, 88}, {44, 44}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {{30, 30}, {44, 44}, {{0, 0}}},
        {{3, 2}, {1, 1}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}},
        {{7, 3}, {5, 2}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},  // padded rows, both edges black
        // Tiles large enough to be made one ahead on a second thread
        {{300, 300}, {150, 150}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {{310, 160}, {150, 150}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height());
        QTemporaryDir folder;
        const QImage picture = PatternPicture(c.picture.width(), c.picture.height());
        Recorder run;
        ExportTiles(Job(folder.path(), picture, c.size), run.callback());
        EXPECT_EQ(run.calls, c.order);

        QStringList names;
        for (Tile t : c.order) names << Name(t);
        names.sort();
        EXPECT_EQ(Entries(folder.path()), names);
        for (Tile t : c.order)
            EXPECT_EQ(ReadAll(folder.filePath(Name(t))),
                      ExpectedFile(ExpectedTile(picture, t.first, t.second, c.size)))
                << Name(t).toStdString();
    }
}

// The expected files above come from the encoder under test; this one is spelled out byte by
// byte: a 2 x 1 picture (red, blue) in one 3 x 2 tile, rows bottom-up, each padded to 12 bytes.
TEST(TileExport, ASmallTileIsTheBmpFileSpelledOut) {
    QImage picture(2, 1, QImage::Format_RGB32);
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    picture.setPixel(1, 0, qRgb(0, 0, 255));
    QTemporaryDir folder;
    ExportTiles(Job(folder.path(), picture, {3, 2}), {});
    const unsigned char expected[] = {
        'B', 'M', 78,  0,   0, 0, 0, 0, 0,  0, 54, 0, 0, 0,  // file header: size 78, pixels at 54
        40,  0,   0,   0,   3, 0, 0, 0, 2,  0, 0,  0,        // info header: 3 x 2, bottom-up
        1,   0,   24,  0,   0, 0, 0, 0, 24, 0, 0,  0,        // 1 plane, 24 bits, BI_RGB, 24 bytes
        0,   0,   0,   0,   0, 0, 0, 0, 0,  0, 0,  0, 0, 0,
        0,   0,                                        // resolution, colours: none given
        0,   0,   0,   0,   0, 0, 0, 0, 0,  0, 0,  0,  // bottom row: black, padding
        0,   0,   255, 255, 0, 0, 0, 0, 0,  0, 0,  0,  // top row: red, blue, black, padding
    };
    EXPECT_EQ(ReadAll(folder.filePath(QStringLiteral("0-0.bmp"))),
              QByteArray(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(TileExport, EdgeTileHoldsTheCornerAndBlackElsewhere) {
    QTemporaryDir folder;
    const QImage picture = PatternPicture(100, 50);
    ExportTiles(Job(folder.path(), picture, {44, 44}), {});
    const QImage corner(folder.filePath(QStringLiteral("2-1.bmp")), "BMP");
    ASSERT_EQ(corner.size(), QSize(44, 44));
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 44; ++x) {
            const QRgb expected = x < 12 && y < 6 ? picture.pixel(88 + x, 44 + y) : qRgb(0, 0, 0);
            ASSERT_EQ(corner.pixel(x, y), expected) << x << "," << y;
        }
    const QImage first(folder.filePath(QStringLiteral("0-0.bmp")), "BMP");
    EXPECT_EQ(first.convertToFormat(QImage::Format_RGB32), picture.copy(0, 0, 44, 44));
}

// Every form a bitmap is decoded to is cut per tile to the same pixels Qt would give the
// whole picture converted to 32 bits.
TEST(TileExport, ReadsEveryBitmapFormat) {
    const QImage::Format formats[] = {
        QImage::Format_Indexed8,
        QImage::Format_Mono,
        QImage::Format_MonoLSB,
        QImage::Format_RGB16,
        QImage::Format_RGB555,
        QImage::Format_RGB444,
        QImage::Format_RGB888,
        QImage::Format_BGR888,
        QImage::Format_RGB32,
        QImage::Format_ARGB32,
        QImage::Format_ARGB32_Premultiplied,
        QImage::Format_Grayscale8,
    };
    // Small tiles are made one after the other, large ones one ahead on a second thread.
    const struct {
        QSize picture;
        TileSize size;
    } sizes[] = {{{50, 30}, {16, 16}}, {{200, 160}, {150, 150}}};
    for (QImage::Format format : formats) {
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << format << " tiles " << s.size.width);
            QTemporaryDir folder;
            const QImage picture = PatternPicture(s.picture.width(), s.picture.height(), format);
            ASSERT_EQ(picture.format(), format);
            const TileExportJob job = Job(folder.path(), picture, s.size);
            ExportTiles(job, {});
            for (int c = 0; c < job.grid.Columns; ++c)
                for (int r = 0; r < job.grid.Rows; ++r)
                    EXPECT_EQ(ReadAll(folder.filePath(Name({c, r}))),
                              ExpectedFile(ExpectedTile(picture, c, r, s.size)))
                        << c << "-" << r;
        }
    }
}

TEST(TileExport, TranslucentPixelsKeepTheirColour) {
    QImage picture(2, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(200, 100, 50, 0));
    picture.setPixel(1, 0, qRgba(10, 20, 30, 128));
    QTemporaryDir folder;
    ExportTiles(Job(folder.path(), picture, {2, 1}), {});
    const QByteArray file = ReadAll(folder.filePath(QStringLiteral("0-0.bmp")));
    ASSERT_EQ(file.size(), 62);
    EXPECT_EQ(file.mid(54, 6), QByteArray("\x32\x64\xC8\x1E\x14\x0A", 6));
}

TEST(TileExport, GridsWithoutTilesWriteNothing) {
    for (TileGrid grid : {TileGrid{0, 5}, TileGrid{3, 0}, TileGrid{-2, 4}, TileGrid{0, 0}}) {
        QTemporaryDir folder;
        Recorder run;
        // Not even a missing bitmap fails when there is no tile to cut.
        ExportTiles({folder.path(), {44, 44}, grid, QImage()}, run.callback());
        EXPECT_TRUE(run.calls.empty());
        EXPECT_TRUE(Entries(folder.path()).isEmpty());
    }
}

TEST(TileExport, APictureThatIsNoBitmapFailsAtTheFirstTile) {
    QTemporaryDir folder;
    Recorder run;
    try {
        ExportTiles({folder.path(), {44, 44}, {1, 1}, QImage()}, run.callback());
        ADD_FAILURE() << "exported";
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Can only modify an image if it contains a bitmap"));
    }
    EXPECT_TRUE(run.calls.empty());
    EXPECT_TRUE(Entries(folder.path()).isEmpty());
}

TEST(TileExport, ATileTooLargeFailsBeforeAnyFile) {
    QTemporaryDir folder;
    try {
        ExportTiles(Job(folder.path(), PatternPicture(3, 3), {70000, 70000}), {});
        ADD_FAILURE() << "exported";
    } catch (const EOutOfResources& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Out of system resources"));
    }
    EXPECT_TRUE(Entries(folder.path()).isEmpty());
}

TEST(TileExport, AFileThatCannotBeCreatedStopsTheExportAndEarlierTilesStay) {
    struct Case {
        QString blocked;
        std::vector<Tile> written;
        TileSize size{44, 44};  // 150 x 150: made one ahead on a second thread
    } cases[] = {
        {QStringLiteral("0-0.bmp"), {}},
        {QStringLiteral("1-0.bmp"), {{0, 0}, {0, 1}}},
        {QStringLiteral("1-0.bmp"), {{0, 0}, {0, 1}}, {150, 150}},
        {QStringLiteral("0-1.bmp"), {{0, 0}}, {150, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked.toStdString() + " tiles " + std::to_string(c.size.width));
        const QImage picture = PatternPicture(c.size.width * 2 + 12, c.size.height + 6);
        QTemporaryDir folder;
        ASSERT_TRUE(QDir(folder.path()).mkdir(c.blocked));
        Recorder run;
        try {
            ExportTiles(Job(folder.path(), picture, c.size), run.callback());
            ADD_FAILURE() << "exported";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Cannot create file \"%1\". Is a directory")
                                       .arg(folder.filePath(c.blocked)));
        }
        EXPECT_EQ(run.calls, c.written);
        QStringList names{c.blocked};
        for (Tile t : c.written) {
            names << Name(t);
            EXPECT_EQ(ReadAll(folder.filePath(Name(t))),
                      ExpectedFile(ExpectedTile(picture, t.first, t.second, c.size)));
        }
        names.sort();
        EXPECT_EQ(Entries(folder.path()), names);
    }
}

TEST(TileExport, AnExistingTileIsReplaced) {
    QTemporaryDir folder;
    {
        QFile old(folder.filePath(QStringLiteral("0-0.bmp")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(20000, 'x'));
    }
    const QImage picture = PatternPicture(30, 30);
    ExportTiles(Job(folder.path(), picture, {44, 44}), {});
    EXPECT_EQ(ReadAll(folder.filePath(QStringLiteral("0-0.bmp"))),
              ExpectedFile(ExpectedTile(picture, 0, 0, {44, 44})));
}

// An export started from the callback (the window's nested export) runs to its end with its
// own inputs, then the first goes on with its own.
TEST(TileExport, AnExportStartedBetweenTwoTilesRunsToItsEndFirst) {
    QTemporaryDir outer, inner;
    const QImage big = PatternPicture(20, 20), small = PatternPicture(9, 5);
    std::vector<std::pair<char, Tile>> calls;
    const TileCallback innerStep = [&](std::int32_t c, std::int32_t r) {
        calls.push_back({'i', {c, r}});
    };
    ExportTiles(Job(outer.path(), big, {10, 10}), [&](std::int32_t c, std::int32_t r) {
        calls.push_back({'o', {c, r}});
        if (c == 0 && r == 0) ExportTiles(Job(inner.path(), small, {5, 5}), innerStep);
    });
    const std::vector<std::pair<char, Tile>> expected = {
        {'o', {0, 0}}, {'i', {0, 0}}, {'i', {1, 0}}, {'o', {0, 1}}, {'o', {1, 0}}, {'o', {1, 1}}};
    EXPECT_EQ(calls, expected);
    for (int c = 0; c < 2; ++c) {
        for (int r = 0; r < 2; ++r)
            EXPECT_EQ(ReadAll(outer.filePath(Name({c, r}))),
                      ExpectedFile(ExpectedTile(big, c, r, {10, 10})));
        EXPECT_EQ(ReadAll(inner.filePath(Name({c, 0}))),
                  ExpectedFile(ExpectedTile(small, c, 0, {5, 5})));
    }
}

}  // namespace
}  // namespace parketon::engine

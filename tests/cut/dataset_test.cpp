// Overlapping tiles, the equal split, blank tiles and the options that ask for them.

#include "cut/cutapp.h"
#include "cut/cutoptions.h"
#include "engine/crew/gridcut.h"
#include "engine/job/cutjob.h"
#include "engine/manifest/manifest.h"
#include "engine/pixels/blank.h"
#include "engine/sources/bmpbands.h"
#include "engine/sources/imagebands.h"
#include "tests/support/cutfixtures.h"
#include "tests/support/toolrun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using cuttest::Cut;
using cuttest::ToolRun;

using namespace parketon::cut;
using namespace parketon::engine;

TEST(OverlapPlan, CountsPositionsAndTheLastTileForEachEdgeMode) {
    const struct {
        int size, tile, overlap;
        EdgeMode edge;
        int count, lastStart, lastWidth, lastPad;
    } cases[] = {
        // No overlap: today's grid.
        {100, 44, 0, EdgeMode::Pad, 3, 88, 44, 32},
        {100, 44, 0, EdgeMode::Keep, 3, 88, 12, 0},
        {100, 44, 0, EdgeMode::Drop, 2, 44, 44, 0},
        {88, 44, 0, EdgeMode::Pad, 2, 44, 44, 0},
        // Step 34: 1 + ceil(56 / 34) = 3 tiles, the last one from 68 reaching the edge.
        {100, 44, 10, EdgeMode::Pad, 3, 68, 44, 12},
        {100, 44, 10, EdgeMode::Keep, 3, 68, 32, 0},
        {100, 44, 10, EdgeMode::Drop, 2, 34, 44, 0},
        // The last tile ends exactly at the edge.
        {112, 44, 10, EdgeMode::Pad, 3, 68, 44, 0},
        {112, 44, 10, EdgeMode::Drop, 3, 68, 44, 0},
        // Step 1: a tile at every pixel until one reaches the edge.
        {10, 4, 3, EdgeMode::Pad, 7, 6, 4, 0},
        {10, 4, 3, EdgeMode::Drop, 7, 6, 4, 0},
        // A picture smaller than one tile.
        {30, 44, 10, EdgeMode::Pad, 1, 0, 44, 14},
        {30, 44, 10, EdgeMode::Keep, 1, 0, 30, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << "/" << c.tile << "-" << c.overlap << " "
                                        << NameFor(kEdgeModeNames, c.edge).toStdString());
        // The same rule across and down: the height axis gets the cases transposed.
        const CutPlan plan = MakePlan(c.size, 7, {c.tile, 7}, c.edge, {c.overlap, 0});
        const CutPlan down = MakePlan(7, c.size, {7, c.tile}, c.edge, {0, c.overlap});
        ASSERT_EQ(plan.columns, c.count);
        ASSERT_EQ(down.rows, c.count);
        for (int k = 0; k < c.count; ++k) {
            EXPECT_EQ(PlanTile(plan, k, 0).x, k * (c.tile - c.overlap));
        }
        const TileInfo last = PlanTile(plan, c.count - 1, 0);
        EXPECT_EQ(last.x, c.lastStart);
        EXPECT_EQ(last.width, c.lastWidth);
        EXPECT_EQ(last.padRight, c.lastPad);
        const TileInfo lastDown = PlanTile(down, 0, c.count - 1);
        EXPECT_EQ(lastDown.y, c.lastStart);
        EXPECT_EQ(lastDown.height, c.lastWidth);
        EXPECT_EQ(lastDown.padBottom, c.lastPad);
    }
    // With drop, a picture smaller than one tile has no tile at all, across or down.
    EXPECT_EQ(MakePlan(30, 7, {44, 7}, EdgeMode::Drop, {10, 0}).columns, 0);
    EXPECT_EQ(MakePlan(7, 30, {7, 44}, EdgeMode::Drop, {0, 10}).rows, 0);
    EXPECT_THROW(MakePlan(100, 100, {44, 44}, EdgeMode::Pad, {44, 0}), parketon::Error);
}

// Edge k of a split by the rounding rule: floor(k * size / parts + 1/2).
int RuleEdge(int size, int parts, int k) {
    // The fraction is doubled so that the half becomes a whole number and integer division does
    // the floor, with no floating point error. For 10 pixels in 3 parts, edge 1 is (20 + 3) / 6 =
    // 3 and edge 2 is (40 + 3) / 6 = 7. The products are formed in 64 bits so that they cannot
    // overflow an int.
    return static_cast<int>((2 * std::int64_t{k} * size + parts) / (2 * std::int64_t{parts}));
}

// SplitEdges is checked against a table first, then against RuleEdge over many sizes. The second
// pass lets an edge differ from the rule in one way only: one pixel lower at an exact half.
TEST(SplitPlan, SpansFollowTheRoundingRule) {
    const struct {
        int size, parts;
        // A split into n parts has n + 1 edges, from 0 to the size. Part k runs from edge k up to,
        // but not including, edge k + 1.
        std::vector<int> edges;
    } cases[] = {
        {10, 3, {0, 3, 7, 10}},            // 3.33 and 6.67 round to 3 and 7
        {3, 2, {0, 2, 3}},                 // 1.5 goes up
        {5, 2, {0, 3, 5}},                 // 2.5 goes up
        {7, 7, {0, 1, 2, 3, 4, 5, 6, 7}},  // as many parts as pixels: one pixel each
        {1, 1, {0, 1}},
        {100, 1, {0, 100}},
        {8000, 3, {0, 2667, 5333, 8000}},
        // An exact half that the running sum of 29 / 18 reaches from below: ImageMagick's
        // division (which this is) keeps 14 where the rule alone says 15.
        {29, 18, {0, 2, 3, 5, 6, 8, 10, 11, 13, 14, 16, 18, 19, 21, 23, 24, 26, 27, 29}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " in " << c.parts);
        EXPECT_EQ(SplitEdges(c.size, c.parts), c.edges);
    }
    // Everywhere but at such halves the edges are the rule's, and spans differ by at most 1.
    int ties = 0;
    for (int size = 1; size <= 300; ++size) {
        // There are never more parts than pixels, as a part must be at least one pixel wide. The
        // limit of 40 keeps the number of combinations down.
        for (int parts = 1; parts <= std::min(size, 40); ++parts) {
            const std::vector<int> edges = SplitEdges(size, parts);
            ASSERT_EQ(edges.size(), static_cast<std::size_t>(parts) + 1);
            // The loop over k below compares edges 0 to parts - 1 with the rule, so the closing
            // edge is checked here.
            ASSERT_EQ(edges.back(), size);
            int smallest = size, largest = 0;
            for (int k = 0; k < parts; ++k) {
                const int rule = RuleEdge(size, parts, k);
                // The remainder equals parts exactly when k * size / parts ends in one half. For 3
                // pixels in 2 parts, edge 1 gives 6 % 4 = 2, a half. For 29 in 18, edge 9 gives
                // 522 % 36 = 18, also a half.
                const bool half = (2 * k * size) % (2 * parts) == parts;
                // For 29 in 18 the rule puts edge 9 at (522 + 18) / 36 = 15 while the split has
                // 14, so it is counted as a tie. A half that does round up falls through to the
                // plain comparison, as does every edge that is not a half.
                if (half && edges[static_cast<std::size_t>(k)] == rule - 1) {
                    ++ties;
                } else {
                    ASSERT_EQ(edges[static_cast<std::size_t>(k)], rule)
                        << size << " in " << parts << ", edge " << k;
                }
                const int span =
                    edges[static_cast<std::size_t>(k) + 1] - edges[static_cast<std::size_t>(k)];
                smallest = std::min(smallest, span);
                largest = std::max(largest, span);
            }
            ASSERT_LE(largest - smallest, 1) << size << " in " << parts;
            // A span of 0 would be a tile without pixels.
            ASSERT_GE(smallest, 1) << size << " in " << parts;
        }
    }
    EXPECT_GT(ties, 0);  // the table above is not the only such case
}

// The edges are 0, 3, 7, 10 across and 0, 2, 3 down, so the tiles differ in size instead of being
// padded to a common one.
TEST(SplitPlan, TilesAreTheSpansUnpaddedAndTooManyPartsAreRefused) {
    const CutPlan plan = MakeSplitPlan(10, 3, {3, 2});
    ASSERT_EQ(plan.columns, 3);
    ASSERT_EQ(plan.rows, 2);
    // The plan's tile size is the largest span on each axis: 4 out of 3, 4, 3 and 2 out of 2, 1.
    // Single tiles can be smaller, so their size has to come from PlanTile.
    EXPECT_EQ(plan.tile, (parketon::engine::TileSize{4, 2}));
    const int widths[] = {3, 4, 3}, xs[] = {0, 3, 7}, heights[] = {2, 1}, ys[] = {0, 2};
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 2; ++r) {
            const TileInfo t = PlanTile(plan, c, r);
            EXPECT_EQ(t.x, xs[c]);
            EXPECT_EQ(t.y, ys[r]);
            EXPECT_EQ(t.width, widths[c]);
            EXPECT_EQ(t.height, heights[r]);
            EXPECT_EQ(t.padRight + t.padBottom, 0);
        }
    }
    // 11 columns do not fit in 10 pixels, nor 4 rows in 3. Each axis is refused on its own, and
    // one part per pixel, 10 x 3, is the most that is accepted.
    EXPECT_THROW(MakeSplitPlan(10, 3, {11, 1}), parketon::Error);
    EXPECT_THROW(MakeSplitPlan(10, 3, {1, 4}), parketon::Error);
    EXPECT_NO_THROW(MakeSplitPlan(10, 3, {10, 3}));
}

TEST(BlankTiles, DetectionWithAndWithoutTolerance) {
    const QRgb grey = qRgb(100, 150, 200);
    const struct {
        const char* name;
        QRgb background;
        int tolerance;
        int changedChannel;  // -1: none; else the BGR byte of one pixel changed
        int by;
        bool blank;
    } cases[] = {
        {"plain black", 0xff000000, 0, -1, 0, true},
        {"plain colour", grey, 0, -1, 0, true},
        {"one level off", grey, 0, 1, 1, false},
        {"one level off, tolerance 1", grey, 1, 1, 1, true},
        {"one level below, tolerance 1", grey, 1, 2, -1, true},
        {"two levels off, tolerance 1", grey, 1, 0, 2, false},
        {"exactly the tolerance", grey, 10, 2, -10, true},
        {"black against white", 0xffffffff, 254, 0, -255, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        parketon::engine::BmpImage tile(5, 3);  // odd width: the row padding is not a pixel
        const unsigned char bgr[3] = {static_cast<unsigned char>(qBlue(c.background)),
                                      static_cast<unsigned char>(qGreen(c.background)),
                                      static_cast<unsigned char>(qRed(c.background))};
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) std::memcpy(tile.row(y) + 3 * x, bgr, 3);
        }
        if (c.changedChannel >= 0) tile.row(2)[3 * 4 + c.changedChannel] += c.by;
        EXPECT_EQ(parketon::engine::RowsBlank(
                      tile.row(0), -static_cast<std::ptrdiff_t>(tile.stride()), 5, 3,
                      parketon::engine::PixelLayout::Bgr8, c.background, c.tolerance),
                  c.blank);
    }
}

// A picture whose right part is white, with a small mark in the middle of the white.
QImage HalfBlank() {
    // The photo part covers x from 0 to 39, which is columns 0 and 1 when the picture is cut into
    // 20 x 20 tiles. Columns 2 to 5 are white.
    QImage picture = cuttest::PhotoLike(120, 60);
    QPainter painter(&picture);
    painter.fillRect(40, 0, 80, 60, Qt::white);
    // The mark is 5 levels below white, so it shows at tolerance 0 and disappears at tolerance 5.
    // It lies in column 5, row 1, which is tile 5 * 3 + 1 = 16.
    painter.fillRect(100, 25, 2, 2, QColor(250, 250, 250));
    // Painting ends before the image is handed back, since the painter still refers to it until
    // then.
    painter.end();
    return picture;
}

TEST(BlankTiles, AreLeftOutCountedAndMarked) {
    const QImage picture = HalfBlank();
    const struct {
        int tolerance;
        std::vector<int> blankIndexes;  // 20x20 tiles, 6 columns x 3 rows, column by column
    } cases[] = {
        {0, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17}},  // the mark keeps tile (5, 1) written
        {5, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tolerance);
        QTemporaryDir dir;
        const CutPlan plan = MakePlan(120, 60, {20, 20}, EdgeMode::Pad);
        CutSettings settings;
        settings.outDir = dir.path();
        settings.jobs = 2;
        settings.background = 0xffffffff;
        settings.skipBlank = c.tolerance;
        auto source = ImageBands(picture);
        const CutResult result = CutTiles(*source, plan, settings);
        EXPECT_EQ(result.blank, static_cast<std::int64_t>(c.blankIndexes.size()));
        EXPECT_EQ(result.written, 18 - result.blank);
        ASSERT_EQ(result.records.size(), 18u);
        std::vector<bool> blankTiles(18);
        for (const TileRecord& record : result.records)
            blankTiles[static_cast<std::size_t>(record.info.index)] = record.blank;
        for (int i = 0; i < 18; ++i) {
            const bool blank =
                std::find(c.blankIndexes.begin(), c.blankIndexes.end(), i) != c.blankIndexes.end();
            EXPECT_EQ(blankTiles[static_cast<std::size_t>(i)], blank) << i;
            EXPECT_EQ(
                QFileInfo::exists(dir.filePath(QStringLiteral("%1-%2.bmp").arg(i / 3).arg(i % 3))),
                !blank)
                << i;
        }
    }
}

TEST(BlankTiles, PaddedTilesAreBlankOnlyWhenThePictureMatchesTheBackground) {
    // 30 x 30 white picture, 20 x 20 tiles: with a white background every tile, padded or
    // not, is blank; with the default black one none is, the padded ones neither.
    QImage white(30, 30, QImage::Format_RGB32);
    white.fill(Qt::white);
    // The 2 x 2 grid has three padded tiles. Their padding takes the background colour and so
    // matches it, which means the picture's own pixels decide: white ones match the first
    // background and not the second.
    for (const auto& [background, blank] : {std::pair{0xffffffffu, 4}, std::pair{0xff000000u, 0}}) {
        QTemporaryDir dir;
        CutSettings settings;
        settings.outDir = dir.path();
        settings.background = background;
        // Zero is a tolerance like any other and asks for an exact match. It is not the same as
        // leaving skipBlank unset.
        settings.skipBlank = 0;
        auto source = ImageBands(white);
        EXPECT_EQ(CutTiles(*source, MakePlan(30, 30, {20, 20}, EdgeMode::Pad), settings).blank,
                  blank);
    }
}

TEST(DatasetOptions, ParseAndRefuse) {
    // The parser expects the program name as the first argument, so it is put in front here.
    const auto parse = [](QStringList args) {
        args.prepend(QStringLiteral("parketon-cut"));
        return ParseCutArguments(args).request;
    };
    const CutRequest overlap =
        parse({QStringLiteral("p.bmp"), QStringLiteral("--overlap"), QStringLiteral("8")});
    // A single number sets the overlap on both axes, and the form 4x2 sets them one by one.
    EXPECT_EQ(overlap.overlap, (Overlap{8, 8}));
    EXPECT_EQ(parse({QStringLiteral("p.bmp"), QStringLiteral("--overlap=4x2")}).overlap,
              (Overlap{4, 2}));
    EXPECT_EQ(
        parse({QStringLiteral("p.bmp"), QStringLiteral("--split"), QStringLiteral("3x2")}).split,
        (parketon::engine::TileGrid{3, 2}));
    // A bare --skip-blank leaves the next argument alone.
    const CutRequest bare = parse({QStringLiteral("--skip-blank"), QStringLiteral("p.bmp")});
    // The bare option means tolerance 0. Without the option the value stays unset, as the last of
    // these checks shows.
    EXPECT_EQ(bare.skipBlank, 0);
    EXPECT_EQ(bare.pictures, QStringList{QStringLiteral("p.bmp")});
    EXPECT_EQ(parse({QStringLiteral("p.bmp"), QStringLiteral("--skip-blank=12")}).skipBlank, 12);
    EXPECT_FALSE(parse({QStringLiteral("p.bmp")}).skipBlank.has_value());

    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    // A real 10 x 6 picture is needed because some of the refusals depend on its size: 11 columns
    // are more than its width and 7 rows more than its height.
    ASSERT_TRUE(cuttest::PhotoLike(10, 6).save(picture));
    // These cases run the tool itself and not just the parser. The row with 44x0 gives no tile
    // size, so its overlap is measured against the default tile.
    const struct {
        QStringList args;
        const char* message;
    } bad[] = {
        {{QStringLiteral("--overlap"), QStringLiteral("-1")}, "cannot be negative"},
        {{QStringLiteral("--tile"), QStringLiteral("8"), QStringLiteral("--overlap"),
          QStringLiteral("8")},
         "leaves no step"},
        {{QStringLiteral("--overlap"), QStringLiteral("44x0")}, "leaves no step"},
        {{QStringLiteral("--split"), QStringLiteral("3x2"), QStringLiteral("--tile"),
          QStringLiteral("4")},
         "--split cannot be used with --tile"},
        {{QStringLiteral("--split"), QStringLiteral("3x2"), QStringLiteral("--edge"),
          QStringLiteral("pad")},
         "--split cannot be used with --edge"},
        {{QStringLiteral("--split"), QStringLiteral("0x2")}, "at least 1 column"},
        {{QStringLiteral("--split"), QStringLiteral("11x2")}, "the picture is only 10 x 6"},
        {{QStringLiteral("--split"), QStringLiteral("2x7")}, "the picture is only 10 x 6"},
        {{QStringLiteral("--skip-blank=x")}, "tolerance from 0 to 255"},
        {{QStringLiteral("--skip-blank=256")}, "tolerance from 0 to 255"},
        {{QStringLiteral("--skip-blank"), QStringLiteral("4")},
         "--skip-blank takes its tolerance joined to it, --skip-blank=4; there is no picture "
         "\"4\""},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QStringList args = c.args;
        args << picture << QStringLiteral("--out") << dir.filePath(QStringLiteral("o"));
        const ToolRun run = Cut(args);
        // Bad usage ends with status 2, with the reason in the error output.
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    }
    // Checked once after all cases: none of the refused runs may have got as far as making the
    // output folder.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("o"))));
}

// A number after a bare --skip-blank is a picture; only where no such file is does the error
// say how the tolerance is written.
TEST(DatasetOptions, DetachedToleranceIsAPictureWhenOneIsNamedSo) {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // The number is looked up as a file in the current folder. An empty temporary one makes sure
    // that no file named 4, 12 or 007 is there by chance.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const auto parse = [](std::initializer_list<const char*> words) {
        QStringList args{QStringLiteral("parketon-cut")};
        for (const char* word : words) args << QString::fromUtf8(word);
        return ParseCutArguments(args).request;
    };
    for (const char* number : {"4", "12", "007"}) {
        SCOPED_TRACE(number);
        try {
            parse({"p.bmp", "--skip-blank", number});
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            // The number is repeated as it was typed, so 007 keeps its zeros. The semicolon in the
            // expected text marks where the number ends.
            EXPECT_TRUE(error.message().contains(
                QStringLiteral("--skip-blank=%1;").arg(QString::fromUtf8(number))))
                << error.message().toStdString();
        }
    }
    // Not a number, or after "--": a picture as ever.
    EXPECT_EQ(parse({"--skip-blank", "4a", "p.bmp"}).pictures,
              (QStringList{QStringLiteral("4a"), QStringLiteral("p.bmp")}));
    // After "--" the 4 is taken as a picture without asking whether the file exists; it is created
    // only below.
    EXPECT_EQ(parse({"--skip-blank", "--", "4"}).pictures, QStringList{QStringLiteral("4")});
    // An empty file is enough, as the parser only needs it to exist. It must come after the cases
    // above, which rely on its absence.
    QFile picture(QStringLiteral("4"));
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.close();
    // The same words were refused in the loop above. Only the new file makes the difference, and
    // the tolerance stays 0 instead of becoming 4.
    const CutRequest request = parse({"p.bmp", "--skip-blank", "4"});
    EXPECT_EQ(request.skipBlank, 0);
    EXPECT_EQ(request.pictures, (QStringList{QStringLiteral("p.bmp"), QStringLiteral("4")}));
    // The current folder is put back before the temporary one is removed, and later tests start
    // from where they expect to.
    ASSERT_TRUE(QDir::setCurrent(previous));
}

// The whole tool is run and every pixel of every tile is compared with the picture. Naming the
// files {x}_{y} lets each one be found by its position.
TEST(DatasetOptions, OverlappingTilesHoldThePicture) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.png"));
    const QImage image = cuttest::PhotoLike(50, 30);
    ASSERT_TRUE(image.save(picture));
    const ToolRun run = Cut({picture, QStringLiteral("--tile"), QStringLiteral("20x16"),
                             QStringLiteral("--overlap"), QStringLiteral("6x4"),
                             QStringLiteral("--name"), QStringLiteral("{x}_{y}.bmp"),
                             QStringLiteral("--out"), dir.filePath(QStringLiteral("o"))});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // Steps 14 and 12: columns at 0, 14, 28, 42 (the last reaches the edge), rows at 0, 12, 24.
    const auto files = cuttest::FolderFiles(dir.filePath(QStringLiteral("o")));
    // Across there are 1 + ceil(30 / 14) = 4 tiles and down 1 + ceil(14 / 12) = 3.
    ASSERT_EQ(files.size(), 12);
    for (const int x : {0, 14, 28, 42}) {
        for (const int y : {0, 12, 24}) {
            const QImage tile =
                QImage::fromData(files.value(QStringLiteral("%1_%2.bmp").arg(x).arg(y)));
            // A file missing from the folder gives a null image, which fails here before its
            // pixels are read.
            ASSERT_EQ(tile.size(), QSize(20, 16)) << x << "," << y;
            for (int ty = 0; ty < 16; ++ty) {
                for (int tx = 0; tx < 20; ++tx) {
                    const QPoint at(x + tx, y + ty);
                    // Past the picture the tile must hold the default background, opaque black. In
                    // the tile at x 42 this begins at tx 8, where 42 + 8 = 50 is the first column
                    // outside. Where tiles overlap, such as x 14 to 19, the same picture pixels
                    // are expected in both.
                    const QRgb expected = image.rect().contains(at) ? image.pixel(at) : 0xff000000;
                    ASSERT_EQ(tile.pixel(tx, ty), expected)
                        << x << "," << y << " at " << tx << "," << ty;
                }
            }
        }
    }
}

// The equal split gives ImageMagick's tiles, pixel for pixel (when ImageMagick is there).
TEST(DatasetOptions, SplitEqualsImageMagicksCrop) {
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // 29 in 18 has the exact half where the edge stays at 14, and 9 x 9 in 9 x 9 gives tiles of a
    // single pixel.
    const struct {
        int width, height, columns, rows;
    } cases[] = {{10, 3, 3, 2}, {29, 17, 18, 5}, {64, 48, 7, 5}, {9, 9, 9, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " in " << c.columns << "x" << c.rows);
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("p.bmp"));
        ASSERT_TRUE(cuttest::PhotoLike(c.width, c.height).save(picture));
        const QString grid = QStringLiteral("%1x%2").arg(c.columns).arg(c.rows);
        const ToolRun run = Cut({picture, QStringLiteral("--split"), grid, QStringLiteral("--name"),
                                 QStringLiteral("{i}.bmp"), QStringLiteral("--out"),
                                 dir.filePath(QStringLiteral("ours"))});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        // The convert command does not create the folder it writes to.
        ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral("im"))));
        QProcess im;
        // The @ after the grid asks for that many nearly equal tiles instead of tiles of that
        // size. The repage option drops the offset that each crop keeps, and the last options ask
        // for plain BMP files in true colour, without a palette.
        im.start(convert, {picture, QStringLiteral("-crop"), grid + u'@', QStringLiteral("+repage"),
                           QStringLiteral("-define"), QStringLiteral("bmp:format=bmp3"),
                           QStringLiteral("-type"), QStringLiteral("TrueColor"),
                           dir.filePath(QStringLiteral("im/%d.bmp"))});
        // This is also false when the process could not be started.
        ASSERT_TRUE(im.waitForFinished(60000));
        ASSERT_EQ(im.exitCode(), 0) << im.readAllStandardError().toStdString();
        // ImageMagick numbers its tiles row by row, ours go column by column.
        for (int r = 0; r < c.rows; ++r) {
            // In a 3 x 2 grid, column 1 of row 1 is 1 * 3 + 1 = 4 in ImageMagick's numbering and 1
            // * 2 + 1 = 3 in ours.
            for (int col = 0; col < c.columns; ++col) {
                const QImage theirs(
                    dir.filePath(QStringLiteral("im/%1.bmp").arg(r * c.columns + col)));
                const QImage ours(
                    dir.filePath(QStringLiteral("ours/%1.bmp").arg(col * c.rows + r)));
                // If both files failed to load, two null images would compare as equal, so one of
                // them is checked first.
                ASSERT_FALSE(theirs.isNull());
                ASSERT_EQ(ours.size(), theirs.size()) << col << "," << r;
                // Both are brought to one pixel format first, as images stored in different
                // formats can compare as unequal even with the same colours.
                ASSERT_EQ(ours.convertToFormat(QImage::Format_RGB32),
                          theirs.convertToFormat(QImage::Format_RGB32))
                    << col << "," << r;
            }
        }
    }
}

}  // namespace

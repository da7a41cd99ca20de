// parketon-join on a pyramid parketon-cut --layout wrote: verified level by level against the
// picture, folder and archive, every layout; a changed tile found and named; the picture
// rebuilt from the full-size level; files the layout does not name reported, not failed.

#include "engine/plan/pyramidplan.h"
#include "jointool.h"
#include "tests/support/cutfixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <random>

namespace {

using cuttest::Cut;
using cuttest::Join;
using cuttest::ToolRun;
using parketon::engine::PyramidLayout;

constexpr int kWidth = 300;
constexpr int kHeight = 200;
constexpr int kTile = 64;

// Noise: every halving rounds, so a mean off by one shows.
QString NoisePng(const QString& dir) {
    QImage picture(kWidth, kHeight, QImage::Format_RGB888);
    std::mt19937 random(7);
    for (int y = 0; y < kHeight; ++y) {
        uchar* line = picture.scanLine(y);
        for (int x = 0; x < 3 * kWidth; ++x) line[x] = static_cast<uchar>(random() & 0xff);
    }
    const QString path = dir + QStringLiteral("/picture.png");
    EXPECT_TRUE(picture.save(path));
    return path;
}

struct LayoutCase {
    const char* layout;
    PyramidLayout value;
    bool archive;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.layout << (c.archive ? " zip" : " folder");
}

// What parketon-join is given for the pyramid cut to `dir`/pyr (or pyr.zip).
QString PyramidArgument(const QString& dir, const LayoutCase& c) {
    if (c.archive) return dir + QStringLiteral("/pyr.zip");
    return dir +
           (c.value == PyramidLayout::Dz ? QStringLiteral("/pyr.dzi") : QStringLiteral("/pyr"));
}

// The plan of the cut, to find its tiles' files by name.
parketon::engine::PyramidPlan PlanOf(const LayoutCase& c) {
    parketon::engine::PyramidOptions options;
    options.layout = c.value;
    options.tileSize = kTile;
    options.extension = QStringLiteral("png");
    options.baseName = QStringLiteral("pyr");
    return {kWidth, kHeight, options};
}

class PyramidJoin : public ::testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        picture_ = NoisePng(dir_.path());
        const LayoutCase& c = GetParam();
        const QString out =
            dir_.path() + (c.archive ? QStringLiteral("/pyr.zip") : QStringLiteral("/pyr"));
        const ToolRun cut =
            Cut({picture_, QStringLiteral("--layout"), QString::fromLatin1(c.layout),
                 QStringLiteral("--tile"), QString::number(kTile), QStringLiteral("--format"),
                 QStringLiteral("png"), QStringLiteral("--out"), out});
        ASSERT_EQ(cut.status, 0) << cut.err.toStdString();
        pyramid_ = PyramidArgument(dir_.path(), c);
    }

    QByteArray ReadTile(const QString& entry, const QString& relative) const {
        if (!GetParam().archive) return cuttest::ReadFile(dir_.filePath(relative));
        return Python({QStringLiteral("import sys, zipfile\n"
                                      "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1])"
                                      ".read(sys.argv[2]))\n"),
                       pyramid_, entry});
    }

    // A folder's tile rewritten; an archive's rewritten by Python's zipfile, the entries in
    // their order, each stored as it was.
    void ReplaceTile(const QString& entry, const QString& relative, const QByteArray& bytes) {
        if (!GetParam().archive) {
            cuttest::WriteFile(dir_.filePath(relative), bytes);
            return;
        }
        const QString data = dir_.filePath(QStringLiteral("tile.bytes"));
        cuttest::WriteFile(data, bytes);
        Python({QStringLiteral(
                    "import os, sys, zipfile\n"
                    "src, name, data = sys.argv[1], sys.argv[2], open(sys.argv[3], 'rb').read()\n"
                    "with zipfile.ZipFile(src) as a, zipfile.ZipFile(src + '.new', 'w') as b:\n"
                    "    for i in a.infolist():\n"
                    "        b.writestr(i, data if i.filename == name else a.read(i.filename))\n"
                    "os.replace(src + '.new', src)\n"),
                pyramid_, entry, data});
    }

    static QByteArray Python(const QStringList& args) {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c")} + args);
        EXPECT_TRUE(python.waitForFinished(60000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return python.readAllStandardOutput();
    }

    QTemporaryDir dir_;
    QString picture_;
    QString pyramid_;
};

TEST_P(PyramidJoin, VerifiesAndRebuildsTheSource) {
    const ToolRun verify = Join({pyramid_, QStringLiteral("--verify"), picture_});
    EXPECT_EQ(verify.status, 0) << verify.err.toStdString();
    // Only a IIIF pyramid's whole-picture images (full/...) are named, as not checked.
    for (const QString& line : verify.err.split(u'\n', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(
            line.startsWith(QStringLiteral("parketon-join: not checked: ")) &&
            (line.contains(QStringLiteral("/full/")) || line.contains(QStringLiteral("more such"))))
            << line.toStdString();
    }

    // PNG tiles are lossless: the rebuilt picture is the source, pixel for pixel, in both the
    // band-by-band BMP and the whole PNG.
    const QImage source = QImage(picture_).convertToFormat(QImage::Format_RGB888);
    for (const char* ending : {"bmp", "png"}) {
        const QString out = dir_.filePath(QStringLiteral("back.") + QLatin1String(ending));
        const ToolRun rebuild = Join({pyramid_, QStringLiteral("--out"), out});
        ASSERT_EQ(rebuild.status, 0) << rebuild.err.toStdString();
        const QImage back(out);
        ASSERT_EQ(back.size(), source.size()) << ending;
        EXPECT_TRUE(back.convertToFormat(QImage::Format_RGB888) == source) << ending;
    }
}

// A tile changed in one pixel: the full-size level must be exact, a level above may be off by
// one (the mean of the level below as any halving rounds it), not by two. The failure names the
// tile's file (in an archive: the archive's path, then the entry).
TEST_P(PyramidJoin, FindsAChangedTile) {
    const LayoutCase& c = GetParam();
    const parketon::engine::PyramidPlan plan = PlanOf(c);
    const int top = plan.levelCount() - 1;
    struct Change {
        int level;
        int by;
        bool found;
    };
    for (const Change change : {Change{top, 1, true}, Change{top - 1, 1, false},
                                Change{top - 1, 2, true}, Change{0, 2, true}}) {
        const QString relative = plan.tilePath(change.level, 0, 0);
        // Deep Zoom's archive holds BASE.dzi and BASE_files under its top folder BASE; the
        // other layouts' folder BASE is that top folder.
        const QString entry =
            c.value == PyramidLayout::Dz ? QStringLiteral("pyr/") + relative : relative;
        const QString named = c.archive ? pyramid_ + u'/' + entry : dir_.filePath(relative);
        const QByteArray original = ReadTile(entry, relative);
        ASSERT_FALSE(original.isEmpty()) << named.toStdString();
        QImage image = QImage::fromData(original).convertToFormat(QImage::Format_RGB888);
        uchar& green = image.scanLine(0)[1];
        green = static_cast<uchar>(green < 128 ? green + change.by : green - change.by);
        QByteArray changed;
        QBuffer buffer(&changed);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
        ReplaceTile(entry, relative, changed);

        const ToolRun verify = Join({pyramid_, QStringLiteral("--verify"), picture_});
        const std::string what = "level " + std::to_string(change.level) + " by " +
                                 std::to_string(change.by) + ": " + verify.err.toStdString();
        if (change.found) {
            EXPECT_EQ(verify.status, 1) << what;
            EXPECT_TRUE(verify.err.contains(
                QStringLiteral("Tile \"%1\" (level %2) differs").arg(named).arg(change.level)))
                << what;
        } else {
            EXPECT_EQ(verify.status, 0) << what;
        }
        ReplaceTile(entry, relative, original);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PyramidJoin,
                         ::testing::Values(LayoutCase{"dz", PyramidLayout::Dz, false},
                                           LayoutCase{"dz", PyramidLayout::Dz, true},
                                           LayoutCase{"google", PyramidLayout::Google, false},
                                           LayoutCase{"google", PyramidLayout::Google, true},
                                           LayoutCase{"zoomify", PyramidLayout::Zoomify, false},
                                           LayoutCase{"zoomify", PyramidLayout::Zoomify, true},
                                           LayoutCase{"iiif", PyramidLayout::Iiif, false},
                                           LayoutCase{"iiif", PyramidLayout::Iiif, true},
                                           LayoutCase{"iiif3", PyramidLayout::Iiif3, false},
                                           LayoutCase{"iiif3", PyramidLayout::Iiif3, true}));

class PyramidJoinFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        picture_ = NoisePng(dir_.path());
    }

    void CutTo(const QString& out, const QStringList& more = {}) {
        const ToolRun cut = Cut(QStringList{picture_, QStringLiteral("--tile"),
                                            QString::number(kTile), QStringLiteral("--format"),
                                            QStringLiteral("png"), QStringLiteral("--out"), out} +
                                more);
        ASSERT_EQ(cut.status, 0) << cut.err.toStdString();
    }

    QTemporaryDir dir_;
    QString picture_;
};

// What other writers put beside a pyramid (a IIIF full/ image, a list of the tiles present) is
// named as not checked and passes; a file named as one of the layout's tiles that the pyramid has
// no place for fails.
TEST_F(PyramidJoinFiles, NamesWhatItDoesNotCheck) {
    CutTo(dir_.filePath(QStringLiteral("pyr")),
          {QStringLiteral("--layout"), QStringLiteral("iiif3")});
    // The cut's own whole-picture images out of the way: one put there by hand stands for them.
    ASSERT_TRUE(QDir(dir_.filePath(QStringLiteral("pyr/full"))).removeRecursively());
    const QString full = dir_.filePath(QStringLiteral("pyr/full/max/0/default.png"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(full).path()));
    ASSERT_TRUE(QImage(picture_).save(full));
    cuttest::WriteFile(dir_.filePath(QStringLiteral("pyr/tiles.txt")), "0 0 0\n");
    const ToolRun verify =
        Join({dir_.filePath(QStringLiteral("pyr")), QStringLiteral("--verify"), picture_});
    EXPECT_EQ(verify.status, 0) << verify.err.toStdString();
    for (const QString& file : {full, dir_.filePath(QStringLiteral("pyr/tiles.txt"))}) {
        EXPECT_TRUE(verify.err.contains(QStringLiteral("not checked: \"%1\"").arg(file)))
            << verify.err.toStdString();
    }

    // A region no tile of this pyramid has, at a size the picture has.
    const QString stray = dir_.filePath(QStringLiteral("pyr/32,32,64,64/64,64/0/default.png"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(stray).path()));
    ASSERT_TRUE(QImage(full).copy(0, 0, 64, 64).save(stray));
    const ToolRun strayed =
        Join({dir_.filePath(QStringLiteral("pyr")), QStringLiteral("--verify"), picture_});
    EXPECT_EQ(strayed.status, 1) << strayed.err.toStdString();
    EXPECT_TRUE(strayed.err.contains(stray)) << strayed.err.toStdString();
}

// A missing tile, a picture of another size, a folder that is no pyramid: exit 1 or 2 with the
// cause, and never the manifest parketon-join used to ask for.
TEST_F(PyramidJoinFiles, FailsWithTheCause) {
    CutTo(dir_.filePath(QStringLiteral("pyr")), {QStringLiteral("--layout"), QStringLiteral("dz")});
    const QString pyramid = dir_.filePath(QStringLiteral("pyr.dzi"));
    const QString other = dir_.filePath(QStringLiteral("other.png"));
    ASSERT_TRUE(QImage(picture_).copy(0, 0, kWidth - 1, kHeight).save(other));
    const ToolRun wrongSize = Join({pyramid, QStringLiteral("--verify"), other});
    EXPECT_EQ(wrongSize.status, 1);
    EXPECT_TRUE(wrongSize.err.contains(
        QStringLiteral("The picture is 299 x 200 pixels, the pyramid is of a 300 x 200 picture")))
        << wrongSize.err.toStdString();

    // A full-size tile cut short.
    const QString cutShort = dir_.filePath(QStringLiteral("pyr_files/9/1_1.png"));
    const QByteArray whole = cuttest::ReadFile(cutShort);
    cuttest::WriteFile(cutShort, whole.left(whole.size() / 2));
    const ToolRun truncated = Join({pyramid, QStringLiteral("--verify"), picture_});
    EXPECT_EQ(truncated.status, 1);
    EXPECT_TRUE(truncated.err.contains(QStringLiteral("Tile \"%1\" is truncated").arg(cutShort)))
        << truncated.err.toStdString();
    cuttest::WriteFile(cutShort, whole);

    const QString tile = dir_.filePath(QStringLiteral("pyr_files/3/0_0.png"));
    ASSERT_TRUE(QFile::remove(tile));
    for (const QString& action : {QStringLiteral("--verify"), QStringLiteral("--out")}) {
        const ToolRun missing =
            Join({pyramid, action,
                  action == QLatin1String("--out") ? dir_.filePath(QStringLiteral("back.bmp"))
                                                   : picture_});
        // The rebuild reads the full-size level only: level 3 is not among it.
        if (action == QLatin1String("--out")) {
            EXPECT_EQ(missing.status, 0) << missing.err.toStdString();
            continue;
        }
        EXPECT_EQ(missing.status, 1);
        EXPECT_TRUE(missing.err.contains(tile)) << missing.err.toStdString();
    }

    QDir().mkpath(dir_.filePath(QStringLiteral("empty")));
    const ToolRun none =
        Join({dir_.filePath(QStringLiteral("empty")), QStringLiteral("--verify"), picture_});
    EXPECT_EQ(none.status, 2) << none.err.toStdString();
    EXPECT_FALSE(none.err.contains(QStringLiteral("manifest.json"))) << none.err.toStdString();
}

// vips dzsave's pyramids of the picture pass: its halving rounds within one of ours.
TEST_F(PyramidJoinFiles, VerifiesVipsPyramids) {
    for (const char* layout : {"dz", "google", "zoomify", "iiif3"}) {
        const QString base = dir_.filePath(QStringLiteral("vips-") + QLatin1String(layout));
        QProcess vips;
        vips.start(QStringLiteral("vips"),
                   {QStringLiteral("dzsave"), picture_, base, QStringLiteral("--layout"),
                    QLatin1String(layout), QStringLiteral("--suffix"), QStringLiteral(".png"),
                    QStringLiteral("--tile-size"), QString::number(kTile)});
        ASSERT_TRUE(vips.waitForFinished(60000));
        ASSERT_EQ(vips.exitCode(), 0) << vips.readAllStandardError().toStdString();
        const QString pyramid =
            QLatin1String(layout) == QLatin1String("dz") ? base + QStringLiteral(".dzi") : base;
        const ToolRun verify = Join({pyramid, QStringLiteral("--verify"), picture_});
        EXPECT_EQ(verify.status, 0) << layout << ": " << verify.err.toStdString();
    }
}

// A google tile left out is what blank.png stands for: it passes where the picture is that
// background there (and the rebuild fills it so), and fails naming the tile where it is not.
TEST_F(PyramidJoinFiles, GoogleTileLeftOutForBlankPng) {
    QImage half = QImage(picture_).convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < kHeight; ++y)
        std::memset(half.scanLine(y) + 3 * 128, 255, 3 * (kWidth - 128));
    const QString picture = dir_.filePath(QStringLiteral("half.png"));
    ASSERT_TRUE(half.save(picture));
    const QString pyramid = dir_.filePath(QStringLiteral("pyr"));
    const ToolRun cut =
        Cut({picture, QStringLiteral("--layout"), QStringLiteral("google"),
             QStringLiteral("--tile"), QString::number(kTile), QStringLiteral("--format"),
             QStringLiteral("png"), QStringLiteral("--out"), pyramid});
    ASSERT_EQ(cut.status, 0) << cut.err.toStdString();
    // 4 levels; the full-size level's tile in row 0, column 3 is white alone.
    ASSERT_TRUE(QFile::remove(pyramid + QStringLiteral("/3/0/3.png")));
    const ToolRun verify = Join({pyramid, QStringLiteral("--verify"), picture});
    EXPECT_EQ(verify.status, 0) << verify.err.toStdString();
    const QString out = dir_.filePath(QStringLiteral("back.png"));
    const ToolRun rebuild = Join({pyramid, QStringLiteral("--out"), out});
    ASSERT_EQ(rebuild.status, 0) << rebuild.err.toStdString();
    EXPECT_TRUE(QImage(out).convertToFormat(QImage::Format_RGB888) == half);

    const QString content = pyramid + QStringLiteral("/3/0/0.png");
    ASSERT_TRUE(QFile::remove(content));
    const ToolRun missing = Join({pyramid, QStringLiteral("--verify"), picture});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains(
        QStringLiteral("Tile \"%1\" (level 3) is left out for blank.png").arg(content)))
        << missing.err.toStdString();
}

// A centred google pyramid: verified against the picture it was centred from; rebuilt as its
// whole square (the files do not say the picture's size), the picture in the middle, the
// tiles left out as background alone filled with blank.png's colour, and that said.
TEST_F(PyramidJoinFiles, CentredGoogle) {
    CutTo(dir_.filePath(QStringLiteral("pyr")),
          {QStringLiteral("--layout"), QStringLiteral("google"), QStringLiteral("--centre")});
    const QString pyramid = dir_.filePath(QStringLiteral("pyr"));
    const ToolRun verify = Join({pyramid, QStringLiteral("--verify"), picture_});
    EXPECT_EQ(verify.status, 0) << verify.err.toStdString();

    const QString out = dir_.filePath(QStringLiteral("back.png"));
    const ToolRun rebuild = Join({pyramid, QStringLiteral("--out"), out});
    ASSERT_EQ(rebuild.status, 0) << rebuild.err.toStdString();
    EXPECT_TRUE(rebuild.err.contains(QStringLiteral("whether the google pyramid was centred")))
        << rebuild.err.toStdString();
    const QImage back = QImage(out).convertToFormat(QImage::Format_RGB888);
    const int grid = kTile * 8;  // 300 x 200 in 64-pixel tiles: 4 levels halving a 512 square
    ASSERT_EQ(back.size(), QSize(grid, grid));
    const QImage source = QImage(picture_).convertToFormat(QImage::Format_RGB888);
    EXPECT_TRUE(back.copy((grid - kWidth) / 2, (grid - kHeight) / 2, kWidth, kHeight) == source);
    for (const QPoint corner : {QPoint(0, 0), QPoint(grid - 1, grid - 1)})
        EXPECT_EQ(back.pixel(corner), qRgb(255, 255, 255));
}

// JPEG tiles pass within a tolerance and not without one; a smooth picture at quality 95
// needs a few levels.
TEST_F(PyramidJoinFiles, LossyTilesWithinTolerance) {
    QImage smooth(kWidth, kHeight, QImage::Format_RGB888);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            smooth.setPixel(x, y, qRgb(x * 255 / (kWidth - 1), y * 255 / (kHeight - 1), 128));
    }
    const QString picture = dir_.filePath(QStringLiteral("smooth.png"));
    ASSERT_TRUE(smooth.save(picture));
    const ToolRun cut =
        Cut({picture, QStringLiteral("--layout"), QStringLiteral("dz"), QStringLiteral("--quality"),
             QStringLiteral("95"), QStringLiteral("--out"), dir_.filePath(QStringLiteral("jpg"))});
    ASSERT_EQ(cut.status, 0) << cut.err.toStdString();
    const QString pyramid = dir_.filePath(QStringLiteral("jpg.dzi"));
    const ToolRun exact = Join({pyramid, QStringLiteral("--verify"), picture});
    EXPECT_EQ(exact.status, 1);
    EXPECT_TRUE(exact.err.contains(QStringLiteral("Tile \"%1/jpg_files/").arg(dir_.path())))
        << exact.err.toStdString();
    const ToolRun within = Join({pyramid, QStringLiteral("--verify"), picture,
                                 QStringLiteral("--tolerance"), QStringLiteral("8")});
    EXPECT_EQ(within.status, 0) << within.err.toStdString();
}

// BMP and lossless WebP tiles are lossless too: verified exactly, rebuilt to the source.
TEST_F(PyramidJoinFiles, OtherLosslessTiles) {
    const QImage source = QImage(picture_).convertToFormat(QImage::Format_RGB888);
    for (const QStringList& format :
         {QStringList{QStringLiteral("bmp")},
          QStringList{QStringLiteral("webp"), QStringLiteral("--lossless")}}) {
        const QString base = dir_.filePath(format.front());
        const ToolRun cut =
            Cut(QStringList{picture_, QStringLiteral("--layout"), QStringLiteral("zoomify"),
                            QStringLiteral("--tile"), QString::number(kTile),
                            QStringLiteral("--out"), base, QStringLiteral("--format")} +
                format);
        ASSERT_EQ(cut.status, 0) << cut.err.toStdString();
        const ToolRun verify = Join({base, QStringLiteral("--verify"), picture_});
        EXPECT_EQ(verify.status, 0) << verify.err.toStdString();
        const QString out = base + QStringLiteral("-back.bmp");
        const ToolRun rebuild = Join({base, QStringLiteral("--out"), out});
        ASSERT_EQ(rebuild.status, 0) << rebuild.err.toStdString();
        EXPECT_TRUE(QImage(out).convertToFormat(QImage::Format_RGB888) == source)
            << format.front().toStdString();
    }
}

// A PNG rebuilt from tiles that keep more than 8-bit colour keeps it: alpha from PNG and
// lossless WebP tiles, 16-bit grey from such PNG tiles, each the source sample for sample.
TEST_F(PyramidJoinFiles, RebuildKeepsAlphaAndGrey) {
    struct Case {
        const char* name;
        QImage::Format format;
        QStringList cut;
    };
    std::mt19937 random(3);
    for (const Case& c :
         {Case{"alpha png",
               QImage::Format_ARGB32,
               {QStringLiteral("--format"), QStringLiteral("png")}},
          Case{"alpha webp",
               QImage::Format_ARGB32,
               {QStringLiteral("--format"), QStringLiteral("webp"), QStringLiteral("--lossless")}},
          Case{"grey16 png",
               QImage::Format_Grayscale16,
               {QStringLiteral("--format"), QStringLiteral("png")}}}) {
        QImage source(150, 100, c.format);
        for (int y = 0; y < source.height(); ++y) {
            uchar* line = source.scanLine(y);
            for (qsizetype x = 0; x < source.bytesPerLine(); ++x)
                line[x] = static_cast<uchar>(random());
        }
        if (c.format == QImage::Format_ARGB32)
            source = source.convertToFormat(QImage::Format_ARGB32);
        const QString picture = dir_.filePath(QStringLiteral("source.png"));
        ASSERT_TRUE(source.save(picture));
        const QString base = dir_.filePath(QString::fromLatin1(c.name).replace(u' ', u'-'));
        const ToolRun cut = Cut(QStringList{picture, QStringLiteral("--layout"),
                                            QStringLiteral("dz"), QStringLiteral("--tile"),
                                            QString::number(kTile), QStringLiteral("--out"), base} +
                                c.cut);
        ASSERT_EQ(cut.status, 0) << c.name << ": " << cut.err.toStdString();
        const QString out = base + QStringLiteral(".png");
        const ToolRun rebuild = Join({base + QStringLiteral(".dzi"), QStringLiteral("--out"), out});
        ASSERT_EQ(rebuild.status, 0) << c.name << ": " << rebuild.err.toStdString();
        const QImage back(out);
        EXPECT_EQ(back.hasAlphaChannel(), c.format == QImage::Format_ARGB32) << c.name;
        EXPECT_EQ(back.isGrayscale(), c.format == QImage::Format_Grayscale16) << c.name;
        EXPECT_TRUE(back.convertToFormat(c.format) == QImage(picture).convertToFormat(c.format))
            << c.name;
    }
}

// A google or zoomify pyramid cut with an overlap: its files do not say it, and the verify says
// so rather than report its tiles as wrong.
TEST_F(PyramidJoinFiles, NamesAnOverlapItCannotKnow) {
    for (const char* layout : {"google", "zoomify"}) {
        const QString out = dir_.filePath(QLatin1String(layout));
        CutTo(out, {QStringLiteral("--layout"), QLatin1String(layout), QStringLiteral("--overlap"),
                    QStringLiteral("8")});
        const ToolRun verify = Join({out, QStringLiteral("--verify"), picture_});
        EXPECT_EQ(verify.status, 1) << layout;
        EXPECT_TRUE(verify.err.contains(QStringLiteral("does not record its overlap")))
            << layout << ": " << verify.err.toStdString();
    }
}

// .szi, the name vips gives a zip of a Deep Zoom pyramid: a zip every reader takes, and a
// pyramid parketon-join verifies.
TEST_F(PyramidJoinFiles, SziIsAZip) {
    const QString szi = dir_.filePath(QStringLiteral("pyr.szi"));
    CutTo(szi, {QStringLiteral("--layout"), QStringLiteral("dz")});
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), szi});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardOutput().toStdString();
    QProcess bsdtar;
    bsdtar.start(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), szi});
    ASSERT_TRUE(bsdtar.waitForFinished(60000));
    EXPECT_EQ(bsdtar.exitCode(), 0);
    EXPECT_TRUE(bsdtar.readAllStandardOutput().split('\n').contains("pyr/pyr.dzi"));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "assert z.testzip() is None\n"
                                 "print(len(z.namelist()))\n"),
                  szi});
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const ToolRun verify = Join({szi, QStringLiteral("--verify"), picture_});
    EXPECT_EQ(verify.status, 0) << verify.err.toStdString();
}

}  // namespace

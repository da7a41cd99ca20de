// Slides and pyramidal TIFFs: a level read through OpenSlide and through the TIFF reader gives
// the same rows, equal to vips's crop of it; --mpp and --magnification choose the level they
// document and reduce it as numpy's box filter does; a pyramid of a slide is vips dzsave's; and
// what a slide cut refuses, it refuses in one line with nothing left behind.

#include "tests/support/toolrun.h"

#include "core/fileopen.h"
#include "engine/manifest/manifest.h"
#include "engine/sources/levelchoice.h"
#include "engine/sources/slidebands.h"
#include "engine/sources/tiffbands.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "tests/pyramid/vipsreference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using namespace parketon;

QString Fixture(const char* name) {
    return QStringLiteral(SLIDE_FIXTURES "/") + QLatin1String(name);
}

// A picture's pixels as rows of B, G, R.
std::vector<unsigned char> BgrOf(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_BGR888);
    std::vector<unsigned char> rows;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = rgb.constScanLine(y);
        rows.insert(rows.end(), line, line + std::size_t(rgb.width()) * 3);
    }
    return rows;
}

std::vector<unsigned char> ReadAll(engine::BandSource& source) {
    const std::size_t stride = std::size_t(source.width()) * 3;
    std::vector<unsigned char> rows(stride * std::size_t(source.height()));
    // Bands of 100 rows: not a multiple of the 128-row tiles, so that bands cut through them.
    for (int top = 0; top < source.height(); top += 100) {
        source.readRows(top, std::min(100, source.height() - top), rows.data() + stride * top,
                        stride);
    }
    return rows;
}

QJsonObject ReadJson(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

QStringList FilesUnder(const QString& dir) {
    QStringList files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The level of a pyramidal TIFF through the TIFF reader and through OpenSlide: the same rows,
// and the rows of vips's crop of that level; SubIFD levels (which OpenSlide does not see) as
// the pages of the same picture.
struct LevelCase {
    const char* file;
    int level;
    const char* vipsCrop;
    bool openSlideSeesIt;
};

class LevelRows : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelRows, AgreeAcrossReadersAndWithVipsCrop) {
    const LevelCase& c = GetParam();
    const QString path = Fixture(c.file);
    engine::FileHandle file(OpenRegularFile(path));
    const std::vector<engine::TiffLevel> levels = engine::ListTiffLevels(path, file.get());
    ASSERT_EQ(levels.size(), 4u);
    const auto tiff =
        engine::OpenTiffLevelBands(path, file, levels[std::size_t(c.level)].directory, 0xff000000);
    const QImage crop(Fixture(c.vipsCrop));
    ASSERT_FALSE(crop.isNull());
    ASSERT_EQ(tiff->width(), crop.width());
    ASSERT_EQ(tiff->height(), crop.height());
    const std::vector<unsigned char> rows = ReadAll(*tiff);
    EXPECT_TRUE(rows == BgrOf(crop)) << "the TIFF reader's level differs from vips crop";
    if (c.openSlideSeesIt) {
        const auto slide = engine::OpenSlideBands(path, c.level, false);
        ASSERT_EQ(slide->width(), tiff->width());
        EXPECT_TRUE(ReadAll(*slide) == rows) << "OpenSlide's level differs from the TIFF reader's";
    }
}

INSTANTIATE_TEST_SUITE_P(Slides, LevelRows,
                         ::testing::Values(LevelCase{"pyramid.tif", 0, "ref-page0.png", true},
                                           LevelCase{"pyramid.tif", 2, "ref-page2.png", true},
                                           LevelCase{"subifd.tif", 2, "ref-page2.png", false}));

// What a slide cut says of the slide, in its manifest and its dry run, against what OpenSlide's
// own Python binding says of it: vendor, objective power, mpp, level 0's size, and the
// associated images, listed and not cut.
TEST(SlideCut, SaysWhatTheSlideHoldsAsOpenSlideDoes) {
    const QJsonObject peer = ReadJson(Fixture("ref-slide.json"));
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("tiles"));
    const QString manifest = dir.filePath(QStringLiteral("tiles.json"));
    const QStringList args = {Fixture("slide.svs"),
                              QStringLiteral("--level"),
                              QStringLiteral("1"),
                              QStringLiteral("--tile"),
                              QStringLiteral("256"),
                              QStringLiteral("--out"),
                              out,
                              QStringLiteral("--manifest"),
                              manifest};
    const cuttest::ToolRun run = cuttest::Cut(args);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject json = ReadJson(manifest);
    const QJsonArray levels = peer.value(QStringLiteral("levels")).toArray();
    const double downsample =
        levels.at(0).toArray().at(0).toDouble() / levels.at(1).toArray().at(0).toDouble();
    EXPECT_EQ(json.value(QStringLiteral("slide_vendor")), peer.value(QStringLiteral("vendor")));
    EXPECT_EQ(json.value(QStringLiteral("slide_objective_power")).toDouble(),
              peer.value(QStringLiteral("objective_power")).toDouble());
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("slide_mpp_x")).toDouble(),
                     peer.value(QStringLiteral("mpp_x")).toDouble() * downsample);
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("slide_magnification")).toDouble(),
                     peer.value(QStringLiteral("objective_power")).toDouble() / downsample);
    EXPECT_EQ(json.value(QStringLiteral("slide_width")), levels.at(0).toArray().at(0));
    EXPECT_EQ(json.value(QStringLiteral("slide_height")), levels.at(0).toArray().at(1));
    EXPECT_EQ(json.value(QStringLiteral("picture_width")), levels.at(1).toArray().at(0));
    const QJsonArray associated = peer.value(QStringLiteral("associated")).toArray();
    ASSERT_FALSE(associated.isEmpty());
    EXPECT_EQ(json.value(QStringLiteral("slide_associated")).toArray(), associated);

    const cuttest::ToolRun dry = cuttest::Cut(QStringList(args) << QStringLiteral("--dry-run"));
    ASSERT_EQ(dry.status, 0) << dry.err.toStdString();
    for (const QJsonValue value : associated) {
        const QJsonObject image = value.toObject();
        const QString line = QStringLiteral("associated image: %1, %2 x %3 (not cut)")
                                 .arg(image.value(QStringLiteral("name")).toString())
                                 .arg(image.value(QStringLiteral("width")).toInt())
                                 .arg(image.value(QStringLiteral("height")).toInt());
        EXPECT_TRUE(dry.out.contains(line)) << dry.out.toStdString();
    }
    // Only the level's tiles were written, no file of the label.
    EXPECT_EQ(FilesUnder(out).size(), 1);
}

// OpenSlide's premultiplied pixels undone as vips's openslideload undoes them, at every alpha
// (transparent ones the slide's background), opaque after, with an alpha channel or without.
TEST(SlideRows, UndoPremultipliedAlphaAsVips) {
    const QImage reference =
        QImage(Fixture("ref-alpha.png")).convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(reference.width(), 300);
    for (const bool alpha : {true, false}) {
        const auto source = engine::OpenSlideBands(Fixture("alpha.tif"), 0, alpha);
        const std::size_t bytes = alpha ? 4 : 3;
        const std::size_t stride = std::size_t(source->width()) * bytes;
        std::vector<unsigned char> rows(stride * std::size_t(source->height()));
        source->readRows(0, source->height(), rows.data(), stride);
        int wrong = 0;
        for (int y = 0; y < reference.height(); ++y) {
            const unsigned char* want = reference.constScanLine(y);
            for (int x = 0; x < reference.width(); ++x) {
                const unsigned char* got = rows.data() + stride * y + bytes * x;
                const unsigned char* rgba = want + 4 * x;
                wrong += got[0] != rgba[2] || got[1] != rgba[1] || got[2] != rgba[0] ||
                         (alpha && got[3] != rgba[3]);
            }
        }
        EXPECT_EQ(wrong, 0) << (alpha ? "with alpha" : "without alpha");
    }
}

// A cut of level 2: each tile is vips's crop of its rectangle, and the manifest places it in
// level 0 (4 times as far) and reads back.
TEST(SlideCut, LevelTilesAreVipsCropsPlacedInLevelZero) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("tiles"));
    const QString manifest = dir.filePath(QStringLiteral("tiles.json"));
    const cuttest::ToolRun run =
        cuttest::Cut({Fixture("pyramid.tif"), QStringLiteral("--level"), QStringLiteral("2"),
                      QStringLiteral("--tile"), QStringLiteral("100"), QStringLiteral("--edge"),
                      QStringLiteral("keep"), QStringLiteral("--format"), QStringLiteral("png"),
                      QStringLiteral("--out"), out, QStringLiteral("--manifest"), manifest});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QImage crop(Fixture("ref-page2.png"));
    const engine::Manifest read = engine::ReadManifest(manifest);
    ASSERT_EQ(read.tiles.size(), 6u);
    const QJsonObject json = ReadJson(manifest);
    EXPECT_EQ(json.value(QStringLiteral("slide_level")).toInt(), 2);
    EXPECT_EQ(json.value(QStringLiteral("slide_vendor")).toString(), QStringLiteral("tiff"));
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("slide_mpp_x")).toDouble(), 1.0);
    EXPECT_EQ(json.value(QStringLiteral("slide_width")).toInt(), 1000);
    const QJsonArray tiles = json.value(QStringLiteral("tiles")).toArray();
    for (const QJsonValue value : tiles) {
        const QJsonObject tile = value.toObject();
        const int x = tile.value(QStringLiteral("x")).toInt();
        const int y = tile.value(QStringLiteral("y")).toInt();
        const int w = tile.value(QStringLiteral("width")).toInt();
        const int h = tile.value(QStringLiteral("height")).toInt();
        EXPECT_EQ(tile.value(QStringLiteral("level0_x")).toInt(), 4 * x);
        EXPECT_EQ(tile.value(QStringLiteral("level0_y")).toInt(), 4 * y);
        EXPECT_EQ(tile.value(QStringLiteral("level0_width")).toInt(), 4 * w);
        const QImage ours(out + u'/' + tile.value(QStringLiteral("file")).toString());
        EXPECT_TRUE(BgrOf(ours) == BgrOf(crop.copy(x, y, w, h)))
            << "tile at " << x << ", " << y << " differs from vips crop";
    }
}

// A level's CSV manifest (its tiles placed in level 0 in four more columns) reads back:
// parketon-join rebuilds the level from it, vips's crop of the level.
TEST(SlideCut, CsvManifestJoinsBackIntoTheLevel) {
    QTemporaryDir dir;
    const QString manifest = dir.filePath(QStringLiteral("tiles.csv"));
    const QString joined = dir.filePath(QStringLiteral("joined.png"));
    const cuttest::ToolRun run = cuttest::Cut(
        {Fixture("pyramid.tif"), QStringLiteral("--level"), QStringLiteral("2"),
         QStringLiteral("--tile"), QStringLiteral("64"), QStringLiteral("--format"),
         QStringLiteral("png"), QStringLiteral("--out"), dir.filePath(QStringLiteral("tiles")),
         QStringLiteral("--manifest"), manifest});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    QFile csv(manifest);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(csv.readAll().contains(",level0_x,level0_y,level0_width,level0_height\n"));
    QProcess join;
    join.start(QStringLiteral(PARKETON_JOIN_EXE), {manifest, QStringLiteral("--out"), joined});
    ASSERT_TRUE(join.waitForFinished(60000));
    ASSERT_EQ(join.exitCode(), 0) << join.readAllStandardError().toStdString();
    EXPECT_TRUE(BgrOf(QImage(joined)) == BgrOf(QImage(Fixture("ref-page2.png"))));
}

// --mpp and --magnification: the coarsest level at or below the target, then a box filter by
// the whole factor left, against numpy's box filter of vips's reading of the level. The slide
// is 0.5 mpp at 20x, its levels 1, 4 and about 16 times as coarse; the TIFF 0.25 mpp, its levels
// each half the last.
struct MppCase {
    const char* file;
    QStringList args;
    int level;
    int reduce;
    double mpp;
    const char* reference;
};

class MppChoice : public ::testing::TestWithParam<MppCase> {};

TEST_P(MppChoice, PicksTheDocumentedLevelAndReducesAsABoxFilter) {
    const MppCase& c = GetParam();
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("tiles"));
    const QString manifest = dir.filePath(QStringLiteral("tiles.json"));
    QStringList args = {Fixture(c.file),
                        QStringLiteral("--tile"),
                        QStringLiteral("4000"),
                        QStringLiteral("--edge"),
                        QStringLiteral("keep"),
                        QStringLiteral("--format"),
                        QStringLiteral("png"),
                        QStringLiteral("--out"),
                        out,
                        QStringLiteral("--manifest"),
                        manifest};
    args << c.args;
    const cuttest::ToolRun run = cuttest::Cut(args);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject json = ReadJson(manifest);
    EXPECT_EQ(json.value(QStringLiteral("slide_level")).toInt(), c.level);
    EXPECT_EQ(json.value(QStringLiteral("slide_reduce")).toInt(), c.reduce);
    EXPECT_NEAR(json.value(QStringLiteral("slide_mpp_x")).toDouble(), c.mpp, 1e-9);
    const QImage reference(Fixture(c.reference));
    const QImage ours(out + QStringLiteral("/0-0.png"));
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_TRUE(BgrOf(ours) == BgrOf(reference));
}

INSTANTIATE_TEST_SUITE_P(Slides, MppChoice,
                         ::testing::Values(MppCase{"slide.svs",
                                                   {QStringLiteral("--mpp"), QStringLiteral("1")},
                                                   0,
                                                   2,
                                                   1.0,
                                                   "ref-slide0-box2.png"},
                                           MppCase{"slide.svs",
                                                   {QStringLiteral("--mpp"), QStringLiteral("2")},
                                                   1,
                                                   1,
                                                   2.0,
                                                   "ref-slide1.png"},
                                           MppCase{"slide.svs",
                                                   {QStringLiteral("--mpp"), QStringLiteral("4")},
                                                   1,
                                                   2,
                                                   4.0,
                                                   "ref-slide1-box2.png"},
                                           MppCase{"slide.svs",
                                                   {QStringLiteral("--magnification"),
                                                    QStringLiteral("10")},
                                                   0,
                                                   2,
                                                   1.0,
                                                   "ref-slide0-box2.png"},
                                           MppCase{"pyramid.tif",
                                                   {QStringLiteral("--mpp"), QStringLiteral("1")},
                                                   2,
                                                   1,
                                                   1.0,
                                                   "ref-page2.png"},
                                           MppCase{"ome.tif",
                                                   {QStringLiteral("--mpp"), QStringLiteral("2")},
                                                   2,
                                                   1,
                                                   2.0,
                                                   "ref-page2.png"}));

// The box filter on 16-bit samples (a grey TIFF kept grey and 16-bit in PNG tiles), against
// numpy's box filter of the samples.
TEST(SlideCut, ReducesSixteenBitSamplesAsABoxFilter) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("tiles"));
    const cuttest::ToolRun run =
        cuttest::Cut({Fixture("grey16.tif"), QStringLiteral("--mpp"), QStringLiteral("0.75"),
                      QStringLiteral("--tile"), QStringLiteral("1000"), QStringLiteral("--edge"),
                      QStringLiteral("keep"), QStringLiteral("--format"), QStringLiteral("png"),
                      QStringLiteral("--out"), out});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QImage ours(out + QStringLiteral("/0-0.png"));
    const QImage reference(Fixture("ref-grey16-box3.png"));
    ASSERT_EQ(ours.format(), QImage::Format_Grayscale16);
    ASSERT_EQ(ours.size(), QSize(43, 30));
    EXPECT_TRUE(ours == reference.convertToFormat(QImage::Format_Grayscale16));
}

// The rule where a slide's mpp is not the round figure asked for (0.2527 for 0.25): a level
// within 2 % counts as at the target, and a factor within 2 % of whole counts as whole.
TEST(ChooseLevel, CountsALevelWithinTheToleranceAsTheTarget) {
    engine::SlideFacts facts;
    facts.levels = {{40000, 30000, 1}, {10000, 7500, 4}, {2500, 1875, 16}};
    facts.mppX = facts.mppY = 0.2527;
    facts.objectivePower = 40;
    struct Case {
        engine::LevelChoice choice;
        int level;
        int reduce;
    };
    const Case cases[] = {
        {{.mpp = 0.25}, 0, 1},         {{.mpp = 0.5}, 0, 2},          {{.mpp = 1.0}, 1, 1},
        {{.mpp = 2.0}, 1, 2},          {{.mpp = 4.1}, 2, 1},          {{.mpp = 8.0}, 2, 2},
        {{.magnification = 20}, 0, 2}, {{.magnification = 10}, 1, 1}, {{.level = 2}, 2, 1},
    };
    for (const Case& c : cases) {
        const engine::ChosenLevel chosen =
            engine::ChooseLevel(QStringLiteral("s.svs"), facts, c.choice);
        EXPECT_EQ(chosen.level, c.level) << c.choice.mpp.value_or(0) << " mpp";
        EXPECT_EQ(chosen.reduce, c.reduce) << c.choice.mpp.value_or(0) << " mpp";
    }
    // Between whole factors (2.49 times level 0): refused, not rounded to the nearer one.
    EXPECT_THROW(engine::ChooseLevel(QStringLiteral("s.svs"), facts, {.mpp = 0.63}), UsageError);
    // Where the coarsest level at or below the target needs a factor that is not whole (1.5
    // times level 1), a finer one that a whole factor reaches (3 times level 0).
    engine::SlideFacts halves = facts;
    halves.levels = {{40000, 30000, 1}, {20000, 15000, 2}, {10000, 7500, 4}};
    const engine::ChosenLevel three =
        engine::ChooseLevel(QStringLiteral("s.svs"), halves, {.mpp = 0.7581});
    EXPECT_EQ(three.level, 0);
    EXPECT_EQ(three.reduce, 3);
}

// A pyramid of a slide's level 0 in each layout: the files vips dzsave makes of the same slide,
// their metadata, and the slide's properties beside them as vips lists them. The tiles are
// those vips makes of the slide's colours (its RGB bands): vips shrinks the slide's RGBA
// through premultiplied floats, which rounds otherwise, so against its pyramid of the slide
// itself they agree within that rounding, made larger by encoding JPEG twice.
struct LayoutCase {
    const char* layout;
    const char* properties;  // vips-properties.xml, relative to the output folder
    int level = 0;           // of the slide
};

class SlidePyramid : public ::testing::TestWithParam<LayoutCase> {};

std::map<QString, QString> Properties(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    std::map<QString, QString> properties;
    QString name;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"name") name = xml.readElementText();
        if (xml.name() == u"value") properties[name] = xml.readElementText();
    }
    return properties;
}

TEST_P(SlidePyramid, IsWhatVipsDzsaveMakesOfTheSlide) {
    const LayoutCase& c = GetParam();
    QTemporaryDir dir;
    const QString vips = dir.filePath(QStringLiteral("vips"));
    const QString colours = dir.filePath(QStringLiteral("colours"));
    const QString ours = dir.filePath(QStringLiteral("ours"));
    const QString rgb = dir.filePath(QStringLiteral("rgb.v"));
    ASSERT_TRUE(QDir().mkpath(vips) && QDir().mkpath(colours));
    const auto run = [](const QStringList& args) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("vips"), args), 0)
            << args.join(u' ').toStdString();
    };
    const QString slide = Fixture("slide.svs") + QStringLiteral("[level=%1]").arg(c.level);
    run({QStringLiteral("dzsave"), slide, vips + QStringLiteral("/slide"),
         QStringLiteral("--layout"), QLatin1String(c.layout)});
    run({QStringLiteral("extract_band"), slide, rgb, QStringLiteral("0"), QStringLiteral("--n"),
         QStringLiteral("3")});
    run({QStringLiteral("dzsave"), rgb, colours + QStringLiteral("/slide"),
         QStringLiteral("--layout"), QLatin1String(c.layout)});
    const cuttest::ToolRun cut =
        cuttest::Cut({Fixture("slide.svs"), QStringLiteral("--layout"), QLatin1String(c.layout),
                      QStringLiteral("--level"), QString::number(c.level), QStringLiteral("--out"),
                      ours + QStringLiteral("/slide")});
    ASSERT_EQ(cut.status, 0) << cut.err.toStdString();
    const QStringList files = FilesUnder(vips);
    // What a IIIF pyramid holds beyond vips's files: its whole-picture images and the tiles'
    // second names, under full/.
    QStringList ourFiles = FilesUnder(ours);
    ourFiles.removeIf([](const QString& path) { return path.contains(QStringLiteral("/full/")); });
    ASSERT_EQ(ourFiles, files);

    // The slide's properties as vips lists them; the bands are those of the tiles (vips counts
    // the slide's alpha, which JPEG tiles do not keep), the run's own are vips's, and the
    // resolution of a level other than 0 is that level's (vips gives level 0's).
    const auto theirs = Properties(vips + u'/' + QLatin1String(c.properties));
    const auto mine = Properties(ours + u'/' + QLatin1String(c.properties));
    int compared = 0;
    for (const auto& [name, value] : theirs) {
        if (name == u"bands" || name == u"vips-sequential") continue;
        if (c.level != 0 && (name == u"xres" || name == u"yres")) continue;
        ASSERT_TRUE(mine.count(name)) << name.toStdString();
        EXPECT_EQ(mine.at(name), value) << name.toStdString();
        ++compared;
    }
    EXPECT_GT(compared, 20);
    EXPECT_EQ(mine.at(QStringLiteral("aperio.AppMag")), QStringLiteral("20"));
    EXPECT_EQ(mine.at(QStringLiteral("slide-level")), QString::number(c.level));

    double sum = 0;
    double count = 0;
    int worst = 0;
    for (const QString& name : files) {
        if (!name.endsWith(QStringLiteral(".jpg")) && !name.endsWith(QStringLiteral(".jpeg"))) {
            QFile a(vips + u'/' + name), b(ours + u'/' + name);
            ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            // Google's blank tile: vips writes it in 16 bits a channel.
            if (!name.endsWith(QStringLiteral("vips-properties.xml")) &&
                !name.endsWith(QStringLiteral("blank.png"))) {
                // Of a IIIF info.json, what vips writes too (without our sizes and smallest level).
                const QByteArray mineBytes = name.endsWith(QStringLiteral("info.json"))
                                                 ? engine::test::VipsPartOfInfoJson(b.readAll())
                                                 : b.readAll();
                EXPECT_EQ(mineBytes, a.readAll()) << name.toStdString();
            }
            continue;
        }
        const std::vector<unsigned char> x = BgrOf(QImage(vips + u'/' + name));
        const std::vector<unsigned char> y = BgrOf(QImage(ours + u'/' + name));
        ASSERT_EQ(x.size(), y.size()) << name.toStdString();
        EXPECT_TRUE(y == BgrOf(QImage(colours + u'/' + name))) << name.toStdString();
        for (std::size_t k = 0; k < x.size(); ++k) {
            const int d = std::abs(int(x[k]) - int(y[k]));
            sum += d;
            worst = std::max(worst, d);
        }
        count += double(x.size());
    }
    EXPECT_LT(sum / count, 1.0);
    EXPECT_LE(worst, 40);
}

INSTANTIATE_TEST_SUITE_P(Slides, SlidePyramid,
                         ::testing::Values(LayoutCase{"dz", "slide_files/vips-properties.xml"},
                                           LayoutCase{"zoomify", "slide/vips-properties.xml"},
                                           LayoutCase{"google", "slide/vips-properties.xml"},
                                           LayoutCase{"iiif", "slide/vips-properties.xml"},
                                           LayoutCase{"iiif3", "slide/vips-properties.xml"},
                                           LayoutCase{"dz", "slide_files/vips-properties.xml", 1}));

// What a slide cut refuses: one line naming the file (and, for bad usage, the hint), the tool's
// status, and no tile left in the output folder. The program runs as a process of its own, so
// that whatever the libraries print reaches its standard error too.
struct RefusalCase {
    const char* file;
    QStringList args;
    int status;
    const char* says;
};

class SlideRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SlideRefusal, SaysWhyInOneLineAndLeavesNoTile) {
    const RefusalCase& c = GetParam();
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("tiles"));
    QStringList args = {Fixture(c.file), QStringLiteral("--tile"), QStringLiteral("128"),
                        QStringLiteral("--out"), out};
    args << c.args;
    QProcess process;
    process.start(QStringLiteral(PARKETON_CUT_EXE), args);
    ASSERT_TRUE(process.waitForFinished(60000));
    cuttest::ToolRun run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(run.status, c.status) << run.err.toStdString();
    const QString first = run.err.section(u'\n', 0, 0);
    EXPECT_TRUE(first.startsWith(QStringLiteral("parketon-cut: "))) << first.toStdString();
    EXPECT_TRUE(first.contains(QFileInfo(Fixture(c.file)).absoluteFilePath()))
        << first.toStdString();
    EXPECT_TRUE(first.contains(QLatin1String(c.says))) << first.toStdString();
    EXPECT_EQ(run.err.count(u'\n'), c.status == 2 ? 2 : 1) << run.err.toStdString();
    EXPECT_TRUE(FilesUnder(dir.path()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Slides, SlideRefusal,
    ::testing::Values(
        RefusalCase{"damaged.svs", {}, 1, "Not a JPEG file"},
        RefusalCase{"damaged.svs",
                    {QStringLiteral("--layout"), QStringLiteral("dz")},
                    1,
                    "Not a JPEG file"},
        RefusalCase{"truncated.svs", {}, 1, "the file is truncated"},
        RefusalCase{"missing.svs", {}, 1, "Cannot read raw tile"},
        RefusalCase{"misordered.svs", {}, 1, "Downsampled images not correctly ordered"},
        RefusalCase{"slide.svs",
                    {QStringLiteral("--level"), QStringLiteral("3")},
                    2,
                    "has 3 levels (0 to 2)"},
        RefusalCase{
            "picture.png", {QStringLiteral("--level"), QStringLiteral("1")}, 2, "has one level"},
        RefusalCase{"subifd.tif",
                    {QStringLiteral("--mpp"), QStringLiteral("1")},
                    2,
                    "does not record its microns per pixel"},
        RefusalCase{"pyramid.tif",
                    {QStringLiteral("--magnification"), QStringLiteral("10")},
                    2,
                    "does not record its objective power"},
        RefusalCase{
            "slide.svs", {QStringLiteral("--mpp"), QStringLiteral("2.6")}, 2, "no level of"},
        RefusalCase{"slide.svs",
                    {QStringLiteral("--mpp"), QStringLiteral("0.25")},
                    2,
                    "is finer than level 0"}));

// The level options as the command line refuses them: bad usage, before any picture is read.
TEST(SlideOptions, RefuseWhatCannotChooseALevel) {
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{QStringLiteral("--level"), QStringLiteral("1"), QStringLiteral("--mpp"),
          QStringLiteral("1")},
         "--level and --mpp cannot be used together"},
        {{QStringLiteral("--mpp"), QStringLiteral("1"), QStringLiteral("--magnification"),
          QStringLiteral("10")},
         "--mpp and --magnification cannot be used together"},
        {{QStringLiteral("--mpp"), QStringLiteral("0")}, "--mpp wants a number above 0, not \"0\""},
        {{QStringLiteral("--mpp"), QStringLiteral("nan")}, "--mpp wants a number above 0"},
        {{QStringLiteral("--magnification"), QStringLiteral("-20")},
         "--magnification wants a number above 0"},
        {{QStringLiteral("--level"), QStringLiteral("-1")}, "--level"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("tiles"));
        const cuttest::ToolRun run =
            cuttest::Cut(QStringList{Fixture("slide.svs"), QStringLiteral("--out"), out} << c.args);
        EXPECT_EQ(run.status, 2) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.says))) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

}  // namespace

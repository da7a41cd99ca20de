// parketon-cut --layout L --out NAME.zip (or .tar): the entries of vips dzsave's zip, the
// folder output's bytes, the same archive whatever the threads do, nothing left after a
// failure; and what a pyramid takes from the request as a flat cut does (--background,
// --memory).

#include "engine/output/archivereader.h"
#include "tests/pyramid/vipsreference.h"
#include "tests/support/toolrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <map>
#include <string>

namespace {

using Files = std::map<QString, QByteArray>;

// QImage only borrows the pixel buffer, so the picture has to live until the save is done. The row
// length is passed because the rows are packed, while QImage would otherwise expect each to start
// at a multiple of 4 bytes.
QString RandomPng(const QString& dir, int width, int height, unsigned seed) {
    const auto picture = parketon::engine::test::RandomPicture(width, height, seed);
    QImage image(picture.bgr.data(), width, height, 3 * width, QImage::Format_BGR888);
    // The name is fixed: a second call in the same folder replaces the first picture, and the
    // tests that list the folder expect exactly this name.
    const QString path = dir + QStringLiteral("/picture.png");
    EXPECT_TRUE(image.save(path));
    return path;
}

// As RandomPng, with random alpha, saved as alpha.png.
QString RandomPngWithAlpha(const QString& dir, int width, int height, unsigned seed) {
    using namespace parketon::engine::test;
    // A name of its own, so that the opaque picture and this one can lie in one folder.
    const QString path = dir + QStringLiteral("/alpha.png");
    EXPECT_TRUE(ImageOf(RandomPictureWithAlpha(width, height, seed)).save(path));
    return path;
}

// Maps each file's path below the folder to its content. The map is sorted, so two trees compare
// equal whatever order the disk lists them in; folders without files leave no trace.
Files ReadTree(const QString& dir) {
    Files files;
    const QDir root(dir);
    // Hidden files are read too, so a forgotten temporary file whose name begins with a dot makes
    // a comparison fail.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        files[root.relativeFilePath(path)] = file.readAll();
    }
    return files;
}

// Every entry of an archive with its bytes; `order` gets the paths as stored.
Files ReadArchive(const QString& path, std::vector<QString>* order = nullptr) {
    // Entries go into a sorted map, which loses their order and would merge two of the same path;
    // `order` keeps both facts for a caller that needs them.
    parketon::engine::ArchiveReader reader(path);
    Files entries;
    while (reader.next()) {
        const auto bytes = reader.readAll(std::size_t{1} << 28);
        const QString name = QString::fromStdString(reader.entryPath());
        if (order != nullptr) order->push_back(name);
        // Copies the bytes, which belong to this turn of the loop only.
        entries[name] = QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<qsizetype>(bytes.size()));
    }
    return entries;
}

// `unzip -Z` of a zip: each entry's path and how it is stored ("stor", "defN", ...).
std::map<QString, QString> ZipMethods(const QString& zip) {
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z"), zip});
    // Covers a missing unzip as well, since waiting for a program that never started returns
    // false. The test goes on with an empty map, so callers check that they got enough entries.
    EXPECT_TRUE(unzip.waitForFinished(30000) && unzip.exitCode() == 0)
        << unzip.readAllStandardError().toStdString();
    std::map<QString, QString> methods;
    for (const QByteArray& line : unzip.readAllStandardOutput().split('\n')) {
        // "-rw-r--r--  2.0 unx      203 bX defN 70-Jan-01 00:00 NAME"
        const QStringList fields =
            QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts, Qt::CaseSensitive);
        // An entry of a file has at least nine fields and begins with its permissions. The
        // archive's heading, the summary line and folder entries, which begin with "d", drop out
        // here.
        if (fields.size() < 9 || !fields[0].startsWith(u'-')) continue;
        // Counted from 0, field 5 is the method and the name starts at field 8. Joining the rest
        // brings back a name with single spaces in it.
        methods[fields.mid(8).join(u' ')] = fields[5];
    }
    return methods;
}

// Returns nothing when the file does not open, after recording the failure; the caller's check of
// the size then stops the test.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Shows whatever is left in a folder, hidden names included. QDir sorts by name unless told
// otherwise, so the result can be compared with a fixed list.
QStringList Listing(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// One pyramid asked for in the words of both tools. The two argument lists have to mean the same,
// or the entries will differ for a reason that has nothing to do with the archive.
struct LayoutCase {
    const char* name;
    QStringList ours;  // after the picture, --layout L, --format png
    QStringList vips;  // after --layout L, --suffix .png
    // Passed to --layout of both tools, so only names that both know can stand here. It also
    // decides how many metadata files the test expects.
    const char* layout;
};

// GoogleTest finds this by the parameter's namespace and prints the name in a failure; without it
// the struct would appear as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

class PyramidArchiveAgainstVips : public ::testing::TestWithParam<LayoutCase> {};

// The zip holds what vips dzsave's zip holds, by name; the tiles are stored, the metadata
// deflated, and byte for byte vips's (but vips's own property dump, which carries the time).
TEST_P(PyramidArchiveAgainstVips, SameEntriesAsVipsZip) {
    const LayoutCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = RandomPng(dir.path(), 300, 200, 11);
    const QString layout = QString::fromLatin1(c.layout);
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/vips")));
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/ours")));
    const QString theirs = dir.path() + QStringLiteral("/vips/pic.zip");
    const QString mine = dir.path() + QStringLiteral("/ours/pic.zip");
    QProcess vips;
    vips.start(QStringLiteral("vips"),
               QStringList{QStringLiteral("dzsave"), picture, theirs, QStringLiteral("--layout"),
                           layout, QStringLiteral("--suffix"), QStringLiteral(".png")} +
                   c.vips);
    ASSERT_TRUE(vips.waitForFinished(60000) && vips.exitCode() == 0)
        << vips.readAllStandardError().toStdString();
    const auto run = cuttest::Cut(QStringList{picture, QStringLiteral("--layout"), layout,
                                              QStringLiteral("--format"), QStringLiteral("png"),
                                              QStringLiteral("--out"), mine} +
                                  c.ours);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();

    const std::map<QString, QString> methods = ZipMethods(mine);
    const std::map<QString, QString> vipsMethods = ZipMethods(theirs);
    ASSERT_GT(vipsMethods.size(), 3u);
    std::vector<QString> names;
    std::vector<QString> vipsNames;
    for (const auto& [name, method] : methods) {
        if (!name.contains(QStringLiteral("/full/"))) names.push_back(name);
    }
    for (const auto& [name, method] : vipsMethods) vipsNames.push_back(name);
    EXPECT_EQ(names, vipsNames);
    const Files entries = ReadArchive(mine);
    const Files vipsEntries = ReadArchive(theirs);
    int texts = 0;
    for (const auto& [name, method] : methods) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(name.startsWith(QStringLiteral("pic/")));
        const bool tile = name.endsWith(QStringLiteral(".png"));
        EXPECT_EQ(method, tile ? QStringLiteral("stor") : QStringLiteral("defN"));
        if (!tile && !name.endsWith(QStringLiteral("vips-properties.xml")) &&
            vipsEntries.count(name) == 1) {
            ++texts;
            EXPECT_EQ(parketon::engine::test::VipsPartOfInfoJson(entries.at(name)),
                      vipsEntries.at(name));
        }
    }
    // The .dzi, ImageProperties.xml or info.json; google has no metadata of its own.
    EXPECT_EQ(texts, layout == u"google" ? 0 : 1);
}

// The tile size is --tile in one tool and --tile-size in the other, while overlap and depth have
// the same names. The last case gives no size, so it also needs both defaults to agree.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PyramidArchiveAgainstVips,
    ::testing::Values(LayoutCase{"dz_tile_64_overlap_2",
                                 {QStringLiteral("--tile"), QStringLiteral("64"),
                                  QStringLiteral("--overlap"), QStringLiteral("2")},
                                 {QStringLiteral("--tile-size"), QStringLiteral("64"),
                                  QStringLiteral("--overlap"), QStringLiteral("2")},
                                 "dz"},
                      LayoutCase{"google_tile_100",
                                 {QStringLiteral("--tile"), QStringLiteral("100")},
                                 {QStringLiteral("--tile-size"), QStringLiteral("100")},
                                 "google"},
                      LayoutCase{"zoomify_tile_64",
                                 {QStringLiteral("--tile"), QStringLiteral("64")},
                                 {QStringLiteral("--tile-size"), QStringLiteral("64")},
                                 "zoomify"},
                      LayoutCase{"iiif_tile_128",
                                 {QStringLiteral("--tile"), QStringLiteral("128")},
                                 {QStringLiteral("--tile-size"), QStringLiteral("128")},
                                 "iiif"},
                      LayoutCase{"iiif3_onepixel",
                                 {QStringLiteral("--depth"), QStringLiteral("onepixel")},
                                 {QStringLiteral("--depth"), QStringLiteral("onepixel")},
                                 "iiif3"}),
    [](const auto& info) { return std::string(info.param.name); });

// The archive holds the folder output's files byte for byte (the full-size level among them),
// under the archive's top folder, the metadata after the tiles; nothing else is left beside
// the archive.
TEST(PyramidArchive, HoldsTheFolderOutputByteForByte) {
    const struct {
        const char* layout;
        const char* kind;
        // For dz the folder output puts its files straight beside each other, so
        // pic_files/7/0_0.png becomes pic/pic_files/7/0_0.png in the archive. The other layouts
        // already have a folder pic/, which is cut off and put back, giving the same path.
        QString inFolder;    // what the archive's "pic/" stands for in the folder output
        bool alpha = false;  // a picture with alpha
    } cases[] = {
        {"dz", "zip", QString()},
        {"dz", "tar", QString()},
        {"google", "zip", QStringLiteral("pic/")},
        {"zoomify", "tar", QStringLiteral("pic/")},
        {"iiif", "zip", QStringLiteral("pic/")},
        {"google", "tar", QStringLiteral("pic/"), true},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString opaque = RandomPng(dir.path(), 260, 190, 21);
    const QString alpha = RandomPngWithAlpha(dir.path(), 260, 190, 21);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.kind + (c.alpha ? " alpha" : ""));
        // Layout, kind and alpha all go into the name, so each case has its own folder and the
        // listing at the end sees only what its two runs left.
        const QString out = dir.path() + QStringLiteral("/%1-%2%3")
                                             .arg(QLatin1String(c.layout), QLatin1String(c.kind),
                                                  c.alpha ? QStringLiteral("-alpha") : QString());
        // Shared by both runs, so that --out is the one difference between them. Three jobs let
        // tiles finish out of order.
        const QStringList settings{
            c.alpha ? alpha : opaque, QStringLiteral("--layout"), QLatin1String(c.layout),
            QStringLiteral("--tile"), QStringLiteral("64"),       QStringLiteral("--format"),
            QStringLiteral("png"),    QStringLiteral("--jobs"),   QStringLiteral("3")};
        auto run = cuttest::Cut(
            settings + QStringList{QStringLiteral("--out"), out + QStringLiteral("/folder/pic")});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QString archive = out + QStringLiteral("/pic.") + QLatin1String(c.kind);
        run = cuttest::Cut(settings + QStringList{QStringLiteral("--out"), archive});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();

        Files expected;
        for (const auto& [name, bytes] : ReadTree(out + QStringLiteral("/folder"))) {
            QString inside = name;
            if (!c.inFolder.isEmpty()) {
                // Also proves that the folder output wrote nothing outside pic/, which the prefix
                // added below would otherwise hide.
                ASSERT_TRUE(inside.startsWith(c.inFolder)) << name.toStdString();
                inside = inside.mid(c.inFolder.size());
            }
            expected[QStringLiteral("pic/") + inside] = bytes;
        }
        ASSERT_GT(expected.size(), 10u);
        std::vector<QString> order;
        // Compares paths and bytes in one step: a missing, extra or changed entry each makes the
        // maps differ.
        EXPECT_EQ(ReadArchive(archive, &order), expected);
        ASSERT_FALSE(order.empty());
        // No tile's name has either ending, so a tile stored last would show. The google layout
        // may end with blank.png, which is written along with the metadata.
        EXPECT_TRUE(order.back().endsWith(QStringLiteral(".xml")) ||
                    order.back().endsWith(QStringLiteral("blank.png")))
            << order.back().toStdString();
        EXPECT_EQ(Listing(out), QStringList({QStringLiteral("folder"),
                                             QStringLiteral("pic.") + QLatin1String(c.kind)}));
        for (const auto& [name, bytes] : expected) {
            if (!name.endsWith(QStringLiteral(".png")) ||
                name.endsWith(QStringLiteral("blank.png")))
                continue;
            // Equal bytes alone would not show whether both outputs had lost the alpha, so each
            // tile is decoded and asked. blank.png is left out, as it holds no part of the
            // picture.
            EXPECT_EQ(QImage::fromData(bytes).hasAlphaChannel(), c.alpha) << name.toStdString();
        }
    }
}

// The same pyramid gives the same archive whatever the number of writer threads and their
// timing: the entries follow the plan, not the order the threads finish in.
TEST(PyramidArchive, TheSameBytesWhateverTheJobs) {
    // With tiles of 32 the full-size level alone has 22 x 15 = 330 of them, enough work for the
    // threads to overtake each other.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = RandomPng(dir.path(), 700, 450, 5);
    for (const char* layout : {"dz", "google"}) {
        SCOPED_TRACE(layout);
        QByteArray first;
        // 4 stands twice on purpose: two runs with the same number of threads can still differ in
        // timing.
        for (const char* jobs : {"1", "4", "4", "7"}) {
            // The same path in every run, because the top folder inside takes the archive's name.
            // Each run therefore has to replace the archive of the one before.
            const QString archive = dir.path() + QStringLiteral("/p.zip");
            const auto run = cuttest::Cut({picture, QStringLiteral("--layout"),
                                           QLatin1String(layout), QStringLiteral("--tile"),
                                           QStringLiteral("32"), QStringLiteral("--format"),
                                           QStringLiteral("png"), QStringLiteral("--jobs"),
                                           QLatin1String(jobs), QStringLiteral("--out"), archive});
            ASSERT_EQ(run.status, 0) << run.err.toStdString();
            const QByteArray bytes = ReadFile(archive);
            // Random pixels hardly compress, and the full-size level has 700 x 450 x 3 = 945000
            // bytes of them, so a much smaller archive would mean missing tiles.
            ASSERT_GT(bytes.size(), 100000);
            if (first.isEmpty()) first = bytes;
            // Compared as a plain condition, so that a failure does not print two whole archives.
            EXPECT_TRUE(bytes == first) << "with " << jobs << " jobs";
        }
    }
}

// --shard and --resume cannot take an archive (status 2, nothing written); a write that fails
// (a file-size limit) or a folder in the archive's place fails the cut with status 1 and
// leaves no archive and no temporary file.
TEST(PyramidArchive, RefusalsAndFailuresLeaveNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Random pixels again, 400 x 300 x 3 = 360000 bytes at full size, so that the archive surely
    // outgrows the limit of 250000 set below.
    const QString picture = RandomPng(dir.path(), 400, 300, 8);
    const QString zip = dir.path() + QStringLiteral("/p.zip");
    const QStringList dz{picture, QStringLiteral("--layout"), QStringLiteral("dz"),
                         QStringLiteral("--out"), zip};
    const struct {
        QStringList args;
        // Only the start of the error output has to match, so more text may follow it.
        QString message;
    } refusals[] = {
        {dz + QStringList{QStringLiteral("--resume")},
         QStringLiteral("parketon-cut: --resume cannot add to an archive (\"%1\")").arg(zip)},
        {dz + QStringList{QStringLiteral("--shard"), QStringLiteral("0/2")},
         QStringLiteral("parketon-cut: --shard cannot share one archive (\"%1\")").arg(zip)},
    };
    for (const auto& c : refusals) {
        const auto run = cuttest::Cut(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.startsWith(c.message)) << run.err.toStdString();
    }
    // Just the source picture: the refused runs created neither the archive nor a temporary file,
    // hidden ones included.
    EXPECT_EQ(Listing(dir.path()), QStringList{QStringLiteral("picture.png")});

    for (const char* name : {"p.zip", "p.tar"}) {
        for (const char* layout : {"dz", "google"}) {
            SCOPED_TRACE(std::string(name) + " " + layout);
            // Going past a file-size limit raises SIGXFSZ, which kills a process that does not
            // handle it. Status 1 with the message below shows that the tool got the write error
            // instead and could clean up.
            const auto run = cuttest::RunWithFileSizeLimit(
                QStringLiteral(PARKETON_CUT_EXE),
                {picture, QStringLiteral("--layout"), QLatin1String(layout),
                 QStringLiteral("--format"), QStringLiteral("png"), QStringLiteral("--out"),
                 dir.path() + u'/' + QLatin1String(name), QStringLiteral("--jobs"),
                 QStringLiteral("2")},
                250000);
            EXPECT_EQ(run.status, 1) << "-1: killed by a signal";
            // The whole text is compared, so the message has to name the archive asked for and not
            // a temporary file.
            EXPECT_EQ(run.err, QStringLiteral("parketon-cut: Stream write error in \"%1/%2\". File "
                                              "too large.\n")
                                   .arg(dir.path(), QLatin1String(name)));
            EXPECT_EQ(Listing(dir.path()), QStringList{QStringLiteral("picture.png")});
        }
    }

    // Possible only because the runs above left nothing under this name. It comes last, since from
    // here on the name is taken.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("p.zip")));
    const auto taken = cuttest::Cut(dz);
    EXPECT_EQ(taken.status, 1);
    EXPECT_TRUE(
        taken.err.startsWith(QStringLiteral("parketon-cut: Cannot create file \"%1\"").arg(zip)))
        << taken.err.toStdString();
    EXPECT_EQ(Listing(dir.path()),
              QStringList({QStringLiteral("p.zip"), QStringLiteral("picture.png")}));
    // The folder in the way is neither replaced nor filled.
    EXPECT_TRUE(Listing(zip).isEmpty());
}

// In tiles without alpha (BMP here, JPEG, lossy WebP) transparent pixels are laid over
// --background (black when not given), at every level.
TEST(PyramidSettings, AlphaIsLaidOverTheBackground) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(100, 80, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 0, 0));
    // One opaque pixel in a fully transparent picture: it must keep its colour, while everything
    // around it turns into the background.
    image.setPixel(70, 50, qRgba(200, 100, 50, 255));
    const QString picture = dir.path() + QStringLiteral("/alpha.png");
    ASSERT_TRUE(image.save(picture));
    const struct {
        QStringList background;
        QRgb expected;
    } cases[] = {
        {{}, qRgb(0, 0, 0)},
        {{QStringLiteral("--background"), QStringLiteral("white")}, qRgb(255, 255, 255)},
        {{QStringLiteral("--background"), QStringLiteral("#102030")}, qRgb(0x10, 0x20, 0x30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.background.join(u' ').toStdString());
        const QString out = dir.path() + QStringLiteral("/out");
        // The cases share one output folder, so the tiles of the case before are removed and
        // cannot be mistaken for new ones.
        QDir(out).removeRecursively();
        const auto run =
            cuttest::Cut(QStringList{picture, QStringLiteral("--layout"), QStringLiteral("dz"),
                                     QStringLiteral("--format"), QStringLiteral("bmp"),
                                     QStringLiteral("--out"), out + QStringLiteral("/pic")} +
                         c.background);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        // Level numbers count doublings from one pixel: 2^7 = 128 is the first power that covers
        // 100, so level 7 is full size and level 6 is 50 x 40.
        const QImage full(out + QStringLiteral("/pic_files/7/0_0.bmp"));
        ASSERT_EQ(full.size(), QSize(100, 80));
        // Far from the opaque pixel at 70,50, so on the half-size level too this point is made of
        // transparent pixels alone and has to be the pure background.
        EXPECT_EQ(full.pixel(3, 3), c.expected);
        EXPECT_EQ(full.pixel(70, 50), qRgb(200, 100, 50));
        const QImage half(out + QStringLiteral("/pic_files/6/0_0.bmp"));
        ASSERT_EQ(half.size(), QSize(50, 40));
        EXPECT_EQ(half.pixel(3, 3), c.expected);
    }
}

// A JPEG pyramid of a picture with alpha is, byte for byte, that of the picture laid over the
// background beforehand: built without alpha, as a picture without alpha is.
TEST(PyramidSettings, JpegPyramidOfAPictureWithAlpha) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Alpha 0 or 255 only, so that the picture laid over black is exact.
    auto picture = parketon::engine::test::RandomPictureWithAlpha(300, 200, 8);
    // Pixels take four bytes with alpha last, so the walk starts at 3 and goes in steps of 4. Each
    // alpha goes to the nearer end: 127 becomes 0 and 128 becomes 255.
    for (std::size_t k = 3; k < picture.bgr.size(); k += 4) {
        picture.bgr[k] = picture.bgr[k] < 128 ? 0 : 255;
    }
    const QImage withAlpha = parketon::engine::test::ImageOf(picture);
    QImage laidOver(withAlpha.size(), QImage::Format_RGB888);
    laidOver.fill(Qt::black);
    for (int y = 0; y < withAlpha.height(); ++y) {
        for (int x = 0; x < withAlpha.width(); ++x) {
            const QRgb pixel = withAlpha.pixel(x, y);
            // A transparent pixel is skipped and stays black, which is also the tool's background
            // when none is given; no --background is passed below for that reason.
            if (qAlpha(pixel) == 255) laidOver.setPixel(x, y, pixel);
        }
    }
    ASSERT_TRUE(withAlpha.save(dir.path() + QStringLiteral("/alpha.png")));
    ASSERT_TRUE(laidOver.save(dir.path() + QStringLiteral("/opaque.png")));
    for (const char* layout : {"dz", "google"}) {
        SCOPED_TRACE(layout);
        Files made[2];
        for (int k = 0; k < 2; ++k) {
            const QString name = k == 0 ? QStringLiteral("alpha") : QStringLiteral("opaque");
            // The two runs differ in the folder, not in the last part of the name, so both trees
            // hold the same relative paths and can be compared.
            const QString out =
                dir.path() + QStringLiteral("/%1-%2").arg(QLatin1String(layout), name);
            const auto run = cuttest::Cut({dir.path() + u'/' + name + QStringLiteral(".png"),
                                           QStringLiteral("--layout"), QLatin1String(layout),
                                           QStringLiteral("--format"), QStringLiteral("jpg"),
                                           QStringLiteral("--tile"), QStringLiteral("64"),
                                           QStringLiteral("--out"), out + QStringLiteral("/pic")});
            ASSERT_EQ(run.status, 0) << run.err.toStdString();
            made[k] = ReadTree(out);
            // The property dump is kept out of the comparison. It lies in pic_files for dz and in
            // pic for google; erasing a key that is not there does nothing, so both lines can run
            // for both layouts.
            made[k].erase(QStringLiteral("pic_files/vips-properties.xml"));
            made[k].erase(QStringLiteral("pic/vips-properties.xml"));
        }
        // Two empty trees would be equal too, so a fair number of files is required first.
        ASSERT_GT(made[0].size(), 10u);
        EXPECT_TRUE(made[0] == made[1]);
    }
}

// Google's padding and blank.png take --background's alpha in tiles that have alpha: a picture
// without alpha gets transparent padding around its opaque pixels, at every level.
TEST(PyramidSettings, PaddingTakesTheBackgroundsAlpha) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = RandomPng(dir.path(), 150, 100, 4);
    const QImage source(picture);
    const struct {
        const char* background;
        // The command line puts alpha last, so #0a141e80 is red 10, green 20, blue 30 and alpha
        // 128. qRgba takes the same order.
        QRgb padding;
    } cases[] = {
        {"transparent", qRgba(0, 0, 0, 0)},
        {"#0a141e80", qRgba(10, 20, 30, 128)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.background);
        const QString out = dir.path() + QStringLiteral("/out");
        QDir(out).removeRecursively();
        const auto run = cuttest::Cut(
            {picture, QStringLiteral("--layout"), QStringLiteral("google"),
             QStringLiteral("--format"), QStringLiteral("png"), QStringLiteral("--tile"),
             QStringLiteral("64"), QStringLiteral("--background"), QLatin1String(c.background),
             QStringLiteral("--out"), out + QStringLiteral("/pic")});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        // Full size: the last tile of the first row holds columns 128..149, padded.
        const QImage edge =
            QImage(out + QStringLiteral("/pic/2/0/2.png")).convertToFormat(QImage::Format_ARGB32);
        // A tile that is missing or does not load gives a null image of size 0 x 0, which stops
        // the test here before a pixel is read.
        ASSERT_EQ(edge.size(), QSize(64, 64));
        EXPECT_EQ(edge.pixel(0, 0), source.pixel(128, 0));
        // 150 - 128 = 22 columns of the picture fall into this tile, so column 21 is the last real
        // one, source column 149, and the next check at column 22 is the first of the padding.
        EXPECT_EQ(edge.pixel(21, 63), source.pixel(149, 63));
        EXPECT_EQ(edge.pixel(22, 0), c.padding);
        // The smallest level, 38 x 25 in one tile.
        const QImage top =
            QImage(out + QStringLiteral("/pic/0/0/0.png")).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(top.size(), QSize(64, 64));
        // Only alpha is checked, because the colours are mixed from several source pixels. 37,24
        // is the last pixel of the 38 x 25 level, where padding would bleed in if it were added
        // before the reduction.
        EXPECT_EQ(qAlpha(top.pixel(37, 24)), 255);
        // One step right of the picture, then one step below it, then the far corner: the padding
        // has to begin at once on both sides and fill the tile.
        EXPECT_EQ(top.pixel(38, 0), c.padding);
        EXPECT_EQ(top.pixel(0, 25), c.padding);
        EXPECT_EQ(top.pixel(63, 63), c.padding);
        const QImage blank =
            QImage(out + QStringLiteral("/pic/blank.png")).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(blank.size(), QSize(64, 64));
        // Opposite corners stand for the whole tile, which contains nothing but padding.
        EXPECT_EQ(blank.pixel(0, 0), c.padding);
        EXPECT_EQ(blank.pixel(63, 63), c.padding);
    }
}

// A picture decoded whole is refused before anything is written when it does not fit
// --memory, with the flat cut's message and status; within the budget it is cut.
TEST(PyramidSettings, MemoryBudgetRefusesAPictureDecodedWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto pixels = parketon::engine::test::RandomPicture(600, 500, 3);
    const QImage image(pixels.bgr.data(), 600, 500, 3 * 600, QImage::Format_BGR888);
    const QString picture = dir.path() + QStringLiteral("/prog.jpg");
    QImageWriter writer(picture);
    // A progressive JPEG spreads every row over several scans, so it cannot be read row by row and
    // has to be decoded whole, the case the budget guards.
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    const QString out = dir.path() + QStringLiteral("/out");
    const QStringList args{picture, QStringLiteral("--layout"), QStringLiteral("google"),
                           QStringLiteral("--out"), out + QStringLiteral("/pic")};

    const auto refused =
        cuttest::Cut(args + QStringList{QStringLiteral("--memory"), QStringLiteral("2M")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              QStringLiteral("parketon-cut: Picture \"%1\" is 600 x 500 and needs 3 MB decoded "
                             "whole; the memory budget is 2 MB (--memory)\n")
                  .arg(picture));
    // Not even the output folder may exist, which shows that the refusal came before any writing.
    EXPECT_FALSE(QFileInfo::exists(out));
    // The dry run refuses it alike, and tells the need of a picture it passes.
    const QStringList dryRun{QStringLiteral("--dry-run"), QStringLiteral("--memory")};
    const auto dryRefused = cuttest::Cut(args + dryRun + QStringList{QStringLiteral("2M")});
    EXPECT_EQ(dryRefused.status, 1);
    // Compared with the real run's text, so the two ways of asking cannot drift apart.
    EXPECT_EQ(dryRefused.err, refused.err);
    // 3M is just the need the refusal named, so a user who follows that message gets through.
    const auto dryPassed = cuttest::Cut(args + dryRun + QStringList{QStringLiteral("3M")});
    EXPECT_EQ(dryPassed.status, 0) << dryPassed.err.toStdString();
    EXPECT_TRUE(dryPassed.out.endsWith(QStringLiteral("\nmemory: decoded whole, needs 3 MB\n")))
        << dryPassed.out.toStdString();
    // Holds after the dry run that passed as well: it reports and writes nothing.
    EXPECT_FALSE(QFileInfo::exists(out));

    const auto cut =
        cuttest::Cut(args + QStringList{QStringLiteral("--memory"), QStringLiteral("3M")});
    EXPECT_EQ(cut.status, 0) << cut.err.toStdString();
    // Zoom 2, row 1, column 2: with tiles of 256 a picture of 600 x 500 has three columns and two
    // rows, so this is the last tile of the full-size level.
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/pic/2/1/2.jpg")));
}

}  // namespace

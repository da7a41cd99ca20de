// parketon-cut --layout from the outside: the files against vips dzsave's, the bottom level
// against the flat cut, shares, resume after a kill, and the options a pyramid refuses.

#include "tests/pyramid/vipsreference.h"
#include "tests/support/cutfixtures.h"
#include "tests/support/toolrun.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QRgba64>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>

namespace {

using Files = std::map<QString, QByteArray>;

// Every file under `dir`, by path relative to it.
Files ReadTree(const QString& dir) {
    // Keys are relative, so trees written under different roots compare equal when their files do.
    // Empty folders leave no trace, and a folder that does not exist gives an empty map, which the
    // tests of shares and of the killed cut can meet.
    Files files;
    const QDir root(dir);
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        files[root.relativeFilePath(path)] = file.readAll();
    }
    return files;
}

// Converted to std::string because gtest prints that as text, so two sets that differ show which
// names are at fault.
std::set<std::string> Names(const Files& files) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : files) names.insert(name.toStdString());
    return names;
}

// A picture of random 16-bit samples, with alpha as RandomPictureWithAlpha's when `alpha`.
QImage RandomDeepPicture(int width, int height, unsigned seed, bool alpha) {
    // The generator is seeded by the caller, so the same arguments give the same picture in each
    // run and a failure can be repeated.
    std::mt19937 random(seed);
    // RGBX64 has no alpha channel, so a picture made without alpha is also saved without one,
    // rather than with an alpha that happens to be opaque throughout.
    QImage image(width, height, alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgba64*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // One draw per statement fixes the order of the draws. Written as arguments of a
            // single call they could be evaluated in any order, and the same seed could give
            // different pictures.
            const auto r = static_cast<quint16>(random());
            const auto g = static_cast<quint16>(random());
            const auto b = static_cast<quint16>(random());
            quint16 a = 65535;
            if (alpha) {
                // Of four equally likely kinds one is opaque and one transparent, and the other
                // two draw any alpha. The extremes would hardly turn up otherwise, at 1 in 65536
                // each, and they are where weighing a colour by its alpha matters most.
                const auto kind = random() % 4;
                a = kind == 0 ? 65535 : kind == 1 ? 0 : static_cast<quint16>(random());
            }
            line[x] = QRgba64::fromRgba64(r, g, b, a);
        }
    }
    return image;
}

// A grey picture of random samples, alpha as RandomDeepPicture's when `alpha`, 8 or 16 bits,
// written by vips from the raw samples (Qt writes no grey with alpha); returns its path.
QString RandomGreyPng(const QString& dir, int width, int height, unsigned seed, bool alpha,
                      bool deep) {
    std::minstd_rand random(seed);
    const unsigned full = deep ? 65535 : 255;
    QByteArray raw;
    const auto put = [&](unsigned v) {
        raw.append(char(v & 0xFF));
        if (deep) raw.append(char(v >> 8));
    };
    for (int k = 0; k < width * height; ++k) {
        put(unsigned(random()) % (full + 1));
        if (alpha) {
            const auto kind = random() % 4;
            put(kind == 0 ? full : kind == 1 ? 0 : unsigned(random()) % (full + 1));
        }
    }
    const QString base = dir + QStringLiteral("/grey");
    QFile file(base + QStringLiteral(".raw"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(raw);
    file.close();
    const auto vips = [](const QStringList& args) {
        EXPECT_EQ(QProcess::execute(QStringLiteral("vips"), args), 0)
            << args.join(u' ').toStdString();
    };
    vips({QStringLiteral("rawload"), base + QStringLiteral(".raw"), base + QStringLiteral(".v"),
          QString::number(width), QString::number(height), QString::number(alpha ? 2 : 1),
          QStringLiteral("--format"), deep ? QStringLiteral("ushort") : QStringLiteral("uchar"),
          QStringLiteral("--interpretation"),
          deep ? QStringLiteral("grey16") : QStringLiteral("b-w")});
    const QString path = dir + QStringLiteral("/picture.png");
    vips({QStringLiteral("copy"), base + QStringLiteral(".v"), path});
    return path;
}

// A picture of random pixels saved as PNG, with random alpha when `alpha`, 16 bits a sample
// when `deep`, grey when `grey`; returns its path.
QString RandomPng(const QString& dir, int width, int height, unsigned seed, bool alpha = false,
                  bool deep = false, bool grey = false) {
    using namespace parketon::engine::test;
    if (grey) return RandomGreyPng(dir, width, height, seed, alpha, deep);
    const QString path = dir + QStringLiteral("/picture.png");
    if (deep) {
        EXPECT_TRUE(RandomDeepPicture(width, height, seed, alpha).save(path));
        return path;
    }
    const TestPicture picture =
        alpha ? RandomPictureWithAlpha(width, height, seed) : RandomPicture(width, height, seed);
    EXPECT_TRUE(ImageOf(picture).save(path));
    return path;
}

// A PNG file's bits a sample and colour type, from its header.
std::pair<int, int> PngDepthAndColour(const QByteArray& bytes) {
    // A PNG starts with 8 bytes of signature and 8 of chunk length and type, then width and height
    // in 4 bytes each: 8 + 8 + 4 + 4 = 24, where the bit depth stands, with the colour type after
    // it. Shorter data gives {0, 0}, which matches no real PNG.
    if (bytes.size() < 26) return {0, 0};
    return {static_cast<uchar>(bytes[24]), static_cast<uchar>(bytes[25])};
}

// Decoded as R, G, B, A, the colours of transparent pixels kept.
QImage Decoded(const QImage& image) {
    // This format is not premultiplied, which is what keeps the colour under an alpha of 0. A
    // picture without alpha comes out with 255 throughout, so it compares equal to an opaque one
    // of the same colours.
    return image.convertToFormat(QImage::Format_RGBA8888);
}
// Bytes that do not decode give a null picture of size 0 x 0, so compared with a real picture they
// count as a difference of size.
QImage Decoded(const QByteArray& bytes) {
    return Decoded(QImage::fromData(bytes));
}

// The largest difference of one channel (alpha included) between two pictures of the same
// size, in 8-bit samples, or in 16-bit ones when `deep`; 65536 when the sizes differ.
int LargestDifference(const QImage& a, const QImage& b, bool deep = false) {
    // 65536 is one more than two 16-bit samples can differ by, so it exceeds each limit the tests
    // set, in 8 bits or 16. It also keeps the loops below from reading past the smaller picture.
    if (a.size() != b.size()) return 65536;
    if (deep) {
        // Both sides go to one layout of four 16-bit samples a pixel, whatever Qt chose when it
        // loaded them, so a row can be walked as 4 * width plain numbers.
        const QImage p = a.convertToFormat(QImage::Format_RGBA64);
        const QImage q = b.convertToFormat(QImage::Format_RGBA64);
        int largest = 0;
        for (int y = 0; y < p.height(); ++y) {
            const auto* s = reinterpret_cast<const quint16*>(p.constScanLine(y));
            const auto* t = reinterpret_cast<const quint16*>(q.constScanLine(y));
            for (int k = 0; k < 4 * p.width(); ++k) {
                // The samples are widened to int before the subtraction, so 10 against 300 gives
                // -290 and then 290, with no wrapping round.
                largest = std::max(largest, std::abs(int{s[k]} - int{t[k]}));
            }
        }
        return largest;
    }
    const QImage p = Decoded(a);
    const QImage q = Decoded(b);
    int largest = 0;
    for (int y = 0; y < p.height(); ++y) {
        // Each row is fetched by its own pointer and read for 4 * width bytes, so nothing depends
        // on how Qt lays the rows out in memory.
        const uchar* s = p.constScanLine(y);
        const uchar* t = q.constScanLine(y);
        for (int k = 0; k < 4 * p.width(); ++k) largest = std::max(largest, std::abs(s[k] - t[k]));
    }
    return largest;
}

struct VipsCase {
    const char* name;
    int width, height;
    QStringList ours;  // after --layout L, with --format png
    QStringList vips;  // after --layout L, with --suffix .png
    const char* layout;
    QString fullSizeLevel;  // a pattern only the full-size tiles' paths match
    // Google's blank.png in a colour of three values: vips writes it white (16 bits a channel)
    // whatever the colour, we write it in the background colour (of four values too, where
    // vips keeps the alpha but not always the colour).
    std::optional<QColor> blankColour = std::nullopt;
    bool alpha = false;  // a picture with alpha
    bool deep = false;   // a picture of 16-bit samples, whose tiles keep them
    bool grey = false;   // a grey picture, whose tiles are grey as vips's
};

// gtest calls this when it describes a parameter, so a failure shows the case's name instead of
// the bytes of the struct.
void PrintTo(const VipsCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandAgainstVips : public ::testing::TestWithParam<VipsCase> {};

// The same files as vips dzsave with the same settings, the metadata byte for byte (all but
// vips's own property dump, which carries the time of its run: of that, the bands), and the
// same pixels: exact at full size, within 1 per channel above (of 255, or of 65535 for 16-bit
// tiles, which both write 16-bit).
TEST_P(CommandAgainstVips, SameFilesMetadataAndPixels) {
    const VipsCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = RandomPng(dir.path(), c.width, c.height, 7, c.alpha, c.deep, c.grey);
    const QString layout = QString::fromLatin1(c.layout);
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/vips")));
    const Files vips = parketon::engine::test::RunDzsave(
        picture, dir.path() + QStringLiteral("/vips"), QStringLiteral("pic"),
        QStringList{QStringLiteral("--layout"), layout, QStringLiteral("--suffix"),
                    QStringLiteral(".png")} +
            c.vips);
    const auto run = cuttest::Cut(QStringList{picture, QStringLiteral("--layout"), layout,
                                              QStringLiteral("--format"), QStringLiteral("png"),
                                              QStringLiteral("--out"),
                                              dir.path() + QStringLiteral("/ours/pic")} +
                                  c.ours);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const Files ours =
        parketon::engine::test::VipsPartOf(ReadTree(dir.path() + QStringLiteral("/ours")));
    ASSERT_FALSE(ours.empty());
    ASSERT_EQ(Names(ours), Names(vips));
    int fullSizeTiles = 0;
    for (const auto& [name, bytes] : ours) {
        if (name.endsWith(QStringLiteral("vips-properties.xml"))) {
            // Not the date of vips's run, but the bands (3, or 4 with alpha).
            const QRegularExpression bands(
                QStringLiteral("<name>bands</name>\\s*<value[^>]*>(\\d+)<"));
            const auto vipsBands = bands.match(QString::fromUtf8(vips.at(name)));
            ASSERT_TRUE(vipsBands.hasMatch());
            EXPECT_EQ(bands.match(QString::fromUtf8(bytes)).captured(1), vipsBands.captured(1));
            continue;
        }
        if (c.blankColour && name.endsWith(QStringLiteral("/blank.png"))) {
            const QImage blank = Decoded(bytes);
            QImage filled(Decoded(vips.at(name)).size(), QImage::Format_RGBA8888);
            filled.fill(*c.blankColour);
            EXPECT_EQ(LargestDifference(blank, filled), 0) << name.toStdString();
            continue;
        }
        if (!name.endsWith(QStringLiteral(".png"))) {
            EXPECT_EQ(bytes, vips.at(name)) << name.toStdString();
            continue;
        }
        const bool fullSize = name.contains(QRegularExpression(c.fullSizeLevel));
        fullSizeTiles += fullSize ? 1 : 0;
        if (c.deep) {
            EXPECT_EQ(PngDepthAndColour(bytes).first, 16) << name.toStdString();
        }
        // Google's blank.png is made of the background alone, in colour: only its pixels are
        // vips's.
        if (c.deep || (c.grey && !name.endsWith(QStringLiteral("/blank.png")))) {
            EXPECT_EQ(PngDepthAndColour(bytes), PngDepthAndColour(vips.at(name)))
                << name.toStdString();
        }
        EXPECT_LE(
            LargestDifference(QImage::fromData(bytes), QImage::fromData(vips.at(name)), c.deep),
            fullSize ? 0 : 1)
            << name.toStdString();
    }
    EXPECT_GT(fullSizeTiles, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CommandAgainstVips,
    ::testing::Values(
        VipsCase{"dz defaults", 300, 200, {}, {}, "dz", QStringLiteral("_files/9/")},
        VipsCase{"dz tile 64 overlap 2 onetile",
                 150,
                 90,
                 {QStringLiteral("--tile"), QStringLiteral("64"), QStringLiteral("--overlap"),
                  QStringLiteral("2"), QStringLiteral("--depth"), QStringLiteral("onetile")},
                 {QStringLiteral("--tile-size"), QStringLiteral("64"), QStringLiteral("--overlap"),
                  QStringLiteral("2"), QStringLiteral("--depth"), QStringLiteral("onetile")},
                 "dz",
                 QStringLiteral("_files/2/")},
        VipsCase{"google tile 100",
                 250,
                 130,
                 {QStringLiteral("--tile"), QStringLiteral("100")},
                 {QStringLiteral("--tile-size"), QStringLiteral("100")},
                 "google",
                 QStringLiteral("pic/2/")},
        VipsCase{"zoomify tile 64 overlap 2",
                 126,
                 70,
                 {QStringLiteral("--tile"), QStringLiteral("64"), QStringLiteral("--overlap"),
                  QStringLiteral("2")},
                 {QStringLiteral("--tile-size"), QStringLiteral("64"), QStringLiteral("--overlap"),
                  QStringLiteral("2")},
                 "zoomify",
                 QStringLiteral("/1-")},
        VipsCase{"iiif tile 128 onepixel",
                 300,
                 200,
                 {QStringLiteral("--tile"), QStringLiteral("128"), QStringLiteral("--depth"),
                  QStringLiteral("onepixel")},
                 {QStringLiteral("--tile-size"), QStringLiteral("128"), QStringLiteral("--depth"),
                  QStringLiteral("onepixel")},
                 "iiif",
                 QStringLiteral("^pic/\\d+,\\d+,(\\d+),\\d+/\\1,/")},
        VipsCase{"iiif3 defaults",
                 600,
                 520,
                 {},
                 {},
                 "iiif3",
                 QStringLiteral("^pic/\\d+,\\d+,(\\d+),(\\d+)/\\1,\\2/")},
        // The service's address as given, a trailing '/' kept.
        VipsCase{"iiif id",
                 300,
                 200,
                 {QStringLiteral("--tile"), QStringLiteral("128"), QStringLiteral("--id"),
                  QStringLiteral("https://iiif.example.org/a/")},
                 {QStringLiteral("--tile-size"), QStringLiteral("128"), QStringLiteral("--id"),
                  QStringLiteral("https://iiif.example.org/a/")},
                 "iiif",
                 QStringLiteral("^pic/\\d+,\\d+,(\\d+),\\d+/\\1,/")},
        VipsCase{"iiif3 id",
                 300,
                 200,
                 {QStringLiteral("--tile"), QStringLiteral("128"), QStringLiteral("--id"),
                  QStringLiteral("http://localhost:8182/iiif/3")},
                 {QStringLiteral("--tile-size"), QStringLiteral("128"), QStringLiteral("--id"),
                  QStringLiteral("http://localhost:8182/iiif/3")},
                 "iiif3",
                 QStringLiteral("^pic/\\d+,\\d+,(\\d+),(\\d+)/\\1,\\2/")},
        // Centred in a 400 x 400 grid at (71, 135): odd edges, where the background enters
        // the means above, and whole rows of tiles of background, which are not written.
        VipsCase{"google centre",
                 257,
                 129,
                 {QStringLiteral("--tile"), QStringLiteral("100"), QStringLiteral("--centre")},
                 {QStringLiteral("--tile-size"), QStringLiteral("100"), QStringLiteral("--centre")},
                 "google",
                 QStringLiteral("pic/2/")},
        VipsCase{"google centre overlap grey background",
                 257,
                 129,
                 {QStringLiteral("--tile"), QStringLiteral("100"), QStringLiteral("--overlap"),
                  QStringLiteral("10"), QStringLiteral("--centre"), QStringLiteral("--background"),
                  QStringLiteral("#282828")},
                 {QStringLiteral("--tile-size"), QStringLiteral("100"), QStringLiteral("--overlap"),
                  QStringLiteral("10"), QStringLiteral("--centre"), QStringLiteral("--background"),
                  QStringLiteral("40")},
                 "google",
                 QStringLiteral("pic/2/")},
        VipsCase{"google background colour",
                 250,
                 130,
                 {QStringLiteral("--tile"), QStringLiteral("100"), QStringLiteral("--background"),
                  QStringLiteral("#0a141e")},
                 {QStringLiteral("--tile-size"), QStringLiteral("100"),
                  QStringLiteral("--background"), QStringLiteral("10 20 30")},
                 "google",
                 QStringLiteral("pic/2/"),
                 QColor(10, 20, 30)},
        // A quarter of the pixels transparent, a quarter opaque, the rest in between: the
        // means above the full size weigh each colour by its alpha, as vips's do.
        VipsCase{
            "dz alpha", 300, 200, {}, {}, "dz", QStringLiteral("_files/9/"), std::nullopt, true},
        VipsCase{"google alpha",
                 250,
                 130,
                 {QStringLiteral("--tile"), QStringLiteral("100")},
                 {QStringLiteral("--tile-size"), QStringLiteral("100")},
                 "google",
                 QStringLiteral("pic/2/"),
                 std::nullopt,
                 true},
        VipsCase{"google alpha centre",
                 257,
                 129,
                 {QStringLiteral("--tile"), QStringLiteral("100"), QStringLiteral("--centre")},
                 {QStringLiteral("--tile-size"), QStringLiteral("100"), QStringLiteral("--centre")},
                 "google",
                 QStringLiteral("pic/2/"),
                 std::nullopt,
                 true},
        VipsCase{"google alpha transparent background",
                 250,
                 130,
                 {QStringLiteral("--tile"), QStringLiteral("100"), QStringLiteral("--background"),
                  QStringLiteral("transparent")},
                 {QStringLiteral("--tile-size"), QStringLiteral("100"),
                  QStringLiteral("--background"), QStringLiteral("0 0 0 0")},
                 "google",
                 QStringLiteral("pic/2/"),
                 QColor(0, 0, 0, 0),
                 true},
        // 16-bit pictures make 16-bit tiles at every level. vips pads 16-bit google tiles with
        // its background's values as they are (255 of 65535 by default), we with the colour
        // asked for (white by default): hence vips's background is given.
        VipsCase{"dz 16bit",
                 300,
                 200,
                 {},
                 {},
                 "dz",
                 QStringLiteral("_files/9/"),
                 std::nullopt,
                 false,
                 true},
        VipsCase{"dz 16bit alpha",
                 300,
                 200,
                 {},
                 {},
                 "dz",
                 QStringLiteral("_files/9/"),
                 std::nullopt,
                 true,
                 true},
        VipsCase{"google 16bit",
                 250,
                 130,
                 {QStringLiteral("--tile"), QStringLiteral("100")},
                 {QStringLiteral("--tile-size"), QStringLiteral("100"),
                  QStringLiteral("--background"), QStringLiteral("65535")},
                 "google",
                 QStringLiteral("pic/2/"),
                 QColor(255, 255, 255),
                 false,
                 true},
        VipsCase{"google 16bit alpha centre",
                 257,
                 129,
                 {QStringLiteral("--tile"), QStringLiteral("100"), QStringLiteral("--centre")},
                 {QStringLiteral("--tile-size"), QStringLiteral("100"), QStringLiteral("--centre"),
                  QStringLiteral("--background"), QStringLiteral("65535")},
                 "google",
                 QStringLiteral("pic/2/"),
                 QColor(255, 255, 255),
                 true,
                 true},
        // Grey pictures make grey tiles at every level (grey PNG, 1 or 2 bands in vips's
        // properties), averaged as the colour ones are.
        VipsCase{"dz grey",
                 300,
                 200,
                 {},
                 {},
                 "dz",
                 QStringLiteral("_files/9/"),
                 std::nullopt,
                 false,
                 false,
                 true},
        VipsCase{"dz grey alpha overlap",
                 300,
                 200,
                 {QStringLiteral("--overlap"), QStringLiteral("3")},
                 {QStringLiteral("--overlap"), QStringLiteral("3")},
                 "dz",
                 QStringLiteral("_files/9/"),
                 std::nullopt,
                 true,
                 false,
                 true},
        VipsCase{"google grey centre",
                 257,
                 129,
                 {QStringLiteral("--tile"), QStringLiteral("100"), QStringLiteral("--centre")},
                 {QStringLiteral("--tile-size"), QStringLiteral("100"), QStringLiteral("--centre")},
                 "google",
                 QStringLiteral("pic/2/"),
                 std::nullopt,
                 false,
                 false,
                 true},
        VipsCase{"dz grey 16bit alpha",
                 300,
                 200,
                 {},
                 {},
                 "dz",
                 QStringLiteral("_files/9/"),
                 std::nullopt,
                 true,
                 true,
                 true},
        VipsCase{"google grey 16bit centre",
                 257,
                 129,
                 {QStringLiteral("--tile"), QStringLiteral("100"), QStringLiteral("--centre")},
                 {QStringLiteral("--tile-size"), QStringLiteral("100"), QStringLiteral("--centre"),
                  QStringLiteral("--background"), QStringLiteral("65535")},
                 "google",
                 QStringLiteral("pic/2/"),
                 QColor(255, 255, 255),
                 false,
                 true,
                 true}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (ch == ' ') ch = '_';
        }
        return name;
    });

// Unlike VipsCase, the lists carry the format as well: the suffix, quality and subsampling are
// what is tested, so the test adds none of its own.
struct JpegCase {
    const char* name;
    const char* layout;
    QStringList ours;      // after --layout L
    QStringList vips;      // after --layout L
    // The factors are listed per component, brightness first. "2x2,1x1,1x1" stores colour at half
    // the width and height (4:2:0), and "1x1,1x1,1x1" stores it in full (4:4:4).
    const char* sampling;  // of every tile, as identify prints it
    QString fullSizeLevel;
};

void PrintTo(const JpegCase& c, std::ostream* out) {
    *out << c.name;
}

class JpegAgainstVips : public ::testing::TestWithParam<JpegCase> {};

// JPEG pyramids against vips dzsave with the same suffix and settings: the same files (named
// .jpg where the suffix says so), the metadata byte for byte (Deep Zoom's Format is the
// suffix as written), every tile of vips's sampling factors (4:4:4 from Q 90 unless asked
// otherwise), decoding to vips's pixels: exact at full size, within 1 above.
TEST_P(JpegAgainstVips, SameFilesSamplingAndPixels) {
    const JpegCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const bool google = QLatin1String(c.layout) == QLatin1String("google");
    const QString picture = RandomPng(dir.path(), google ? 250 : 300, google ? 130 : 200, 7);
    const QString layout = QString::fromLatin1(c.layout);
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/vips")));
    const Files vips = parketon::engine::test::RunDzsave(
        picture, dir.path() + QStringLiteral("/vips"), QStringLiteral("pic"),
        QStringList{QStringLiteral("--layout"), layout} + c.vips);
    const auto run = cuttest::Cut(QStringList{picture, QStringLiteral("--layout"), layout,
                                              QStringLiteral("--out"),
                                              dir.path() + QStringLiteral("/ours/pic")} +
                                  c.ours);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const Files ours =
        parketon::engine::test::VipsPartOf(ReadTree(dir.path() + QStringLiteral("/ours")));
    ASSERT_EQ(Names(ours), Names(vips));
    int tiles = 0;
    for (const auto& [name, bytes] : ours) {
        if (name.endsWith(QStringLiteral("vips-properties.xml"))) continue;  // vips's has a date
        if (name.endsWith(QStringLiteral(".png"))) {  // google's blank.png: vips's is grey
            EXPECT_EQ(LargestDifference(Decoded(bytes), Decoded(vips.at(name))), 0)
                << name.toStdString();
            continue;
        }
        if (!name.contains(QRegularExpression(QStringLiteral("\\.jpe?g$"),
                                              QRegularExpression::CaseInsensitiveOption))) {
            EXPECT_EQ(bytes, vips.at(name)) << name.toStdString();
            continue;
        }
        ++tiles;
        EXPECT_EQ(cuttest::JpegSamplingFactors(bytes), c.sampling) << name.toStdString();
        EXPECT_EQ(cuttest::JpegSamplingFactors(vips.at(name)), c.sampling) << name.toStdString();
        const bool fullSize = name.contains(QRegularExpression(c.fullSizeLevel));
        EXPECT_LE(LargestDifference(QImage::fromData(bytes), QImage::fromData(vips.at(name))),
                  fullSize ? 0 : 1)
            << name.toStdString();
    }
    EXPECT_GT(tiles, 2);
}

// The cases separate quality from subsampling. A plain .jpg is subsampled and Q=90 is not; then
// each rule is overridden, with subsample-mode=on at Q=95 and off at the default quality. Two
// cases give us --quality and vips a suffix, which also pins the default extension of each layout:
// .jpeg for dz, .jpg for google.
INSTANTIATE_TEST_SUITE_P(
    Suffixes, JpegAgainstVips,
    ::testing::Values(
        JpegCase{"dz_jpg",
                 "dz",
                 {QStringLiteral("--suffix"), QStringLiteral(".jpg")},
                 {QStringLiteral("--suffix"), QStringLiteral(".jpg")},
                 "2x2,1x1,1x1",
                 QStringLiteral("_files/9/")},
        JpegCase{"dz_jpg_Q90",
                 "dz",
                 {QStringLiteral("--suffix"), QStringLiteral(".jpg[Q=90]")},
                 {QStringLiteral("--suffix"), QStringLiteral(".jpg[Q=90]")},
                 "1x1,1x1,1x1",
                 QStringLiteral("_files/9/")},
        JpegCase{"dz_quality_90",
                 "dz",
                 {QStringLiteral("--quality"), QStringLiteral("90")},
                 {QStringLiteral("--suffix"), QStringLiteral(".jpeg[Q=90]")},
                 "1x1,1x1,1x1",
                 QStringLiteral("_files/9/")},
        JpegCase{"dz_JPG_Q95_subsample_on",
                 "dz",
                 {QStringLiteral("--suffix"), QStringLiteral(".JPG[Q=95,subsample-mode=on]")},
                 {QStringLiteral("--suffix"), QStringLiteral(".JPG[Q=95,subsample-mode=on]")},
                 "2x2,1x1,1x1",
                 QStringLiteral("_files/9/")},
        JpegCase{"dz_subsample_off",
                 "dz",
                 {QStringLiteral("--subsample"), QStringLiteral("off")},
                 {QStringLiteral("--suffix"), QStringLiteral(".jpeg[subsample-mode=off]")},
                 "1x1,1x1,1x1",
                 QStringLiteral("_files/9/")},
        JpegCase{"google_quality_90",
                 "google",
                 {QStringLiteral("--tile"), QStringLiteral("100"), QStringLiteral("--quality"),
                  QStringLiteral("90")},
                 {QStringLiteral("--tile-size"), QStringLiteral("100"), QStringLiteral("--suffix"),
                  QStringLiteral(".jpg[Q=90]")},
                 "1x1,1x1,1x1",
                 QStringLiteral("pic/2/")}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds two ways of cutting the same picture with the same tool, so this comparison needs no vips.
// The test itself adds the format and the tile size to both lists.
struct FlatCase {
    const char* name;
    QStringList pyramid;  // --layout ... --tile 64
    QStringList flat;     // the flat cut it should equal at full size
    // The markers are filled by number, not by where they stand, so a layout may put the row
    // first: column 2, row 1 in "pic/2/%2/%1.png" gives pic/2/1/2.png.
    QString tilePath;     // of the full-size tile, with %1 column and %2 row
    bool alpha = false;   // a picture with alpha, which both keep
    bool deep = false;    // a picture of 16-bit samples, which both keep
};

void PrintTo(const FlatCase& c, std::ostream* out) {
    *out << c.name;
}

class BottomLevel : public ::testing::TestWithParam<FlatCase> {};

// Without overlap the full-size level is the flat cut with the same tile size: dz and zoomify
// keep the smaller edge tiles, google pads them with white as a flat cut pads with its
// background; a picture's alpha is kept by both.
TEST_P(BottomLevel, EqualsTheFlatCut) {
    const FlatCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = RandomPng(dir.path(), 150, 100, 3, c.alpha, c.deep);
    // The pyramid's --out ends in the name it gives its files, pic, while the flat cut's is the
    // folder for its tiles. They go to p and f so that neither can overwrite the other.
    const auto pyramid =
        cuttest::Cut(QStringList{picture, QStringLiteral("--format"), QStringLiteral("png"),
                                 QStringLiteral("--tile"), QStringLiteral("64"),
                                 QStringLiteral("--out"), dir.path() + QStringLiteral("/p/pic")} +
                     c.pyramid);
    ASSERT_EQ(pyramid.status, 0) << pyramid.err.toStdString();
    const auto flat =
        cuttest::Cut(QStringList{picture, QStringLiteral("--format"), QStringLiteral("png"),
                                 QStringLiteral("--tile"), QStringLiteral("64"),
                                 QStringLiteral("--out"), dir.path() + QStringLiteral("/f")} +
                     c.flat);
    ASSERT_EQ(flat.status, 0) << flat.err.toStdString();
    // 150 x 100 in tiles of 64 makes 3 columns and 2 rows. The last column has 150 - 128 = 22
    // pixels of picture and the last row 100 - 64 = 36, so the edge tiles test both keeping them
    // small and padding them.
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QImage ours(dir.path() + QStringLiteral("/p/") + c.tilePath.arg(col).arg(row));
            const QImage cut(dir.path() + QStringLiteral("/f/%1-%2.png").arg(col).arg(row));
            // A flat tile that failed to load needs no check of its own: its size would be 0 x 0,
            // and LargestDifference would give 65536.
            ASSERT_FALSE(ours.isNull()) << col << " " << row;
            // Asked separately because LargestDifference reads a picture without alpha as opaque,
            // so a lost channel over opaque pixels would not show there.
            EXPECT_EQ(ours.hasAlphaChannel(), c.alpha) << col << " " << row;
            // depth() is bits a pixel, and Qt holds 16-bit colour in four samples of 16, which is
            // 64 with or without alpha. Tiles of 8-bit samples have less.
            EXPECT_EQ(ours.depth() == 64, c.deep) << col << " " << row;
            EXPECT_EQ(cut.depth() == 64, c.deep) << col << " " << row;
            EXPECT_EQ(LargestDifference(ours, cut, c.deep), 0) << col << " " << row;
        }
    }
}

// dz is told --overlap 0, as a margin would make its tiles larger than the flat ones. Full size is
// dz's level 8, since 150 fits in 2^8 = 256 but not in 128, and level 2 for google and zoomify,
// since 64 * 2^2 = 256. Zoomify puts 256 tiles in a group, and this pyramid has 6 + 2 + 1 = 9, so
// its tiles are in TileGroup0.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BottomLevel,
    ::testing::Values(FlatCase{"dz",
                               {QStringLiteral("--layout"), QStringLiteral("dz"),
                                QStringLiteral("--overlap"), QStringLiteral("0")},
                               {QStringLiteral("--edge"), QStringLiteral("keep")},
                               QStringLiteral("pic_files/8/%1_%2.png")},
                      FlatCase{"google",
                               {QStringLiteral("--layout"), QStringLiteral("google")},
                               {QStringLiteral("--background"), QStringLiteral("white")},
                               QStringLiteral("pic/2/%2/%1.png")},
                      FlatCase{"zoomify",
                               {QStringLiteral("--layout"), QStringLiteral("zoomify")},
                               {QStringLiteral("--edge"), QStringLiteral("keep")},
                               QStringLiteral("pic/TileGroup0/2-%1-%2.png")},
                      FlatCase{"dz_alpha",
                               {QStringLiteral("--layout"), QStringLiteral("dz"),
                                QStringLiteral("--overlap"), QStringLiteral("0")},
                               {QStringLiteral("--edge"), QStringLiteral("keep")},
                               QStringLiteral("pic_files/8/%1_%2.png"),
                               true},
                      FlatCase{"google_alpha",
                               {QStringLiteral("--layout"), QStringLiteral("google")},
                               {QStringLiteral("--background"), QStringLiteral("white")},
                               QStringLiteral("pic/2/%2/%1.png"),
                               true},
                      FlatCase{"dz_16bit",
                               {QStringLiteral("--layout"), QStringLiteral("dz"),
                                QStringLiteral("--overlap"), QStringLiteral("0")},
                               {QStringLiteral("--edge"), QStringLiteral("keep")},
                               QStringLiteral("pic_files/8/%1_%2.png"),
                               false,
                               true},
                      FlatCase{"google_16bit_alpha",
                               {QStringLiteral("--layout"), QStringLiteral("google")},
                               {QStringLiteral("--background"), QStringLiteral("white")},
                               QStringLiteral("pic/2/%2/%1.png"),
                               true,
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

// The shares of a pyramid write disjoint sets of files that together are one run's, byte for
// byte; more shares than the pyramid has rows leave some shares idle, never a file twice. So
// for a picture with alpha too, whose tiles keep it, and for one of 16-bit samples.
TEST(PyramidCommand, SharesTogetherAreOneRun) {
    struct Kind {
        const char* name;
        bool alpha;
        bool deep;
    };
    for (const Kind kind : {Kind{"no alpha", false, false}, Kind{"alpha", true, false},
                            Kind{"16-bit alpha", true, true}}) {
        // Adds the kind to the message of each failure inside the loop, which otherwise would not
        // say which of the three pictures it was.
        SCOPED_TRACE(kind.name);
        const bool alpha = kind.alpha;
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString picture = RandomPng(dir.path(), 400, 300, 5, alpha, kind.deep);
        // Shared by the whole run and the shares, so that --shard and the output path are the only
        // things that differ between them.
        const QStringList settings{QStringLiteral("--layout"), QStringLiteral("dz"),
                                   QStringLiteral("--tile"),   QStringLiteral("64"),
                                   QStringLiteral("--format"), QStringLiteral("png")};
        const auto whole = cuttest::Cut(QStringList{picture, QStringLiteral("--out"),
                                                    dir.path() + QStringLiteral("/whole/pic")} +
                                        settings);
        ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
        const Files one = ReadTree(dir.path() + QStringLiteral("/whole"));
        // The yardstick is checked before it is used. The shares are later compared with it byte
        // for byte, so whatever alpha and depth it has is what they are proved to have; a whole
        // run that lost them would otherwise go unseen.
        EXPECT_EQ(QImage::fromData(one.at(QStringLiteral("pic_files/9/0_0.png"))).hasAlphaChannel(),
                  alpha);
        EXPECT_EQ(PngDepthAndColour(one.at(QStringLiteral("pic_files/9/0_0.png"))).first,
                  kind.deep ? 16 : 8);
        // The 400 x 300 picture has 5 rows of tiles at full size, 3 and 2 on the next two levels
        // and 1 on each of the seven above, 17 in all. So 3 shares each have work to do, and with
        // 40 some have none.
        for (const int shares : {3, 40}) {
            Files together;
            for (int share = 0; share < shares; ++share) {
                // Each share writes to a folder of its own. In a common folder, a file written by
                // two shares would just be replaced, and the overlap could not be seen afterwards.
                const QString out = dir.path() + QStringLiteral("/s%1-%2").arg(shares).arg(share);
                // Shares are numbered from 0, so three of them are 0/3, 1/3 and 2/3.
                const auto run = cuttest::Cut(
                    QStringList{picture, QStringLiteral("--out"), out + QStringLiteral("/pic"),
                                QStringLiteral("--shard"),
                                QStringLiteral("%1/%2").arg(share).arg(shares)} +
                    settings);
                // A share with nothing to write has to succeed as well, since 40 shares are more
                // than there are rows.
                ASSERT_EQ(run.status, 0) << run.err.toStdString();
                for (auto& [name, bytes] : ReadTree(out)) {
                    // emplace refuses a key that is already there, which is how a file written
                    // twice shows up. This covers the metadata too: exactly one share may write
                    // it, or this check or the comparison below fails.
                    EXPECT_TRUE(together.emplace(name, bytes).second)
                        << name.toStdString() << " written by two shares of " << shares;
                }
            }
            // Maps compare by name and content, so this catches a file that no share wrote as well
            // as one that came out differently.
            EXPECT_EQ(together, one) << shares << " shares";
        }
    }
}

// The word struct is needed because the function stat hides the type of the same name. The path is
// encoded the way Qt encodes file names for the system, as ::stat takes bytes.
struct stat StatOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// A share killed part-way leaves only whole files; run again with --resume it ends with one
// run's files, byte for byte, and a further --resume run writes no tile again.
TEST(PyramidCommand, KilledShareResumesToTheSameFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The cut has to last long enough to be caught half-way: tiles of 32 make 75 x 57 = 4275 at
    // full size alone, and they are written at compression 9 by a single job. With fewer tiles or
    // more jobs it might be done before the loop below looks.
    const QString picture = RandomPng(dir.path(), 2400, 1800, 9);
    const QStringList settings{QStringLiteral("--layout"),
                               QStringLiteral("dz"),
                               QStringLiteral("--tile"),
                               QStringLiteral("32"),
                               QStringLiteral("--format"),
                               QStringLiteral("png"),
                               QStringLiteral("--compression"),
                               QStringLiteral("9"),
                               QStringLiteral("--jobs"),
                               QStringLiteral("1"),
                               QStringLiteral("--quiet"),
                               QStringLiteral("--shard"),
                               QStringLiteral("1/2")};
    // This run has the same --shard 1/2 as the one to be killed, so the yardstick is what that
    // share should leave, not the whole pyramid.
    const auto whole = cuttest::Cut(
        QStringList{picture, QStringLiteral("--out"), dir.path() + QStringLiteral("/whole/pic")} +
        settings);
    ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
    const Files one = ReadTree(dir.path() + QStringLiteral("/whole"));

    const QString out = dir.path() + QStringLiteral("/killed");
    // The killed run and both resumed ones use these same arguments, so --resume is the only thing
    // that is added later.
    const QStringList args =
        QStringList{picture, QStringLiteral("--out"), out + QStringLiteral("/pic")} + settings;
    // Started directly, since this test needs the process while it is still running in order to
    // kill it.
    QProcess cut;
    cut.start(QStringLiteral(PARKETON_CUT_EXE), args);
    ASSERT_TRUE(cut.waitForStarted());
    // Killed once a tenth of the tiles are there.
    while (cut.state() == QProcess::Running) {
        // On the first passes the folder may not exist yet. The iterator then finds nothing and
        // the count stays at 0.
        QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories);
        std::size_t files = 0;
        while (it.hasNext()) {
            it.next();
            ++files;
        }
        // An integer division, so the limit is a tenth rounded down. Stopping this early leaves
        // about nine tenths of the files for the resumed run to make.
        if (files >= one.size() / 10) break;
        QThread::msleep(2);
    }
    ASSERT_EQ(cut.state(), QProcess::Running) << "finished before it could be killed";
    // On Unix this sends SIGKILL, which a process cannot catch, so the cut gets no chance to tidy
    // up. The wait that follows makes sure that it writes nothing more while the folder is being
    // read.
    cut.kill();
    ASSERT_TRUE(cut.waitForFinished());
    const Files left = ReadTree(out);
    // Proves that there is something left to resume. If the share had finished after all, the rest
    // of the test would say nothing about resuming.
    ASSERT_LT(left.size(), one.size());
    for (const auto& [name, bytes] : left) {
        // at() throws for a name the uninterrupted run does not have, so a half-made file left
        // under some other name fails the test as well.
        EXPECT_EQ(bytes, one.at(name)) << name.toStdString() << " left partial or wrong";
    }

    const auto resumed = cuttest::Cut(args + QStringList{QStringLiteral("--resume")});
    ASSERT_EQ(resumed.status, 0) << resumed.err.toStdString();
    // Compares the whole tree, so it covers the tiles kept from the killed run, the ones added now
    // and the metadata, and also that nothing extra was left behind.
    EXPECT_EQ(ReadTree(out), one);

    // Every tile is there now: a further --resume run leaves each file as it is.
    const QString tile = out + QStringLiteral("/") + left.begin()->first;
    // A file replaced by a new one would normally have another inode, and one rewritten in place a
    // new modification time, so the two are compared together. Comparing the content would not
    // tell, as a tile written again has the same bytes.
    const struct stat before = StatOf(tile);
    const auto again = cuttest::Cut(args + QStringList{QStringLiteral("--resume")});
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    const struct stat after = StatOf(tile);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// A tile that cannot be written (a folder has its name) fails the cut with the writer's
// message and status 1; the metadata, written last, is not there to promise a whole pyramid.
TEST(PyramidCommand, AFileThatCannotBeWrittenFailsTheCut) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = RandomPng(dir.path(), 300, 200, 4);
    // The 300 x 200 picture has its full size at level 9, and the default tile of 254 gives it two
    // columns there, so 1_0 is a tile the cut has to write. A folder at that path cannot be opened
    // as a file, even by a user whom permissions would not stop.
    const QString blocked = dir.path() + QStringLiteral("/out/pic_files/9/1_0.jpeg");
    ASSERT_TRUE(QDir().mkpath(blocked));
    const auto run =
        cuttest::Cut({picture, QStringLiteral("--layout"), QStringLiteral("dz"),
                      QStringLiteral("--out"), dir.path() + QStringLiteral("/out/pic")});
    // Status 1 means that the work failed; the refusals further down expect 2, for arguments that
    // are wrong from the start.
    EXPECT_EQ(run.status, 1);
    // Just the beginning is compared, with the path in quotes, so the text may go on after it.
    EXPECT_TRUE(
        run.err.startsWith(QStringLiteral("parketon-cut: Cannot create file \"%1\"").arg(blocked)))
        << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/out/pic.dzi")));
}

// --dry-run says what each share would write and writes nothing; the shares' tiles add up
// to the pyramid's.
TEST(PyramidCommand, DryRunWritesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = RandomPng(dir.path(), 300, 600, 1);
    // Adds up what the two shares say they would write. Tiles of 256 make 2 x 3 = 6 for 300 x 600,
    // 1 x 2 = 2 for 150 x 300 and 1 for 75 x 150, which is 9 in all.
    int tiles = 0;
    for (const char* share : {"0/2", "1/2"}) {
        const auto run = cuttest::Cut(
            {picture, QStringLiteral("--layout"), QStringLiteral("google"),
             QStringLiteral("--dry-run"), QStringLiteral("--shard"), QString::fromLatin1(share),
             QStringLiteral("--out"), dir.path() + QStringLiteral("/out/pic")});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        // The layout, the levels and the size of a level describe the whole pyramid, so both
        // shares have to print the same lines.
        EXPECT_TRUE(run.out.contains(QStringLiteral("layout: google\n"))) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("levels: 3\n"))) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("  level 2: 300 x 600, 2 x 3 tiles\n")))
            << run.out.toStdString();
        // Finds the line about the share, then the first ": " after it, and keeps the rest of that
        // line. From "share 0/2: 5 of 9 tiles", for example, that leaves "5 of 9 tiles".
        const qsizetype at = run.out.indexOf(QStringLiteral(": "), run.out.indexOf(u"share "));
        const QString counts = run.out.mid(at + 2, run.out.indexOf(u'\n', at) - at - 2);
        ASSERT_TRUE(counts.contains(QStringLiteral(" of 9 tiles"))) << run.out.toStdString();
        // Takes the first word as a number. toInt gives 0 for text that is not one, and the check
        // below then fails.
        const int mine = counts.section(u' ', 0, 0).toInt();
        EXPECT_GT(mine, 0) << run.out.toStdString();
        tiles += mine;
    }
    // A tile counted by both shares would make the sum too large, and one counted by neither too
    // small.
    EXPECT_EQ(tiles, 9);
    // Not even the folder for the output may be there, which is stricter than finding no files in
    // it.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/out")));
}

// The message is the beginning of the line after the program's name, so a case may leave out the
// end of a long one.
struct RefusalCase {
    QStringList args;  // after the picture
    const char* message;
};

// Options a pyramid has no use for, and settings it cannot take, are bad usage (status 2)
// with a line that says why, before anything is written.
TEST(PyramidCommand, RefusesWhatAPyramidCannotTake) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = RandomPng(dir.path(), 40, 30, 2);
    const QString dz = QStringLiteral("dz");
    const QString layout = QStringLiteral("--layout");
    const RefusalCase cases[] = {
        {{layout, dz, QStringLiteral("--grid"), QStringLiteral("2x2")},
         "--grid cannot be used with --layout dz"},
        {{layout, dz, QStringLiteral("--split"), QStringLiteral("2x2")},
         "--split cannot be used with --layout dz"},
        {{layout, dz, QStringLiteral("--edge"), QStringLiteral("keep")},
         "--edge cannot be used with --layout dz"},
        {{layout, dz, QStringLiteral("--name"), QStringLiteral("{col}.png")},
         "--name cannot be used with --layout dz"},
        {{layout, dz, QStringLiteral("--skip-blank"), QStringLiteral("--shard"),
          QStringLiteral("0/2")},
         "--skip-blank cannot be used with --shard and --layout dz: tiles.json lists the tiles "
         "of the whole pyramid"},
        {{layout, dz, QStringLiteral("--full-max"), QStringLiteral("600")},
         "--full-max is for --layout iiif or iiif3"},
        {{QStringLiteral("--full-max"), QStringLiteral("600")},
         "--full-max is for --layout iiif or iiif3"},
        {{layout, QStringLiteral("iiif3"), QStringLiteral("--full-max"), QStringLiteral("0")},
         "--full-max wants a positive number of pixels, not \"0\""},
        {{layout, QStringLiteral("iiif"), QStringLiteral("--full-max"), QStringLiteral("100")},
         "the full image's longest side 100 is below the tile size 512: a IIIF service's tiles "
         "are within its largest size"},
        {{layout, dz, QStringLiteral("--manifest"), QStringLiteral("m.json")},
         "--manifest cannot be used with --layout dz"},
        {{layout, dz, QStringLiteral("--tile"), QStringLiteral("10x20")},
         "a pyramid's tiles are square: --tile N, not 10x20"},
        {{layout, dz, QStringLiteral("--overlap"), QStringLiteral("1x2")},
         "a pyramid's overlap is the same both ways: --overlap N, not 1x2"},
        {{QStringLiteral("--depth"), QStringLiteral("one")},
         "--depth is for a pyramid (--layout dz, google, zoomify, iiif or iiif3)"},
        {{layout, QStringLiteral("tms")},
         "--layout is flat, dz, google, zoomify, iiif or iiif3, not \"tms\""},
        {{layout, dz, QStringLiteral("--depth"), QStringLiteral("two")},
         "--depth is onepixel, onetile or one, not \"two\""},
        {{layout, QStringLiteral("iiif"), QStringLiteral("--overlap"), QStringLiteral("2")},
         "IIIF tiles cannot overlap: their names are regions"},
        {{layout, dz, QStringLiteral("--tile"), QStringLiteral("16"), QStringLiteral("--overlap"),
          QStringLiteral("17")},
         "the overlap 17 is larger than the tile size 16: a Deep Zoom tile's margin is at most "
         "the tile (vips dzsave leaves tiles out past that)"},
        {{layout, dz, QStringLiteral("--overlap"), QStringLiteral("255"),
          QStringLiteral("--dry-run")},
         "the overlap 255 is larger than the tile size 254"},
        {{layout, dz, picture}, "--layout dz makes one pyramid of one picture"},
        {{layout, dz, QStringLiteral("--out"), dir.path() + QStringLiteral("/o/")},
         "--out names the pyramid, not a folder"},
        {{layout, dz, QStringLiteral("--centre")}, "--centre is for --layout google"},
        {{QStringLiteral("--centre")}, "--centre is for --layout google"},
        {{layout, QStringLiteral("google"), QStringLiteral("--centre"), QStringLiteral("--depth"),
          QStringLiteral("onepixel")},
         "--centre is for a pyramid down to one tile (--depth onetile, google's default)"},
        {{layout, QStringLiteral("zoomify"), QStringLiteral("--id"), QStringLiteral("https://a")},
         "--id is for --layout iiif or iiif3"},
        {{QStringLiteral("--id"), QStringLiteral("https://a")},
         "--id is for --layout iiif or iiif3"},
        {{layout, QStringLiteral("iiif"), QStringLiteral("--id="), QStringLiteral("--quiet")},
         "--id wants a URL"},
    };
    for (const RefusalCase& c : cases) {
        const auto run = cuttest::Cut(QStringList{picture} + c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_TRUE(
            run.err.startsWith(QStringLiteral("parketon-cut: ") + QString::fromUtf8(c.message)))
            << run.err.toStdString();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("picture.png")});
}

}  // namespace

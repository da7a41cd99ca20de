// PNG and lossless WebP tiles keep what the picture holds (16-bit samples, alpha); the other
// formats get it reduced; verification compares exactly what the tiles keep.

#include "engine/crew/gridcut.h"
#include "engine/job/cutjob.h"
#include "engine/join/joiner.h"
#include "engine/manifest/manifest.h"
#include "engine/sources/picturesource.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace parketon::engine {
namespace {

// FIXTURES_DIR has to be defined by the build as a string literal, because QStringLiteral accepts
// nothing else.
const QString kFixtures = QStringLiteral(FIXTURES_DIR);

QString Fixture(const std::string& name) {
    return kFixtures + u'/' + QString::fromStdString(name);
}

// One line of fidelity.tsv, with the fields in the order in which LoadDeepCases reads them: a
// picture file and what a full decode of it must give.
struct DeepCase {
    std::string file;
    int depth = 8;
    bool alpha = false;
    int width = 0;
    int height = 0;
    // Holds the name of a file in the fixtures folder, not the samples themselves; ReadSamples
    // opens it.
    std::string samples;  // R, G, B, A a pixel, 16-bit little-endian, at the picture's depth
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DeepCase. Failures then name the picture file instead of dumping the struct's bytes.
void PrintTo(const DeepCase& c, std::ostream* out) {
    *out << c.file;
}

// Reads the table of cases, one to a line. A list that cannot be opened gives an empty vector and
// no error; TheTableIsMade turns that into a failure.
std::vector<DeepCase> LoadDeepCases() {
    std::vector<DeepCase> cases;
    std::ifstream list(Fixture("fidelity.tsv").toStdString());
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        DeepCase c;
        int alpha = 0;
        // Fields are split at white space, so file names in the table cannot contain spaces. Alpha
        // is read as a number and turned into a flag below.
        fields >> c.file >> c.depth >> alpha >> c.width >> c.height >> c.samples;
        c.alpha = alpha != 0;
        cases.push_back(c);
    }
    return cases;
}

// Four samples of two bytes make 8 bytes a pixel, and the low byte comes first: 0x34 0x12 is read
// as 0x1234. An unreadable file gives an empty vector, which the caller catches by comparing the
// count with width times height.
std::vector<std::array<int, 4>> ReadSamples(const DeepCase& c) {
    QFile file(Fixture(c.samples));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    std::vector<std::array<int, 4>> pixels(static_cast<std::size_t>(data.size()) / 8);
    // Read as unsigned bytes, since a signed char of 0x80 or more would turn negative when widened
    // and spoil the sample.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    for (std::size_t p = 0; p < pixels.size(); ++p) {
        for (int s = 0; s < 4; ++s)
            pixels[p][s] = bytes[8 * p + 2 * s] | bytes[8 * p + 2 * s + 1] << 8;
    }
    return pixels;
}

// A tile's pixel as R, G, B, A at `depth` bits, as Qt's reader gives it.
std::array<int, 4> PixelOf(const QImage& tile, int x, int y, int depth) {
    // QImage::pixel gives 8 bits a sample whatever the image holds, so 16-bit tiles must go
    // through pixelColor to keep their low bytes.
    if (depth == 16) {
        const QRgba64 p = tile.pixelColor(x, y).rgba64();
        return {p.red(), p.green(), p.blue(), p.alpha()};
    }
    const QRgb p = tile.pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
}

// The layout a source must have when nothing of the picture is given up. The 8-bit layouts start
// with blue, the 16-bit ones with red.
PixelLayout LayoutOf(const DeepCase& c) {
    if (c.depth == 16) return c.alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16;
    return c.alpha ? PixelLayout::Bgra8 : PixelLayout::Bgr8;
}

// Padding that is partly transparent, so that a tile which dropped alpha shows it.
constexpr QRgb kBackground = 0x44112233;  // #11223344 as #RRGGBBAA

class Fidelity : public ::testing::TestWithParam<DeepCase> {};

TEST_P(Fidelity, PngTilesHoldEverySampleAndVerifyExactly) {
    const DeepCase& c = GetParam();
    const std::vector<std::array<int, 4>> expected = ReadSamples(c);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.width) * c.height);
    const bool webp = c.file.ends_with(".webp");
    EncoderSettings encoder;
    encoder.lossless = true;
    const TileFormat format = webp ? TileFormat::Webp : TileFormat::Png;
    // A picture without alpha keeps none with an opaque background (one that is not opaque
    // gives its tiles alpha: below).
    const QRgb background = c.alpha ? kBackground : (kBackground | 0xFF000000u);

    SourceOptions options;
    options.background = background;
    options.keep = MostKept(format, encoder);
    const QString picture = Fixture(c.file);
    {
        const auto source = OpenPictureBands(picture, options);
        ASSERT_EQ(source->layout(), LayoutOf(c));

        QTemporaryDir dir;
        CutSettings settings;
        settings.outDir = dir.path();
        settings.format = format;
        settings.encoder = encoder;
        settings.nameTemplate =
            webp ? QStringLiteral("{col}-{row}.webp") : QStringLiteral("{col}-{row}.png");
        settings.background = background;
        settings.jobs = 2;
        // 16 x 16 tiles over 37 x 29: padding at the right and at the bottom.
        const CutPlan plan = MakePlan(c.width, c.height, {16, 16}, EdgeMode::Pad);
        CutTiles(*source, plan, settings);

        const int full = (1 << c.depth) - 1;
        const int scale = c.depth == 16 ? 257 : 1;
        const std::array<int, 4> padding = {qRed(background) * scale, qGreen(background) * scale,
                                            qBlue(background) * scale,
                                            c.alpha ? qAlpha(background) * scale : full};
        for (int col = 0; col < plan.columns; ++col) {
            for (int row = 0; row < plan.rows; ++row) {
                const TileInfo info = PlanTile(plan, col, row);
                const QString name = QDir(dir.path())
                                         .filePath(QStringLiteral("%1-%2.%3")
                                                       .arg(col)
                                                       .arg(row)
                                                       .arg(QLatin1String(webp ? "webp" : "png")));
                const QImage tile(name);
                ASSERT_FALSE(tile.isNull()) << name.toStdString();
                ASSERT_EQ(tile.size(), QSize(16, 16));
                EXPECT_EQ(tile.depth(), c.depth == 16 ? 64 : 32) << name.toStdString();
                EXPECT_EQ(tile.hasAlphaChannel(), c.alpha) << name.toStdString();
                for (int y = 0; y < 16; ++y) {
                    for (int x = 0; x < 16; ++x) {
                        const int px = info.x + x;
                        const int py = info.y + y;
                        const bool inside = px < c.width && py < c.height;
                        const std::array<int, 4> want =
                            inside ? expected[static_cast<std::size_t>(py) * c.width + px]
                                   : padding;
                        ASSERT_EQ(PixelOf(tile, x, y, c.depth), want)
                            << "tile " << col << "-" << row << " pixel (" << x << ", " << y << ")"
                            << (inside ? "" : ", padding");
                    }
                }
            }
        }

        // The verifier reads the picture the same way and finds the tiles equal to it; a
        // change of one level in the lowest bits of one sample is a difference.
        const QString manifest = QDir(dir.path()).filePath(QStringLiteral("cut.json"));
        WriteManifest(manifest, PlannedManifest(picture, plan, settings));
        const TileSet tiles = TilesFromManifests({manifest});
        EXPECT_EQ(KeptByTiles(tiles), options.keep);
        SourceOptions verifying;
        verifying.background = tiles.background;
        verifying.keep = KeptByTiles(tiles);
        EXPECT_NO_THROW(VerifyTiles(tiles, *OpenPictureBands(picture, verifying), 0));

        const QString changed =
            QDir(dir.path())
                .filePath(webp ? QStringLiteral("1-1.webp") : QStringLiteral("1-1.png"));
        QImage tile(changed);
        tile = tile.convertToFormat(c.depth == 16 ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
        if (c.depth == 16) {
            QRgba64 p = tile.pixelColor(3, 4).rgba64();
            p.setRed(p.red() ^ 1);
            tile.setPixelColor(3, 4, QColor::fromRgba64(p));
        } else {
            tile.setPixel(3, 4, tile.pixel(3, 4) ^ 0x00010000);
        }
        const QByteArray kind = webp ? "webp" : "png";
        if (webp) {
            ASSERT_TRUE(tile.save(changed, kind.constData(), 100));  // 100: lossless
        } else {
            ASSERT_TRUE(tile.save(changed, kind.constData()));
        }
        EXPECT_THROW(VerifyTiles(tiles, *OpenPictureBands(picture, verifying), 0), ETileMismatch);
    }
}

// Where tiles cannot hold it, the picture is read as 8-bit BGR: rounded and laid over the
// background, exactly as the band sources' own table expects it.
TEST_P(Fidelity, OtherFormatsGetThePictureReduced) {
    // Compares rows read from the source with a stored 8-bit decode. No tiles are written: the
    // formats only decide, through MostKept, what the source may keep.
    const DeepCase& c = GetParam();
    // Streamed pictures are listed in cases.tsv, those decoded whole in whole.tsv.
    std::stringstream list;
    for (const char* name : {"cases.tsv", "whole.tsv"}) {
        std::ifstream file(Fixture(name).toStdString());
        list << file.rdbuf();
    }
    std::string line;
    std::string reduced;
    QRgb background = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string file, bg;
        int w = 0, h = 0;
        fields >> file >> bg >> w >> h;
        // Only the line of this picture is used. It supplies both the background of the stored
        // decode and, as its fifth field, the name of the file with the expected bytes.
        if (file != c.file) continue;
        fields >> reduced;
        // The table gives the colour as hexadecimal digits without alpha: 336699 becomes
        // 0xFF336699. The background has to be the one used for the stored decode, since
        // transparent pixels are laid over it.
        background = 0xFF000000u | static_cast<QRgb>(std::stoul(bg, nullptr, 16));
    }
    // A picture that neither table lists has nothing to be compared with, so the test is skipped
    // and not failed.
    if (reduced.empty()) GTEST_SKIP() << "no reduced decode of " << c.file;
    QFile file(Fixture(reduced));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray want = file.readAll();
    EncoderSettings lossy;
    // WebP is in this list because the encoder settings are left at their defaults. With lossless
    // set, as in the test above, the same format keeps all the samples.
    for (const TileFormat format : {TileFormat::Bmp, TileFormat::Jpg, TileFormat::Webp}) {
        SourceOptions options;
        options.background = background;
        options.keep = MostKept(format, lossy);
        const auto source = OpenPictureBands(Fixture(c.file), options);
        ASSERT_EQ(source->layout(), PixelLayout::Bgr8);
        // Rows lie without padding, as in the stored file: 37 x 29 pixels are 111 * 29 = 3219
        // bytes.
        std::vector<unsigned char> rows(static_cast<std::size_t>(c.width) * 3 * c.height);
        source->readRows(0, c.height, rows.data(), static_cast<std::size_t>(c.width) * 3);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rows.data()),
                             static_cast<qsizetype>(rows.size())),
                  want)
            << TileFormatExtension(format).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Fidelity, ::testing::ValuesIn(LoadDeepCases()),
                         [](const ::testing::TestParamInfo<DeepCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so rgb8.png becomes rgb8_png. The extension stays in, which
                             // keeps pictures that differ only in format apart.
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Without this, a missing or shortened table would leave the parameterised tests with few or no
// cases and nothing would fail.
TEST(Fidelity, TheTableIsMade) {
    EXPECT_GE(LoadDeepCases().size(), 8u);
}

// A background that is not opaque pads an opaque picture's PNG tiles with transparent pixels:
// the tiles get an alpha channel, opaque over the picture.
TEST(Fidelity, ABackgroundThatIsNotOpaquePadsWithAlpha) {
    const struct {
        const char* file;
        PixelLayout layout;
        int depth;
    } rows[] = {{"rgb8.png", PixelLayout::Bgra8, 8}, {"rgb16.png", PixelLayout::Rgba16, 16}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        QTemporaryDir dir;
        SourceOptions options;
        options.background = kBackground;
        options.keep = MostKept(TileFormat::Png, {});
        const QString picture = Fixture(row.file);
        const auto source = OpenPictureBands(picture, options);
        ASSERT_EQ(source->layout(), row.layout);
        CutSettings settings;
        settings.outDir = dir.path();
        settings.format = TileFormat::Png;
        settings.nameTemplate = QStringLiteral("{col}-{row}.png");
        settings.background = kBackground;
        const CutPlan plan = MakePlan(37, 29, {16, 16}, EdgeMode::Pad);
        CutTiles(*source, plan, settings);
        const QImage corner(QDir(dir.path()).filePath(QStringLiteral("2-1.png")));
        ASSERT_TRUE(corner.hasAlphaChannel());
        const int scale = row.depth == 16 ? 257 : 1;
        const int full = (1 << row.depth) - 1;
        EXPECT_EQ(PixelOf(corner, 15, 15, row.depth),
                  (std::array<int, 4>{0x11 * scale, 0x22 * scale, 0x33 * scale, 0x44 * scale}));
        EXPECT_EQ(PixelOf(corner, 4, 12, row.depth)[3], full);  // picture pixel (36, 28)

        const QString manifest = QDir(dir.path()).filePath(QStringLiteral("cut.json"));
        WriteManifest(manifest, PlannedManifest(picture, plan, settings));
        const TileSet tiles = TilesFromManifests({manifest});
        EXPECT_EQ(qAlpha(tiles.background), 0x44);
        SourceOptions verifying;
        verifying.background = tiles.background;
        verifying.keep = KeptByTiles(tiles);
        EXPECT_NO_THROW(VerifyTiles(tiles, *OpenPictureBands(picture, verifying), 0));
    }
}

// A fully transparent pixel is blank whatever colour it stores, with any background; an
// opaque one only when it is the background.
TEST(Fidelity, TransparentPixelsAreBlankWhateverTheirColour) {
    QTemporaryDir dir;
    QImage image(32, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            image.setPixel(x, y, x < 16 ? qRgba(x * 16, y * 16, 200, 0) : qRgba(200, 10, 10, 255));
        }
    }
    const QString picture = dir.filePath(QStringLiteral("clear.png"));
    ASSERT_TRUE(image.save(picture));
    // A BMP tile holds no alpha: only PNG tiles are cut over a clear background.
    const std::pair<TileFormat, QRgb> cases[] = {
        {TileFormat::Png, 0xFF000000}, {TileFormat::Png, 0xFFFFFFFF}, {TileFormat::Png, 0x00FFFFFF},
        {TileFormat::Bmp, 0xFF000000}, {TileFormat::Bmp, 0xFFFFFFFF},
    };
    for (const auto& [format, background] : cases) {
        SCOPED_TRACE(testing::Message() << TileFormatExtension(format).toStdString() << " over "
                                        << std::hex << background);
        SourceOptions options;
        options.background = background;
        options.keep = MostKept(format, {});
        const auto source = OpenPictureBands(picture, options);
        const QString out =
            dir.filePath(QStringLiteral("out%1-%2").arg(int(format)).arg(background));
        ASSERT_TRUE(QDir().mkpath(out));
        CutSettings settings;
        settings.outDir = out;
        settings.format = format;
        settings.nameTemplate = QStringLiteral("{col}-{row}.") + TileFormatExtension(format);
        settings.background = background;
        settings.skipBlank = 0;
        const CutResult result =
            CutTiles(*source, MakePlan(32, 16, {16, 16}, EdgeMode::Pad), settings);
        ASSERT_EQ(result.records.size(), 2u);
        EXPECT_TRUE(result.records[0].blank);
        EXPECT_FALSE(result.records[1].blank);
        EXPECT_EQ(result.written, 1);
    }
}

}  // namespace
}  // namespace parketon::engine

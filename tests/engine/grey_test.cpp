// Grey pictures read as grey: the samples an independent decoder gives, reduced as the colour
// sources reduce theirs; their colour twin where grey is not taken; a third of the band; the
// blank test as the colour twin's.

#include "engine/pixels/blank.h"
#include "engine/sources/memorybudget.h"
#include "engine/sources/pictureheader.h"
#include "engine/sources/picturesource.h"

#include <QFile>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace parketon::engine {
namespace {

const QString kFixtures = QStringLiteral(FIXTURES_DIR);

QString Fixture(const std::string& name) {
    return kFixtures + u'/' + QString::fromStdString(name);
}

struct GreyCase {
    std::string file;
    int depth = 8;
    bool alpha = false;
    bool premultiplied = false;  // the samples as stored, grey times alpha
    int width = 0;
    int height = 0;
    std::string samples;  // grey and alpha a pixel, 16-bit little-endian, at the picture's depth
};

void PrintTo(const GreyCase& c, std::ostream* out) {
    *out << c.file;
}

std::vector<GreyCase> LoadGreyCases() {
    std::vector<GreyCase> cases;
    std::ifstream list(Fixture("grey.tsv").toStdString());
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        GreyCase c;
        int alpha = 0;
        fields >> c.file >> c.depth >> alpha >> c.width >> c.height >> c.samples;
        c.alpha = alpha != 0;
        c.premultiplied = alpha == 2;
        cases.push_back(c);
    }
    return cases;
}

std::vector<std::array<int, 2>> ReadSamples(const GreyCase& c) {
    QFile file(Fixture(c.samples));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    std::vector<std::array<int, 2>> pixels(static_cast<std::size_t>(data.size()) / 4);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    for (std::size_t p = 0; p < pixels.size(); ++p) {
        for (int s = 0; s < 2; ++s)
            pixels[p][s] = bytes[4 * p + 2 * s] | bytes[4 * p + 2 * s + 1] << 8;
    }
    return pixels;
}

// Every row of the source, band by band (7 rows, the last band read twice over the one before,
// as overlapping tiles read), packed.
std::vector<unsigned char> AllRows(BandSource& source) {
    const auto rowBytes = static_cast<std::size_t>(source.width()) * BytesPerPixel(source.layout());
    std::vector<unsigned char> rows(rowBytes * static_cast<std::size_t>(source.height()));
    for (int top = 0; top < source.height(); top += 7) {
        const int count = std::min(7, source.height() - top);
        source.readRows(top, count, rows.data() + rowBytes * static_cast<std::size_t>(top),
                        rowBytes);
    }
    if (source.height() > 10) {
        source.readRows(3, 8, rows.data() + rowBytes * 3, rowBytes);
    }
    return rows;
}

int SampleAt(const unsigned char* pixel, int channel, bool wide) {
    if (!wide) return pixel[channel];
    std::uint16_t v;
    std::memcpy(&v, pixel + 2 * channel, 2);
    return v;
}

// The rounding of a 16-bit sample to 8 bits and the lay of a sample over the background,
// worked out here from their definitions rather than taken from the sources.
int Rounded(int v) {
    return static_cast<int>(std::lround(v * 255.0 / 65535.0));
}
int Over(std::int64_t v, std::int64_t a, std::int64_t background, std::int64_t full) {
    return static_cast<int>((v * a + background * (full - a) + full / 2) / full);
}
// Premultiplied: the sample carries its alpha already; kept apart from it, it is undone as
// Pillow undoes it (rounded down, clipped, a clear pixel's sample left).
int OverPremultiplied(int v, int a, int background, int full) {
    return std::min(full, v + (background * (full - a) + full / 2) / full);
}
int Unpremultiplied(int v, int a, int full) {
    return a == 0 || a == full ? v : std::min(full, v * full / a);
}

class GreyDecode : public ::testing::TestWithParam<GreyCase> {};

// With grey taken, the rows are the grey samples of an independent decode (Pillow, libvips):
// exactly where the output keeps their depth and alpha, rounded to 8 bits and laid over the
// background otherwise. Without it, or with a background that is not grey, the same picture
// is its colour twin, whose rows are the grey ones widened.
TEST_P(GreyDecode, IsTheIndependentDecodeInAGreyLayout) {
    const GreyCase& c = GetParam();
    const std::vector<std::array<int, 2>> expected = ReadSamples(c);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.width) * c.height);
    constexpr int kLevel = 0x60;
    for (const PixelLayout keep : {PixelLayout::Rgba16, PixelLayout::Bgra8, PixelLayout::Bgr8}) {
        SCOPED_TRACE(static_cast<int>(keep));
        SourceOptions options;
        options.background = qRgb(kLevel, kLevel, kLevel);
        options.keep = keep;
        options.keepGrey = true;
        const auto source = OpenPictureBands(Fixture(c.file), options);
        const bool wide = c.depth == 16 && IsWide(keep);
        const bool alpha = c.alpha && HasAlpha(keep);
        const PixelLayout layout = source->layout();
        ASSERT_EQ(layout, LayoutOf(true, alpha, wide));
        const std::vector<unsigned char> rows = AllRows(*source);
        const int full = (1 << c.depth) - 1;
        const int background = kLevel * (c.depth == 16 ? 257 : 1);
        const std::size_t bpp = BytesPerPixel(layout);
        for (std::size_t p = 0; p < expected.size(); ++p) {
            int v = expected[p][0];
            int a = expected[p][1];
            if (c.premultiplied) {
                v = alpha ? Unpremultiplied(v, a, full) : OverPremultiplied(v, a, background, full);
            } else if (!alpha) {
                v = Over(v, a, background, full);
            }
            if (c.depth == 16 && !wide) {
                v = Rounded(v);
                a = Rounded(a);
            }
            const unsigned char* got = rows.data() + bpp * p;
            ASSERT_EQ(SampleAt(got, 0, wide), v) << "pixel " << p;
            if (alpha) {
                ASSERT_EQ(SampleAt(got, 1, wide), a) << "pixel " << p;
            }
        }

        // The colour twin: grey not taken, or taken with a background that is not grey.
        for (const QRgb colourBackground : {options.background, qRgb(kLevel, kLevel, kLevel + 1)}) {
            SourceOptions colour = options;
            colour.keepGrey = colourBackground != options.background;
            colour.background = colourBackground;
            const auto twin = OpenPictureBands(Fixture(c.file), colour);
            ASSERT_EQ(twin->layout(), Widened(layout));
            if (colourBackground != options.background && !alpha && c.alpha) continue;
            const std::vector<unsigned char> twinRows = AllRows(*twin);
            std::vector<unsigned char> widened(twinRows.size());
            WidenGrey(rows.data(), c.width * c.height, layout, widened.data());
            EXPECT_EQ(widened, twinRows);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GreyDecode, ::testing::ValuesIn(LoadGreyCases()),
                         [](const ::testing::TestParamInfo<GreyCase>& info) {
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(GreyDecode, TheTableIsMade) {
    // PNG of every depth and with alpha, TIFF, JPEG, and pictures decoded whole.
    EXPECT_GE(LoadGreyCases().size(), 15u);
}

// A grey band is a third of its colour twin's, in the source's rows and in what the memory
// budget counts for the band read and the band cut.
TEST(GreyDecode, ABandTakesAThirdOfItsColourTwinsMemory) {
    for (const char* file : {"grey8.png", "grey16.png", "grey.tif", "grey16.tif", "grey.jpg"}) {
        SCOPED_TRACE(file);
        SourceOptions options;
        options.keep = PixelLayout::Rgba16;
        options.bandRows = 16;
        SourceOptions colour = options;
        options.keepGrey = true;
        const auto grey = OpenPictureBands(Fixture(file), options);
        const auto twin = OpenPictureBands(Fixture(file), colour);
        const auto band = [](const BandSource& source) {
            return static_cast<std::uint64_t>(source.width()) * 16 * BytesPerPixel(source.layout());
        };
        EXPECT_EQ(3 * band(*grey), band(*twin));

        // The budget counts two bands of the grey layout, and the decoder's own buffers.
        const PictureHeader header = ProbeHeader(Fixture(file));
        const std::optional<MemoryNeed> need = PictureMemory(Fixture(file), options);
        ASSERT_TRUE(need.has_value());
        EXPECT_FALSE(need->whole);
        EXPECT_EQ(need->bytes, 2 * band(*grey) + header.decoderBandBytes);
        // The colour twin is counted at the most a colour band can take, alpha included.
        const std::optional<MemoryNeed> colourNeed = PictureMemory(Fixture(file), colour);
        ASSERT_TRUE(colourNeed.has_value());
        EXPECT_GE(colourNeed->bytes - header.decoderBandBytes, 3 * 2 * band(*grey));
    }
}

// The blank test of a grey pixel is that of the same pixel widened to colour, whatever the
// background (grey or not, with alpha or not) and the tolerance: tiles of a grey picture are
// left out exactly where its colour twin's would be.
TEST(GreyBlank, AsTheColourTwins) {
    std::mt19937 random(5);
    const QRgb backgrounds[] = {qRgb(100, 100, 100), qRgb(100, 101, 99), qRgba(7, 7, 7, 128),
                                qRgba(0, 0, 0, 0), qRgb(255, 255, 255)};
    int blankRows = 0, busyRows = 0;
    for (const PixelLayout layout :
         {PixelLayout::Grey8, PixelLayout::GreyA8, PixelLayout::Grey16, PixelLayout::GreyA16}) {
        const bool wide = IsWide(layout);
        const std::size_t bpp = BytesPerPixel(layout);
        for (const QRgb background : backgrounds) {
            for (const int tolerance : {0, 1, 3}) {
                for (int trial = 0; trial < 200; ++trial) {
                    // A row near the background: most samples within a few levels of one of
                    // its channels, some transparent.
                    constexpr int kWidth = 9;
                    std::vector<std::uint8_t> row(bpp * kWidth);
                    const int centre = qGreen(background);
                    for (int x = 0; x < kWidth; ++x) {
                        const int spread = trial % 4 == 0 ? 0 : 4;
                        const int level =
                            std::clamp(centre + int(random() % (2 * spread + 1)) - spread, 0, 255);
                        const int alphaLevel = random() % 5 == 0 ? 0 : qAlpha(background);
                        const int samples[2] = {wide ? level * 257 + int(random() % 300) : level,
                                                wide ? alphaLevel * 257 : alphaLevel};
                        for (int s = 0; s < Channels(layout); ++s) {
                            if (wide) {
                                const auto v =
                                    static_cast<std::uint16_t>(std::min(samples[s], 65535));
                                std::memcpy(row.data() + bpp * x + 2 * s, &v, 2);
                            } else {
                                row[bpp * x + s] = static_cast<std::uint8_t>(samples[s]);
                            }
                        }
                    }
                    const PixelLayout colour = Widened(layout);
                    std::vector<std::uint8_t> widened(BytesPerPixel(colour) * kWidth);
                    WidenGrey(row.data(), kWidth, layout, widened.data());
                    const int grey =
                        FirstNotBlank(row.data(), kWidth, layout, background, tolerance);
                    ASSERT_EQ(grey,
                              FirstNotBlank(widened.data(), kWidth, colour, background, tolerance))
                        << "layout " << int(layout) << ", trial " << trial;
                    // Three rows of it, the middle one stored first (a negative stride).
                    std::vector<std::uint8_t> rows;
                    for (int k = 0; k < 3; ++k) rows.insert(rows.end(), row.begin(), row.end());
                    const bool blank = RowsBlank(rows.data() + 2 * row.size(),
                                                 -static_cast<std::ptrdiff_t>(row.size()), kWidth,
                                                 3, layout, background, tolerance);
                    ASSERT_EQ(blank, grey < 0) << "layout " << int(layout) << ", trial " << trial;
                    (blank ? blankRows : busyRows) += 1;
                }
            }
        }
    }
    // Both answers came up often enough to mean something.
    EXPECT_GT(blankRows, 200);
    EXPECT_GT(busyRows, 200);
}

TEST(GreyBlank, ExactSamples) {
    const std::uint8_t grey8[] = {100, 100, 101};
    EXPECT_EQ(FirstNotBlank(grey8, 3, PixelLayout::Grey8, qRgb(100, 100, 100), 0), 2);
    EXPECT_EQ(FirstNotBlank(grey8, 3, PixelLayout::Grey8, qRgb(100, 100, 100), 1), -1);
    // Held against each channel: 100 is two levels off the blue of this background.
    EXPECT_EQ(FirstNotBlank(grey8, 2, PixelLayout::Grey8, qRgb(100, 100, 102), 1), 0);
    // A clear pixel is blank whatever its grey; an opaque one on a clear background is not.
    const std::uint8_t greyA8[] = {3, 0, 0, 255};
    EXPECT_EQ(FirstNotBlank(greyA8, 2, PixelLayout::GreyA8, qRgba(0, 0, 0, 0), 0), 1);
    const std::uint16_t grey16[] = {100 * 257, 100 * 257 + 257};
    std::uint8_t bytes[4];
    std::memcpy(bytes, grey16, 4);
    EXPECT_EQ(FirstNotBlank(bytes, 2, PixelLayout::Grey16, qRgb(100, 100, 100), 0), 1);
    EXPECT_EQ(FirstNotBlank(bytes, 2, PixelLayout::Grey16, qRgb(100, 100, 100), 1), -1);
}

// A colour as a grey pixel: its own grey when it is one; the luma Pillow's convert("L") gives
// otherwise (its values for these colours, as Pillow 9 prints them).
TEST(GreyBlank, BackgroundPixelOfAGreyLayout) {
    EXPECT_EQ(BackgroundPixel(PixelLayout::GreyA8, qRgba(9, 9, 9, 200))[0], 9);
    EXPECT_EQ(BackgroundPixel(PixelLayout::GreyA8, qRgba(9, 9, 9, 200))[1], 200);
    const std::array<std::uint8_t, 8> wide =
        BackgroundPixel(PixelLayout::GreyA16, qRgba(9, 9, 9, 200));
    std::uint16_t samples[2];
    std::memcpy(samples, wide.data(), 4);
    EXPECT_EQ(samples[0], 9 * 257);
    EXPECT_EQ(samples[1], 200 * 257);
    const struct {
        QRgb colour;
        int luma;
    } pillow[] = {{qRgb(255, 0, 0), 76},
                  {qRgb(0, 255, 0), 150},
                  {qRgb(0, 0, 255), 29},
                  {qRgb(32, 144, 240), 121},
                  {qRgb(255, 128, 0), 151}};
    for (const auto& row : pillow) EXPECT_EQ(GreyLevel(row.colour), row.luma) << row.luma;
}

}  // namespace
}  // namespace parketon::engine

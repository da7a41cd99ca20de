#include "engine/crew/gridcut.h"
#include "engine/crew/pyramidbuilder.h"
#include "engine/plan/cutplan.h"
#include "engine/sources/alignedbands.h"
#include "engine/sources/jpegbands.h"
#include "engine/sources/memorybudget.h"
#include "engine/sources/pictureheader.h"
#include "engine/sources/picturesource.h"
#include "engine/sources/pngbands.h"
#include "engine/sources/sourcesupport.h"
#include "engine/sources/tiffbands.h"
#include "tests/support/childprocess.h"

#include "tests/engine/sourcefixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace parketon::engine {
namespace {

using namespace sourcetest;

std::unique_ptr<BandSource> Open(const QString& path, QRgb background,
                                 std::int64_t* pieces = nullptr) {
    if (path.endsWith(u".png")) return OpenPngBands(path, background);
    if (path.endsWith(u".jpg")) return OpenJpegBands(path);
    return OpenTiffBands(path, background, pieces);
}

// Everything written to standard error while `run` runs (the libraries must stay silent).
std::string StderrOf(const std::function<void()>& run) {
    std::fflush(stderr);
    const int saved = ::dup(2);
    char name[] = "/tmp/parketon-stderr-XXXXXX";
    const int fd = ::mkstemp(name);
    ::dup2(fd, 2);
    try {
        run();
    } catch (...) {
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        ::close(fd);
        ::unlink(name);
        throw;
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(name);
    return text.str();
}

struct Case {
    std::string file;
    QRgb background;
    int width;
    int height;
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.file;
}

// The pictures of a list the fixture script wrote: cases.tsv (read band by band) or whole.tsv
// (decoded whole).
std::vector<Case> LoadCases(const char* listName = "cases.tsv") {
    std::vector<Case> cases;
    std::ifstream list(Fixture(listName).toStdString());
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        Case c;
        std::string bg;
        fields >> c.file >> bg >> c.width >> c.height >> c.expected;
        c.background = 0xFF000000u | static_cast<QRgb>(std::stoul(bg, nullptr, 16));
        cases.push_back(c);
    }
    return cases;
}

TEST(Fixtures, AreMade) {
    // Each format's table is read from the generated list; an empty list would pass them all.
    int png = 0, jpeg = 0, tiff = 0;
    for (const Case& c : LoadCases()) {
        png += c.file.ends_with(".png");
        jpeg += c.file.ends_with(".jpg");
        tiff += c.file.ends_with(".tif");
    }
    EXPECT_GT(png, 0);
    EXPECT_GT(jpeg, 0);
    EXPECT_GT(tiff, 0);
}

// The orders in which a cutter asks for bands: in order, overlapping, a share that starts
// lower down and then goes back to the top.
struct Order {
    const char* name;
    std::vector<std::pair<int, int>> (*bands)(int height);
};

std::vector<std::pair<int, int>> InOrder(int height) {
    std::vector<std::pair<int, int>> bands;
    for (int top = 0; top < height; top += 7) bands.push_back({top, std::min(7, height - top)});
    return bands;
}
std::vector<std::pair<int, int>> Overlapping(int height) {
    std::vector<std::pair<int, int>> bands;
    for (int top = 0; top < height; top += 6) bands.push_back({top, std::min(9, height - top)});
    return bands;
}
std::vector<std::pair<int, int>> ShareThenTop(int height) {
    return {{13, height - 13}, {2, 5}, {2, 3}, {20, 4}};
}

const Order kOrders[] = {
    {"in order", InOrder}, {"overlapping", Overlapping}, {"share, then back", ShareThenTop}};

// A test's name for a fixture: its file name, letters and digits kept, the rest "_".
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.file;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

class Decode : public ::testing::TestWithParam<Case> {};

TEST_P(Decode, EqualsAnIndependentDecode) {
    const Case& c = GetParam();
    const std::vector<unsigned char> expected = ReadAll(Fixture(c.expected));
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.width) * c.height * 3);
    const std::size_t rowBytes = static_cast<std::size_t>(c.width) * 3;
    const std::size_t stride = rowBytes + 5;  // the band's rows need not be packed
    for (const Order& order : kOrders) {
        std::string noise = StderrOf([&] {
            const auto source = Open(Fixture(c.file), c.background);
            ASSERT_EQ(source->width(), c.width);
            ASSERT_EQ(source->height(), c.height);
            for (const auto& [top, count] : order.bands(c.height)) {
                std::vector<unsigned char> band(stride * count, 0xCD);
                source->readRows(top, count, band.data(), stride);
                for (int k = 0; k < count; ++k) {
                    const unsigned char* got = band.data() + stride * k;
                    const unsigned char* want = expected.data() + rowBytes * (top + k);
                    for (std::size_t b = 0; b < rowBytes; ++b) {
                        ASSERT_EQ(int(got[b]), int(want[b]))
                            << order.name << ": row " << top + k << ", pixel " << b / 3 << ", byte "
                            << b % 3 << " (B, G, R)";
                    }
                }
            }
        });
        EXPECT_EQ(noise, "") << order.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Decode, ::testing::ValuesIn(LoadCases()), CaseName);

// Pictures decoded whole (interlaced PNG, WebP) read as 8-bit BGR are reduced as the streamed
// ones are: alpha laid over the background, 16-bit samples rounded.
class DecodedWhole : public ::testing::TestWithParam<Case> {};

TEST_P(DecodedWhole, IsReducedAsTheStreamedPictures) {
    const Case& c = GetParam();
    const std::vector<unsigned char> expected = ReadAll(Fixture(c.expected));
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.width) * c.height * 3);
    const std::size_t rowBytes = static_cast<std::size_t>(c.width) * 3;
    for (const Order& order : kOrders) {
        SCOPED_TRACE(order.name);
        SourceOptions options;
        options.background = c.background;
        const auto source = OpenPictureBands(Fixture(c.file), options);
        ASSERT_EQ(source->layout(), PixelLayout::Bgr8);
        for (const auto& [top, count] : order.bands(c.height)) {
            std::vector<unsigned char> band(rowBytes * count);
            source->readRows(top, count, band.data(), rowBytes);
            ASSERT_EQ(band,
                      std::vector<unsigned char>(
                          expected.begin() + static_cast<std::ptrdiff_t>(rowBytes * top),
                          expected.begin() + static_cast<std::ptrdiff_t>(rowBytes * (top + count))))
                << "rows " << top << " to " << top + count - 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecodedWhole, ::testing::ValuesIn(LoadCases("whole.tsv")),
                         CaseName);

TEST(Fixtures, ListPicturesDecodedWhole) {
    EXPECT_GE(LoadCases("whole.tsv").size(), 4u);
}

TEST(Header, SizesAndStreamability) {
    struct Row {
        const char* file;
        PictureFormat format;
        int width, height;
        bool streamable;
        int pixelBytes;
        std::uint64_t decoderWholeBytes = 0;
    };
    const Row rows[] = {
        {"rgb8.png", PictureFormat::Png, 37, 29, true, 4},
        {"rgba16.png", PictureFormat::Png, 37, 29, true, 8},
        {"interlaced.png", PictureFormat::Png, 37, 29, false, 4},
        {"ycc420.jpg", PictureFormat::Jpeg, 37, 29, true, 4},
        // 4:2:0 coefficients, 2 bytes each, 64 to a block: 5 x 4 blocks of Y, 3 x 2 of Cb
        // and Cr.
        {"progressive.jpg", PictureFormat::Jpeg, 37, 29, false, 4, (5 * 4 + 2 * 3 * 2) * 128},
        {"rgb-tiles.tif", PictureFormat::Tiff, 37, 29, true, 4},
        {"rgb-bigtiff.tif", PictureFormat::Tiff, 37, 29, true, 4},
        {"rgb16.tif", PictureFormat::Tiff, 37, 29, true, 8},
        {"float.tif", PictureFormat::Tiff, 37, 29, false, 16},  // Qt holds 4 floats a pixel
        {"cmyk.tif", PictureFormat::Tiff, 37, 29, true, 4},
        {"big.png", PictureFormat::Png, 4000, 3000, true, 4},
    };
    for (const Row& row : rows) {
        const PictureHeader h = ProbeHeader(Fixture(row.file));
        EXPECT_EQ(h.format, row.format) << row.file;
        EXPECT_EQ(h.width, row.width) << row.file;
        EXPECT_EQ(h.height, row.height) << row.file;
        EXPECT_EQ(h.streamable, row.streamable) << row.file;
        EXPECT_EQ(h.decodedPixelBytes, row.pixelBytes) << row.file;
        EXPECT_EQ(h.decoderWholeBytes, row.decoderWholeBytes) << row.file;
    }
}

TEST(Header, WebpAndBmpFromTheirHeaders) {
    QTemporaryDir dir;
    const QString webp = dir.filePath(QStringLiteral("p.webp"));
    const QString bmp = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_EQ(
        std::system(("vips copy " + Fixture("rgb8.png").toStdString() + " " + webp.toStdString() +
                     " && vips copy " + Fixture("rgb8.png").toStdString() + " " + bmp.toStdString())
                        .c_str()),
        0);
    for (const auto& [path, format] :
         {std::pair{webp, PictureFormat::WebP}, std::pair{bmp, PictureFormat::Bmp}}) {
        const PictureHeader h = ProbeHeader(path);
        EXPECT_EQ(h.format, format);
        EXPECT_EQ(h.width, 37);
        EXPECT_EQ(h.height, 29);
    }
    const QString text = dir.filePath(QStringLiteral("p.txt"));
    WriteAll(text, {'h', 'i'});
    EXPECT_EQ(ProbeHeader(text).format, PictureFormat::Unknown);
    EXPECT_THROW(ProbeHeader(dir.filePath(QStringLiteral("missing.png"))), EFOpenError);
}

TEST(NotStreamable, IsReportedWhenOpened) {
    for (const char* file : {"interlaced.png", "progressive.jpg", "float.tif"}) {
        try {
            Open(Fixture(file), 0xFFFFFFFF);
            ADD_FAILURE() << file << " opened";
        } catch (const ENotStreamable& e) {
            EXPECT_TRUE(e.message().contains(QFileInfo(Fixture(file)).absoluteFilePath()))
                << e.message().toStdString();
        }
    }
}

// Damaged files: each ends in one line naming the file, from the open or from the band that
// reaches the damage, and nothing from the libraries on standard error.
TEST(Damaged, FailWithOneLineNamingTheFile) {
    struct Row {
        const char* file;
        const char* damage;
        std::function<void(std::vector<unsigned char>&)> apply;
        const char* reason;  // part of the message, or empty for the library's words
    };
    const auto cut = [](double share) {
        return [share](std::vector<unsigned char>& d) {
            d.resize(static_cast<std::size_t>(static_cast<double>(d.size()) * share));
        };
    };
    const auto scribble = [](double from) {
        return [from](std::vector<unsigned char>& d) {
            for (std::size_t k = static_cast<std::size_t>(static_cast<double>(d.size()) * from);
                 k < d.size() - 2; k += 3) {
                d[k] ^= 0x5A;
            }
        };
    };
    const auto scribble_range = [](double from, double to) {
        return [from, to](std::vector<unsigned char>& d) {
            const auto end = static_cast<std::size_t>(static_cast<double>(d.size()) * to);
            for (auto k = static_cast<std::size_t>(static_cast<double>(d.size()) * from); k < end;
                 k += 3) {
                d[k] ^= 0x5A;
            }
        };
    };
    // A PNG whose header claims a width no row size can be counted in, its CRC made right.
    const auto huge_width = [](std::vector<unsigned char>& d) {
        for (int k = 0; k < 4; ++k) d[16 + k] = k == 0 ? 0x7F : 0xFF;
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::size_t k = 12; k < 29; ++k) {
            crc ^= d[k];
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        crc = ~crc;
        for (int k = 0; k < 4; ++k) d[29 + k] = static_cast<unsigned char>(crc >> (24 - 8 * k));
    };
    const Row rows[] = {
        {"rgb8.png", "truncated in the pixels", cut(0.6), "the file is truncated"},
        {"rgb16.png", "a width past counting", huge_width, "more than can be read"},
        {"rgb16.png", "truncated after the header", cut(0.1), "the file is truncated"},
        {"rgb8.png", "scribbled pixels", scribble(0.3), ""},
        {"ycc420.jpg", "truncated in the pixels", cut(0.7), "the file is truncated"},
        {"cmyk.jpg", "truncated in the pixels", cut(0.8), "the file is truncated"},
        {"ycc420.jpg", "truncated in the header", cut(0.05), "the file is truncated"},
        {"ycc444.jpg", "scribbled pixels", scribble(0.4), ""},
        {"rgb-lzw.tif", "truncated", cut(0.5), ""},
        {"rgb-tiles.tif", "truncated", cut(0.6), ""},
        {"ifd-first.tif", "truncated in the strips", cut(0.6), "the file is truncated"},
        {"rgb-deflate.tif", "scribbled strips", scribble_range(0.05, 0.5), ""},
        {"rgb-tiles.tif", "scribbled tiles", scribble_range(0.1, 0.5), ""},
        {"rgb-tiles-jpeg.tif", "scribbled tiles", scribble(0.3), ""},
        {"rgb-bigtiff.tif", "truncated in the directory", cut(0.998), ""},
        {"grey.tif", "truncated to its header", cut(0.02), ""},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        std::vector<unsigned char> data = ReadAll(Fixture(row.file));
        row.apply(data);
        const QString path = dir.filePath(QString::fromLatin1(row.file));
        WriteAll(path, data);
        QString message;
        const std::string noise = StderrOf([&] {
            try {
                const auto source = Open(path, 0xFF000000);
                std::vector<unsigned char> band(static_cast<std::size_t>(source->width()) * 3 * 8);
                for (int top = 0; top < source->height(); top += 8) {
                    source->readRows(top, std::min(8, source->height() - top), band.data(),
                                     static_cast<std::size_t>(source->width()) * 3);
                }
            } catch (const EInvalidGraphic& e) {
                message = e.message();
            }
        });
        const std::string what = std::string(row.file) + ", " + row.damage;
        std::printf("%s: %s\n", what.c_str(), message.toUtf8().constData());
        ASSERT_FALSE(message.isEmpty()) << what << ": read without a failure";
        EXPECT_TRUE(message.startsWith(
            QStringLiteral("Cannot read picture \"%1\": ").arg(QFileInfo(path).absoluteFilePath())))
            << what << ": " << message.toStdString();
        EXPECT_FALSE(message.contains(u'\n')) << what;
        EXPECT_TRUE(message.contains(QString::fromLatin1(row.reason)))
            << what << ": " << message.toStdString();
        EXPECT_EQ(noise, "") << what;
    }
}

TEST(TiledTiff, AShareReadsOnlyItsTiles) {
    // 37 x 29 in 16 x 16 tiles: three tiles across, two down.
    struct Read {
        const char* file;
        int top, count;
        std::int64_t pieces;
    };
    const Read reads[] = {
        {"rgb-tiles.tif", 16, 13, 3},         // the lower row of tiles only
        {"rgb-tiles.tif", 0, 16, 3},          // the upper
        {"rgb-tiles.tif", 10, 10, 6},         // a band across both
        {"rgb-planar-tiles.tif", 16, 13, 9},  // three planes
        {"rgb-strips3.tif", 9, 6, 2},         // strips of 3 rows: strips 3 and 4
        {"rgb-planar.tif", 0, 5, 3},          // one strip of each plane
    };
    for (const Read& row : reads) {
        std::int64_t pieces = 0;
        const auto source = OpenTiffBands(Fixture(row.file), 0xFFFFFFFF, &pieces);
        const auto stride = static_cast<std::size_t>(source->width()) * 3;
        std::vector<unsigned char> band(stride * static_cast<std::size_t>(row.count));
        source->readRows(row.top, row.count, band.data(), stride);
        EXPECT_EQ(pieces, row.pieces) << row.file << " rows " << row.top;
    }
    // Rows top .. top + count - 1 read as a cut reads them, in bands of `band` rows every
    // `step` rows (overlapping when step < band), which do not line up with the tiles; each
    // band is checked against a plain read.
    struct BandedRead {
        const char* file;
        int top, count;
        std::int64_t pieces;
        int band, step;
    };
    const BandedRead bandedReads[] = {
        // Bands of 10 would decode the upper tiles twice and the lower ones twice (12).
        {"rgb-tiles.tif", 0, 29, 6, 10, 10},
        {"rgb-tiles.tif", 4, 25, 6, 7, 5},            // overlapping bands from row 4
        {"rgb-tiles.tif", 18, 11, 3, 4, 4},           // the lower row of tiles only
        {"rgb-planar-tiles.tif", 0, 29, 18, 10, 10},  // three planes
        {"rgb-strips3.tif", 1, 28, 10, 4, 4},         // each strip of 3 rows once
    };
    for (const BandedRead& row : bandedReads) {
        std::int64_t pieces = 0;
        const auto source = OpenTiffBands(Fixture(row.file), 0xFFFFFFFF, &pieces);
        const auto stride = static_cast<std::size_t>(source->width()) * 3;
        const auto plain = OpenTiffBands(Fixture(row.file), 0xFFFFFFFF);
        AlignedBands aligned(*source);
        const int end = row.top + row.count;
        for (int top = row.top; top < end; top += row.step) {
            const int count = std::min(row.band, end - top);
            std::vector<unsigned char> band(stride * static_cast<std::size_t>(count));
            std::vector<unsigned char> expected(band.size());
            aligned.readRows(top, count, band.data(), stride);
            plain->readRows(top, count, expected.data(), stride);
            EXPECT_TRUE(band == expected) << row.file << " rows " << top << " to " << top + count;
        }
        EXPECT_EQ(pieces, row.pieces)
            << row.file << " in bands of " << row.band << " from row " << row.top;
    }
}

// The flat cut and the pyramid read a tiled TIFF in bands that end on its rows of tiles:
// tiles 10 rows high, or a pyramid share from row 8, decode each 16-row tile once.
TEST(TiledTiff, CutsDecodeEachTileOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::int64_t pieces = 0;
    auto source = OpenTiffBands(Fixture("rgb-tiles.tif"), 0xFFFFFFFF, &pieces);
    CutSettings settings;
    settings.outDir = dir.path();
    const CutResult cut = CutTiles(*source, MakePlan(37, 29, {10, 10}, EdgeMode::Pad), settings);
    EXPECT_EQ(cut.written, 12);
    EXPECT_EQ(pieces, 6);  // not 12, as bands of 10 rows read them

    pieces = 0;
    source = OpenTiffBands(Fixture("rgb-tiles.tif"), 0xFFFFFFFF, &pieces);
    PyramidOptions options;
    options.tileSize = 8;
    options.overlap = 0;
    options.depth = PyramidDepth::One;
    const PyramidPlan plan(37, 29, options);
    PyramidWork work = WholePyramid(plan);
    work.tileRows[0].first = 1;  // tile rows 1 to 3: picture rows 8 to 28
    work.firstSourceRow = 8;
    int tiles = 0;
    BuildPyramid(*source, plan, work, [&](int, int, int, const DeepPixels&) { ++tiles; });
    EXPECT_EQ(tiles, 15);
    EXPECT_EQ(pieces, 6);  // not 9, as 16-row bands from row 8 read them
}

// A share that starts far down the picture: skipped to (JPEG), decoded through (PNG) or
// read from its own tiles (TIFF), then a step back above it, as overlapping tiles ask.
TEST(ShareStart, StartFarDownAndStepBack) {
    const std::size_t stride = 4000 * 3;
    for (const char* file : {"big.png", "big.jpg", "big-tiles.tif"}) {
        const std::vector<unsigned char> expected =
            ReadAll(Fixture(std::string(file) + ".rows1000.bgr"));
        ASSERT_EQ(expected.size(), stride * 32) << file;
        const auto source = Open(Fixture(file), 0xFFFFFFFF);
        std::vector<unsigned char> band(stride * 32);
        source->readRows(1000, 32, band.data(), stride);
        EXPECT_TRUE(band == expected) << file << ": rows 1000 to 1031";
        source->readRows(1010, 22, band.data(), stride);  // inside the last band
        EXPECT_TRUE(
            std::equal(band.begin(), band.begin() + stride * 22, expected.begin() + stride * 10))
            << file << ": rows 1010 to 1031 again";
        source->readRows(996, 20, band.data(), stride);  // above it: starts again
        EXPECT_TRUE(
            std::equal(band.begin() + stride * 4, band.begin() + stride * 20, expected.begin()))
            << file << ": rows 1000 to 1015 after a step back";
    }
}

// The rounding of a 16-bit sample and the compositing rules, at their edges.
TEST(Conversion, RoundingAndCompositing) {
    EXPECT_EQ(Round16To8(0), 0);
    EXPECT_EQ(Round16To8(128), 0);
    EXPECT_EQ(Round16To8(129), 1);
    EXPECT_EQ(Round16To8(65535), 255);
    EXPECT_EQ(Round16To8(0x8080), 0x80);
    const std::uint8_t straight[] = {200, 100, 0, 128};
    const std::uint8_t premultiplied[] = {200, 100, 0, 128};  // 200 over alpha 128: too bright
    unsigned char out[3];
    SampleLayout layout{3, 4, 8, SampleLayout::Alpha::Straight};
    ConvertRow(straight, 1, layout, qRgb(255, 255, 255), out);
    // (200 * 128 + 255 * 127 + 127) / 255 = 227, (100 * 128 + 255 * 127 + 127) / 255 = 177
    EXPECT_EQ(int(out[2]), 227);
    EXPECT_EQ(int(out[1]), 177);
    EXPECT_EQ(int(out[0]), 127);
    layout.alpha = SampleLayout::Alpha::Premultiplied;
    ConvertRow(premultiplied, 1, layout, qRgb(255, 255, 255), out);
    EXPECT_EQ(int(out[2]), 255);  // clipped
    EXPECT_EQ(int(out[1]), 227);
    EXPECT_EQ(int(out[0]), 127);
}

TEST(MemoryBudget, ParsesSizes) {
    struct Row {
        const char* text;
        std::optional<std::uint64_t> bytes;
    };
    const Row rows[] = {
        {"800000000", 800000000},    {"512M", 512ull << 20}, {"512m", 512ull << 20},
        {"2G", 2ull << 30},          {"1.5G", 3ull << 29},   {"0.5K", 512},
        {"64MB", 64ull << 20},       {"1GiB", 1ull << 30},   {"1T", 1ull << 40},
        {" 2G ", 2ull << 30},        {"", std::nullopt},     {"G", std::nullopt},
        {"abc", std::nullopt},       {"1.5", std::nullopt},  // a fraction of a byte
        {"-1G", std::nullopt},       {"0", std::nullopt},    {"0M", std::nullopt},
        {"1.2.3G", std::nullopt},    {".5G", std::nullopt},  {"5.G", std::nullopt},
        {"512B", std::nullopt},      {"2X", std::nullopt},   {"99999999999999999999", std::nullopt},
        {"20000000T", std::nullopt},  // past 2^64 bytes
    };
    for (const Row& row : rows) {
        EXPECT_EQ(MemoryBudget::Parse(QString::fromLatin1(row.text)), row.bytes) << row.text;
    }
}

TEST(MemoryBudget, DefaultIsHalfTheMachine) {
    const std::uint64_t physical = MemoryBudget::PhysicalMemory();
    EXPECT_GT(physical, 0u);
    EXPECT_EQ(MemoryBudget().bytes(), physical / 2);
}

// The peak resident memory of a child process that runs `work`, minus its memory at the start,
// in bytes; the child's failure (an exception) fails the test.
std::int64_t ChildPeakGrowth(const std::function<void()>& work) {
    const std::int64_t growth = parketon::testsupport::PeakGrowthInChild(work);
    EXPECT_GE(growth, 0) << "the child failed";
    return growth;
}

TEST(Streaming, ABigPictureTakesFarLessMemoryThanItsPixels) {
    // 4000 x 3000: 36 MB of BGR, 48 MB decoded whole. Bands of 256 rows are 3 MB.
    constexpr std::int64_t kWhole = 4000ll * 3000 * 3;
    for (const char* file : {"big.png", "big.jpg", "big-tiles.tif"}) {
        const std::int64_t growth = ChildPeakGrowth([&] {
            const auto source = Open(Fixture(file), 0xFFFFFFFF);
            const std::size_t stride = 4000 * 3;
            std::vector<unsigned char> band(stride * 256);
            unsigned long long sum = 0;
            for (int top = 0; top < 3000; top += 256) {
                const int count = std::min(256, 3000 - top);
                source->readRows(top, count, band.data(), stride);
                sum += band[stride * (count - 1) + 3 * 1234];
            }
            if (sum == 0) throw std::runtime_error("no pixels");
        });
        // The band above and the copy the source keeps are 6 MB; the libraries' pages add a
        // few more, how many depends on the machine. A picture decoded whole takes all 36 MB.
        EXPECT_GT(growth, 0) << file;
        EXPECT_LT(growth, kWhole / 2) << file << " grew by " << growth / 1024 << " KB";
        std::printf("%s: peak grew by %lld KB while streaming\n", file,
                    static_cast<long long>(growth / 1024));
    }
}

// A header of a few bytes that claims a huge picture: the budget refuses it before anything
// is decoded, and streaming it fails at its first band without taking the claimed memory.
TEST(Budget, HostileHeadersAreRefusedBeforeAllocation) {
    struct Row {
        const char* file;
        std::int64_t size;
        int side;
        int neededMb;
    };
    const Row rows[] = {
        {"huge.png", 69, 65535, 16384},  // 65535 x 65535 x 4 bytes, rounded up
        {"huge.jpg", -1, 65500, 16367},
    };
    const MemoryBudget budget(std::uint64_t{3} << 30);
    for (const Row& row : rows) {
        const QString path = Fixture(row.file);
        if (row.size >= 0) {
            EXPECT_EQ(QFileInfo(path).size(), row.size) << row.file;
        }
        const std::int64_t growth = ChildPeakGrowth([&] {
            const PictureHeader header = ProbeHeader(path);
            if (header.width != row.side || header.height != row.side) {
                throw std::runtime_error("wrong size");
            }
            try {
                CheckWholeDecode(path, header, budget);
                throw std::runtime_error("not refused");
            } catch (const EMemoryBudget& e) {
                const QString want = QStringLiteral(
                                         "Picture \"%1\" is %2 x %2 and needs %3 MB decoded whole; "
                                         "the memory budget is 3072 MB (--memory)")
                                         .arg(QFileInfo(path).absoluteFilePath())
                                         .arg(row.side)
                                         .arg(row.neededMb);
                if (e.message() != want) throw std::runtime_error(e.message().toStdString());
            }
            // Streamed instead, it ends at the first band, where the data runs out.
            try {
                const auto source = Open(path, 0xFFFFFFFF);
                std::vector<unsigned char> band(static_cast<std::size_t>(row.side) * 3 * 16);
                source->readRows(0, 16, band.data(), static_cast<std::size_t>(row.side) * 3);
                throw std::runtime_error("streamed without a failure");
            } catch (const EInvalidGraphic&) {
            }
        });
        EXPECT_LT(growth, 64ll << 20) << row.file << " grew by " << growth / 1024 << " KB";
    }
    // A picture within the budget passes.
    PictureHeader small;
    small.width = 1000;
    small.height = 1000;
    EXPECT_NO_THROW(CheckWholeDecode(Fixture("rgb8.png"), small, MemoryBudget(4000000)));
    EXPECT_THROW(CheckWholeDecode(Fixture("rgb8.png"), small, MemoryBudget(3999999)),
                 EMemoryBudget);
}

// A strip or tile table shorter than the picture's pieces, and a TIFF cut off anywhere, are
// refused with what is wrong, when the header is read and when the picture is opened.
// A directory the library refuses is read again by our own directory reader, to tell a cut
// file: here its last entry is a single LONG8, which a classic TIFF's 4-byte value field
// cannot hold (found by fuzz_tiffbands: that value was read past the directory's end).
TEST(Damaged, ATiffDirectoryEndingInALong8IsReadWithinItself) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long8.tif"));
    std::vector<unsigned char> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put16 = [&](unsigned v) {
        file.push_back(static_cast<unsigned char>(v));
        file.push_back(static_cast<unsigned char>(v >> 8));
    };
    const auto put32 = [&](unsigned v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    // Width, height, three different BitsPerSample (the library's refusal), photometric, the
    // strip, samples, its byte count, and a private tag's LONG8.
    const struct {
        unsigned tag, type, count, value;
    } entries[] = {{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 3, 0}, {262, 3, 1, 2},
                   {273, 4, 1, 0}, {277, 3, 1, 3}, {279, 4, 1, 3}, {65000, 16, 1, 0}};
    const unsigned bitsAt = 8 + 2 + 12 * std::size(entries) + 4;
    const unsigned dataAt = bitsAt + 6;
    put16(std::size(entries));
    for (const auto& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        put32(e.tag == 258 ? bitsAt : e.tag == 273 ? dataAt : e.value);
    }
    put32(0);
    for (const unsigned bits : {8, 16, 8}) put16(bits);
    file.insert(file.end(), {1, 2, 3});
    WriteAll(path, file);
    try {
        ProbeHeader(path);
        FAIL() << "read";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot read picture \"%1\": Cannot handle different "
                                              "values per sample for \"BitsPerSample\"")
                                   .arg(path));
    }
}

TEST(Damaged, TiffTablesThatDoNotCoverThePictureAndCutFiles) {
    QTemporaryDir dir;
    const auto cut = [&](const char* file, double share) {
        std::vector<unsigned char> data = ReadAll(Fixture(file));
        data.resize(static_cast<std::size_t>(static_cast<double>(data.size()) * share));
        const QString path =
            dir.filePath(QStringLiteral("%1-%2").arg(share).arg(QString::fromLatin1(file)));
        WriteAll(path, data);
        return path;
    };
    const struct {
        QString path;
        const char* reason;
    } rows[] = {
        {Fixture("strips-short-offsets.tif"),
         "its StripOffsets table lists 1 strips where the picture has 8"},
        {Fixture("strips-short-counts.tif"),
         "its StripByteCounts table lists 3 strips where the picture has 8"},
        {Fixture("tiles-short-offsets.tif"),
         "its TileOffsets table lists 4 tiles where the picture has 16"},
        {Fixture("tiles-short-counts.tif"),
         "its TileByteCounts table lists 15 tiles where the picture has 16"},
        {cut("strips-ok.tif", 0.002), "the file is truncated"},  // inside the header
        {cut("strips-ok.tif", 0.01), "the file is truncated"},   // inside the directory
        {cut("strips-ok.tif", 0.015), "the file is truncated"},  // inside the strip table
        {cut("rgb-lzw.tif", 0.5), "the file is truncated"},
        {cut("grey.tif", 0.02), "the file is truncated"},
        {cut("rgb-tiles.tif", 0.6), "the file is truncated"},
        {cut("rgb-bigtiff.tif", 0.998), "the file is truncated"},
        {cut("float-grey.tif", 0.5), "the file is truncated"},  // decoded whole
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const QString want =
            QStringLiteral("Cannot read picture \"%1\": %2")
                .arg(QFileInfo(row.path).absoluteFilePath(), QString::fromLatin1(row.reason));
        const std::string noise = StderrOf([&] {
            try {
                ProbeHeader(row.path);
                // A directory that reads may still lead to strips past the end.
                const auto source = OpenPictureBands(row.path);
                const auto stride = static_cast<std::size_t>(source->width()) * 3;
                std::vector<unsigned char> rows(stride *
                                                static_cast<std::size_t>(source->height()));
                source->readRows(0, source->height(), rows.data(), stride);
                ADD_FAILURE() << "read without a failure";
            } catch (const EInvalidGraphic& e) {
                EXPECT_EQ(e.message().toStdString(), want.toStdString());
            }
        });
        EXPECT_EQ(noise, "");
    }
    // The same pictures with whole tables read as Pillow reads them (Fixtures/Decode).
    EXPECT_NO_THROW(OpenPictureBands(Fixture("strips-ok.tif")));
    EXPECT_NO_THROW(OpenPictureBands(Fixture("tiles-ok.tif")));
}

// CMYK TIFF is read band by band into tiles without alpha, converted as the CMYK JPEG is (their
// pixels: Decode.EqualsAnIndependentDecode, through the standard CMYK profile).
TEST(Cmyk, TiffGivesTilesWithoutAlpha) {
    SourceOptions options;
    options.keep = PixelLayout::Bgra8;
    for (const char* file : {"cmyk.tif", "cmyk-planar.tif", "cmyk.jpg"}) {
        EXPECT_TRUE(ProbeHeader(Fixture(file)).streamable) << file;
        EXPECT_TRUE(ProbeHeader(Fixture(file)).cmyk) << file;
        EXPECT_EQ(OpenPictureBands(Fixture(file), options)->layout(), PixelLayout::Bgr8) << file;
    }
}

// Reading band by band takes two bands (the one read, the one the crew cuts) and the decoder's
// buffers: a picture whose bands do not fit the budget is refused from its header, with the rows of
// a band, before a byte of pixels is read; every source is checked the same way.
TEST(Budget, BandsThatDoNotFitAreRefusedFromTheHeader) {
    QTemporaryDir dir;
    const QString bmp = dir.filePath(QStringLiteral("wide.bmp"));
    ASSERT_EQ(std::system(("vips crop " + Fixture("big.png").toStdString() + " " +
                           bmp.toStdString() + " 0 0 4000 8")
                              .c_str()),
              0);
    // Two copies of a band at 4 bytes a pixel, and the decoder's buffers.
    constexpr std::uint64_t kBand = std::uint64_t{4000} * 4 * 256 * 2;
    const struct {
        QString path;
        int bandRows;
        std::uint64_t budget;
        std::uint64_t needed;  // bytes
    } rows[] = {
        {bmp, 8, 256 << 10, 4000ull * 4 * 8 * 2 + 12000},  // the file's row
        {Fixture("big.png"), 256, 4 << 20, kBand + 4000 * 8 * 3},
        // libjpeg's rows: 4 groups of 16 rows of Y, of 8 rows of Cb and Cr.
        {Fixture("big.jpg"), 256, 4 << 20, kBand + 4000 * 16 * 4 + 2 * 2000 * 8 * 4},
        // A 256 x 256 RGB tile, and a row of tiles kept at 8 bytes a pixel.
        {Fixture("big-tiles.tif"), 256, 8 << 20, kBand + 256 * 256 * 3 + 256 * 4000 * 8},
        // 4,000,000 x 256 in 1,148 bytes, one strip read a row at a time.
        {Fixture("wide4m.tif"), 256, 256 << 20, 4000000ull * 4 * 256 * 2 + 4000000 * 3},
        {Fixture("wide.tif"), 256, 256 << 20, 20000000ull * 4 * 64 * 2 + 20000000 * 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        SourceOptions options;
        options.budget = MemoryBudget(row.budget);
        options.bandRows = row.bandRows;
        const PictureHeader header = ProbeHeader(row.path);
        ASSERT_TRUE(header.streamable);
        const int rows = std::min(row.bandRows, header.height);
        const QString want =
            QStringLiteral(
                "Picture \"%1\" is %2 x %3 and needs %4 MB read in bands of %5 rows; "
                "the memory budget is %6 MB (--memory)")
                .arg(QFileInfo(row.path).absoluteFilePath())
                .arg(header.width)
                .arg(header.height)
                .arg((row.needed + (1 << 20) - 1) >> 20)
                .arg(rows)
                .arg(row.budget >> 20);
        const std::int64_t growth = ChildPeakGrowth([&] {
            try {
                OpenPictureBands(row.path, options);
                throw std::runtime_error("opened");
            } catch (const EMemoryBudget& e) {
                if (e.message() != want) throw std::runtime_error(e.message().toStdString());
            }
            try {
                PictureMemory(row.path, options);
                throw std::runtime_error("not refused by PictureMemory");
            } catch (const EMemoryBudget& e) {
                if (e.message() != want) throw std::runtime_error(e.message().toStdString());
            }
        });
        EXPECT_LT(growth, 32ll << 20) << growth / 1024 << " KB";
        // Just within the budget, the same picture opens.
        options.budget = MemoryBudget(row.needed);
        if (row.needed < (std::uint64_t{64} << 20)) {
            EXPECT_NO_THROW(OpenPictureBands(row.path, options));
        } else {
            const std::optional<MemoryNeed> need = PictureMemory(row.path, options);
            ASSERT_TRUE(need.has_value());
            EXPECT_FALSE(need->whole);
            EXPECT_EQ(need->bytes, row.needed);
        }
    }
}

// A TIFF wider than the PNG reader reads is refused as the PNG is, whatever the budget.
TEST(Budget, TiffWiderThanCanBeRead) {
    const QString path = Fixture("wider.tif");
    try {
        OpenTiffBands(path, 0xFF000000);
        ADD_FAILURE() << "opened";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.message().toStdString(),
                  QStringLiteral("Cannot read picture \"%1\": a picture 17000000 pixels wide is "
                                 "more than can be read (16777216 at most)")
                      .arg(QFileInfo(path).absoluteFilePath())
                      .toStdString());
    }
}

// A picture decoded whole counts what its decoder holds: a progressive JPEG's coefficients
// beside its pixels, 16 bytes a pixel of floating-point samples; and a band of one row read
// out of it, twice over (the band read and the band cut), at up to 8 bytes a pixel.
TEST(Budget, WholeDecodesCountWhatTheDecoderHolds) {
    const struct {
        const char* file;
        std::uint64_t needed;
    } rows[] = {
        {"progressive.jpg", 37 * 29 * 4 + (5 * 4 + 2 * 3 * 2) * 128 + 37 * 4 * 2},
        {"float.tif", 37 * 29 * 16 + 37 * 8 * 2},
        {"interlaced-rgba8.png", 37 * 29 * 4 + 37 * 4 * 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        SourceOptions options;
        options.budget = MemoryBudget(row.needed);
        const std::optional<MemoryNeed> need = PictureMemory(Fixture(row.file), options);
        ASSERT_TRUE(need.has_value());
        EXPECT_TRUE(need->whole);
        EXPECT_EQ(need->bytes, row.needed);
        EXPECT_NO_THROW(OpenPictureBands(Fixture(row.file), options));
        options.budget = MemoryBudget(row.needed - 1);
        EXPECT_THROW(OpenPictureBands(Fixture(row.file), options), EMemoryBudget);
        EXPECT_THROW(PictureMemory(Fixture(row.file), options), EMemoryBudget);
    }
}

}  // namespace
}  // namespace parketon::engine

// Rows passed over (skipRows, as --resume does for bands whose tiles are there): the rows read
// after a skip are those of another decoder (the fixtures' Pillow and libvips decodes), in
// every source and through the aligned bands the crew reads by; and damage still fails where
// the source checks it.

#include "engine/sources/alignedbands.h"
#include "engine/sources/picturesource.h"
#include "engine/sources/sourcesupport.h"
#include "engine/sources/tiffbands.h"
#include "tests/engine/tiffpieces.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "tests/engine/sourcefixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace parketon::engine {
namespace {

using namespace sourcetest;

struct Step {
    bool skip;
    int top, count;
};

// What a cut asks: skips and reads, in the order of the bands.
const struct Plan {
    const char* name;
    std::vector<Step> steps;
    bool verify = false;  // verifyRest at the end
} kPlans[] = {
    {"a skip of nothing", {{true, 0, 0}, {false, 0, 29}}},
    {"one row", {{true, 0, 1}, {false, 1, 28}}},
    {"into a row of tiles", {{true, 0, 13}, {false, 13, 16}}},
    {"to a row of tiles", {{true, 0, 16}, {false, 16, 13}}},
    {"all but the last row", {{true, 0, 28}, {false, 28, 1}}},
    {"to the very end", {{true, 0, 29}}, true},
    {"between bands", {{false, 0, 5}, {true, 5, 7}, {false, 12, 17}}},
    {"over rows read already", {{false, 0, 10}, {true, 5, 15}, {false, 20, 9}}},
    {"behind the decoder", {{false, 10, 10}, {true, 0, 5}, {false, 5, 24}}},
    {"band after band", {{true, 0, 7}, {true, 7, 7}, {true, 14, 7}, {false, 21, 8}}},
};

TEST(SkipRows, RowsAfterASkipAreThoseOfAnotherDecoder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A BMP of the PNG's pixels, read from its file.
    const QString bmp = dir.filePath(QStringLiteral("rgb8.bmp"));
    ASSERT_EQ(
        std::system(
            ("vips copy " + Fixture("rgb8.png").toStdString() + " " + bmp.toStdString()).c_str()),
        0);
    QRgb pngBackground = 0;
    std::string pngExpected;
    ASSERT_TRUE(FindCase("rgb8.png", pngBackground, pngExpected));
    const struct {
        std::string file;
        QString path;  // when not the fixture itself
        std::string expected;
    } rows[] = {
        {"rgb8.png", {}, {}},
        {"rgba16.png", {}, {}},
        {"palette4.png", {}, {}},
        {"ycc420.jpg", {}, {}},
        {"grey.jpg", {}, {}},
        {"cmyk.jpg", {}, {}},
        {"rgb-strips3.tif", {}, {}},
        {"rgb-deflate.tif", {}, {}},
        {"rgb-tiles.tif", {}, {}},
        {"rgb-planar-tiles.tif", {}, {}},
        {"rgb-bigtiff.tif", {}, {}},       // tiles 32 rows high: more than the picture's half
        {"interlaced-rgba8.png", {}, {}},  // decoded whole
        {"rgb8.bmp", bmp, pngExpected},
    };
    for (const auto& row : rows) {
        QRgb background = pngBackground;
        std::string expectedFile = row.expected;
        if (expectedFile.empty()) {
            ASSERT_TRUE(FindCase(row.file, background, expectedFile)) << row.file;
        }
        const std::vector<unsigned char> expected = ReadAll(Fixture(expectedFile));
        const std::size_t rowBytes = 37 * 3;
        ASSERT_EQ(expected.size(), rowBytes * 29) << row.file;
        for (const Plan& plan : kPlans) {
            SCOPED_TRACE(row.file + ", " + plan.name);
            SourceOptions options;
            options.background = background;
            const auto source =
                OpenPictureBands(row.path.isEmpty() ? Fixture(row.file) : row.path, options);
            ASSERT_EQ(source->layout(), PixelLayout::Bgr8);
            AlignedBands aligned(*source);  // as the crew reads
            for (const Step& step : plan.steps) {
                if (step.skip) {
                    aligned.skipRows(step.top, step.count);
                    continue;
                }
                std::vector<unsigned char> band(rowBytes * static_cast<std::size_t>(step.count));
                aligned.readRows(step.top, step.count, band.data(), rowBytes);
                const auto from =
                    expected.begin() + static_cast<std::ptrdiff_t>(rowBytes * step.top);
                ASSERT_TRUE(std::equal(band.begin(), band.end(), from))
                    << "rows " << step.top << " to " << step.top + step.count - 1;
            }
            if (plan.verify) {
                EXPECT_NO_THROW(aligned.verifyRest());
            }
        }
    }
}

// Far down a large picture: JPEG skips its block rows, PNG decodes without converting, TIFF
// reads only the tiles of the band.
TEST(SkipRows, FarDownALargePicture) {
    const std::size_t stride = 4000 * 3;
    for (const char* file : {"big.png", "big.jpg", "big-tiles.tif"}) {
        const std::vector<unsigned char> expected =
            ReadAll(Fixture(std::string(file) + ".rows1000.bgr"));
        ASSERT_EQ(expected.size(), stride * 32) << file;
        SourceOptions options;
        options.background = 0xFFFFFFFF;
        const auto source = OpenPictureBands(Fixture(file), options);
        AlignedBands aligned(*source);
        for (int top = 0; top < 1000; top += 100) aligned.skipRows(top, 100);
        std::vector<unsigned char> band(stride * 32);
        aligned.readRows(1000, 32, band.data(), stride);
        EXPECT_TRUE(band == expected) << file;
    }
}

// The last byte of the zlib stream's Adler-32 in a PNG's last IDAT changed, and that chunk's
// CRC made right again: only the stream's own checksum tells.
void BreakAdler(std::vector<unsigned char>& d) {
    std::size_t type = 0;
    for (std::size_t k = 8; k + 4 <= d.size(); ++k) {
        if (std::equal(d.begin() + k, d.begin() + k + 4, "IDAT")) type = k;
    }
    const std::size_t length = (std::size_t{d[type - 4]} << 24) | (std::size_t{d[type - 3]} << 16) |
                               (std::size_t{d[type - 2]} << 8) | d[type - 1];
    d[type + 4 + length - 1] ^= 0x01;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t k = type; k < type + 4 + length; ++k) {
        crc ^= d[k];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    for (int k = 0; k < 4; ++k) {
        d[type + 4 + length + static_cast<std::size_t>(k)] =
            static_cast<unsigned char>(crc >> (24 - 8 * k));
    }
}

// Every third byte of one tile's data of rgb-tiles.tif flipped.
std::function<void(std::vector<unsigned char>&)> ScribbleTile(int tile) {
    const auto pieces = testing::TiffPieces(Fixture("rgb-tiles.tif"));
    return [pieces, tile](std::vector<unsigned char>& d) {
        ASSERT_GT(pieces.size(), static_cast<std::size_t>(tile));
        const auto [offset, bytes] = pieces[static_cast<std::size_t>(tile)];
        for (std::uint64_t k = offset; k < offset + bytes; k += 3) d[k] ^= 0x5A;
    };
}

// What the sources check in rows they pass over. PNG decodes them (their CRCs and the zlib
// stream's checksum are checked) and JPEG decodes their entropy-coded data, so damage there
// still fails the cut; TIFF decodes no piece of skipped rows, so damage there is not seen,
// and damage in the rows read still fails.
TEST(SkipRows, DamageFailsWhereTheSourceChecksIt) {
    const auto scribble = [](double from, double to) {
        return [from, to](std::vector<unsigned char>& d) {
            const auto end = static_cast<std::size_t>(static_cast<double>(d.size()) * to);
            for (auto k = static_cast<std::size_t>(static_cast<double>(d.size()) * from); k < end;
                 k += 3) {
                d[k] ^= 0x5A;
            }
        };
    };
    const auto cut = [](double share) {
        return [share](std::vector<unsigned char>& d) {
            d.resize(static_cast<std::size_t>(static_cast<double>(d.size()) * share));
        };
    };
    const struct {
        const char* file;
        const char* damage;
        std::function<void(std::vector<unsigned char>&)> apply;
        int skip;    // rows skipped from the top, then the rest read
        bool fails;  // somewhere in the skip or the read
        const char* reason;
    } rows[] = {
        {"rgb8.png", "scribbled pixels, skipped", scribble(0.3, 0.6), 28, true, ""},
        {"rgb8.png", "truncated, skipped to the end", cut(0.7), 29, true, "the file is truncated"},
        {"rgb8.png", "checksum of the data", BreakAdler, 29, true, ""},
        {"ycc444.jpg", "scribbled pixels, skipped", scribble(0.4, 0.6), 28, true, ""},
        {"ycc420.jpg", "truncated, skipped", cut(0.7), 28, true, "the file is truncated"},
        // 16-row tiles, three across: tile 4 in the rows read, tile 1 in those skipped.
        {"rgb-tiles.tif", "a scribbled tile, read", ScribbleTile(4), 16, true, ""},
        {"rgb-tiles.tif", "a scribbled tile, skipped", ScribbleTile(1), 16, false, ""},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& row : rows) {
        const std::string what = std::string(row.file) + ", " + row.damage;
        SCOPED_TRACE(what);
        std::vector<unsigned char> data = ReadAll(Fixture(row.file));
        row.apply(data);
        const QString path = dir.filePath(QString::fromLatin1(row.file));
        WriteAll(path, data);
        // Read straight through, the damage fails.
        const auto readAll = [&](int skip) {
            const auto source = OpenPictureBands(path);
            const auto stride = static_cast<std::size_t>(source->width()) * 3;
            std::vector<unsigned char> rows(stride * static_cast<std::size_t>(source->height()));
            AlignedBands aligned(*source);
            aligned.skipRows(0, skip);
            if (skip < source->height()) {
                aligned.readRows(skip, source->height() - skip, rows.data(), stride);
            }
            aligned.verifyRest();
        };
        EXPECT_THROW(readAll(0), EInvalidGraphic);
        if (!row.fails) {
            EXPECT_NO_THROW(readAll(row.skip));
            continue;
        }
        try {
            readAll(row.skip);
            ADD_FAILURE() << "read without a failure";
        } catch (const EInvalidGraphic& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot read picture \"%1\": ")
                                                   .arg(QFileInfo(path).absoluteFilePath())))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromLatin1(row.reason)))
                << e.message().toStdString();
        }
    }
}

}  // namespace
}  // namespace parketon::engine

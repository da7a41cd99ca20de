#include "engine/crew/pyramidbuilder.h"

#include "tests/pyramid/vipsreference.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace parketon::engine {
namespace {

using test::TestPicture;

// A tile's pixels copied without gaps between rows, three bytes each in the order blue, green,
// red. In a tile 64 wide, pixel (2, 1) starts at byte (1 * 64 + 2) * 3 = 198.
struct Tile {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;
    const std::uint8_t* pixel(int x, int y) const {
        return bgr.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    }
};
using Tiles = std::map<std::tuple<int, int, int>, Tile>;

// Builds `work`, feeding the picture `band` rows at a time, and keeps every tile.
Tiles Build(const PyramidPlan& plan, const PyramidWork& work, const TestPicture& picture,
            int band = 7) {
    Tiles tiles;
    PyramidBuilder builder(plan, work, [&](int level, int col, int row, const DeepPixels& pixels) {
        Tile tile{pixels.width, pixels.height, {}};
        for (int y = 0; y < pixels.height; ++y) {
            // Rows are stepped by the stride, which may be more than 3 * width; copying row by row
            // drops the gap.
            const std::uint8_t* line = pixels.top + y * pixels.stride;
            tile.bgr.insert(tile.bgr.end(), line, line + 3 * pixels.width);
        }
        const bool fresh = tiles.emplace(std::make_tuple(level, col, row), std::move(tile)).second;
        EXPECT_TRUE(fresh) << "tile made twice: " << level << " " << col << " " << row;
    });
    // The last band is cut to what is left: 129 rows in bands of 7 make 18 full bands and one of
    // 3.
    for (int top = work.firstSourceRow; top < work.endSourceRow; top += band) {
        const int count = std::min(band, work.endSourceRow - top);
        builder.addRows(picture.pixel(0, top), count, 3 * picture.width);
    }
    EXPECT_EQ(builder.nextSourceRow(), work.endSourceRow);
    return tiles;
}

PyramidOptions Options(PyramidLayout layout, int tile, int overlap) {
    PyramidOptions options;
    options.layout = layout;
    options.tileSize = tile;
    options.overlap = overlap;
    options.depth = PyramidDepth::OnePixel;
    options.extension = QStringLiteral("png");
    options.baseName = QStringLiteral("pic");
    return options;
}

struct PixelCase {
    const char* name;
    int width, height;
    PyramidLayout layout;
    int tile, overlap;
};

void PrintTo(const PixelCase& c, std::ostream* out) {
    *out << c.name;
}

class PixelsAgainstVips : public ::testing::TestWithParam<PixelCase> {};

// The bottom level is the picture itself, cut; every level above differs from vips's by at
// most 1 per channel; google's padding is white.
TEST_P(PixelsAgainstVips, BottomExactUpperWithinOne) {
    const PixelCase& c = GetParam();
    const TestPicture picture = test::RandomPicture(c.width, c.height, 11);
    const PyramidPlan plan(c.width, c.height, Options(c.layout, c.tile, c.overlap));
    const Tiles tiles = Build(plan, WholePyramid(plan), picture);
    // Build reports a tile made twice, so an equal count here means that none is missing either.
    ASSERT_EQ(static_cast<std::int64_t>(tiles.size()), plan.tileCount());

    QTemporaryDir dir;
    const QString ppm = dir.filePath(QStringLiteral("in.ppm"));
    test::WritePpm(picture, ppm);
    const auto vips = test::RunDzsave(
        ppm, dir.path(), QStringLiteral("pic"),
        {QStringLiteral("--layout"),
         c.layout == PyramidLayout::Dz ? QStringLiteral("dz") : QStringLiteral("google"),
         QStringLiteral("--suffix"), QStringLiteral(".png"), QStringLiteral("--tile-size"),
         QString::number(c.tile), QStringLiteral("--overlap"), QString::number(c.overlap),
         QStringLiteral("--depth"), QStringLiteral("onepixel")});

    const int bottom = plan.levelCount() - 1;
    int worst = 0;
    for (const auto& [key, tile] : tiles) {
        const auto [level, col, row] = key;
        const QString path = plan.tilePath(level, col, row);
        const auto found = vips.find(path);
        ASSERT_NE(found, vips.end()) << path.toStdString();
        const QImage theirs =
            QImage::fromData(found->second).convertToFormat(QImage::Format_RGB888);
        // Equal sizes must be certain before the loops, which index both pictures by our tile's
        // width and height.
        ASSERT_EQ(theirs.size(), QSize(tile.width, tile.height)) << path.toStdString();
        const LevelRect rect = plan.tileRect(level, col, row);
        for (int y = 0; y < tile.height; ++y) {
            for (int x = 0; x < tile.width; ++x) {
                const std::uint8_t* ours = tile.pixel(x, y);
                // The rect covers the part of the tile that lies on the level. At 257 wide with
                // tiles of 64, google's fifth column holds 257 - 4 * 64 = 1 column of picture, so
                // from x = 1 on it is padding.
                const bool padding = x >= rect.width || y >= rect.height;
                if (level == bottom && !padding) {
                    // The flat cut: the picture's own pixels at the tile's place.
                    const std::uint8_t* source = picture.pixel(rect.x + x, rect.y + y);
                    ASSERT_TRUE(std::equal(ours, ours + 3, source)) << path.toStdString();
                }
                if (padding) {
                    ASSERT_TRUE(ours[0] == 255 && ours[1] == 255 && ours[2] == 255);
                }
                const uchar* rgb = theirs.constScanLine(y) + 3 * x;
                // Ours is B, G, R and Qt's RGB888 is R, G, B, so channel k meets channel 2 - k.
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(ours[k] - rgb[2 - k]));
            }
        }
    }
    EXPECT_LE(worst, 1);
    RecordProperty("largest_difference", worst);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PixelsAgainstVips,
    ::testing::Values(PixelCase{"dz_ragged", 257, 129, PyramidLayout::Dz, 64, 0},
                      PixelCase{"dz_overlap", 131, 97, PyramidLayout::Dz, 32, 3},
                      PixelCase{"google_padded", 257, 129, PyramidLayout::Google, 64, 0},
                      PixelCase{"google_overlap", 200, 75, PyramidLayout::Google, 32, 2},
                      PixelCase{"tall_thin", 3, 300, PyramidLayout::Dz, 16, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// However the rows are fed, the tiles are the same.
TEST(PyramidBuilder, BandHeightDoesNotMatter) {
    const TestPicture picture = test::RandomPicture(150, 111, 3);
    const PyramidPlan plan(150, 111, Options(PyramidLayout::Dz, 20, 2));
    // A single band of 111 rows is the whole picture at once, the yardstick for the others. Bands
    // of 19 end with one of 16 rows, and do not line up with the tiles of 20.
    const Tiles once = Build(plan, WholePyramid(plan), picture, 111);
    for (const int band : {1, 2, 19}) {
        const Tiles fed = Build(plan, WholePyramid(plan), picture, band);
        ASSERT_EQ(fed.size(), once.size());
        for (const auto& [key, tile] : once) EXPECT_EQ(fed.at(key).bgr, tile.bgr);
    }
}

}  // namespace
}  // namespace parketon::engine

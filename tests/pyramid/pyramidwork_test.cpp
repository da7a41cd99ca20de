#include "engine/plan/pyramidwork.h"

#include "core/errors.h"
#include "engine/crew/pyramidbuilder.h"
#include "tests/pyramid/vipsreference.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace parketon::engine {
namespace {

// Filled by position in the list below, so the order of the fields matters; the last two may be
// left out.
struct ShareCase {
    int width, height;
    PyramidLayout layout;
    int tile, overlap;
    PyramidDepth depth;
    // May exceed the number of tile rows: 50 x 40 in tiles of 16 at depth One has 3 rows for 7
    // shares, so at least four shares own no tile.
    int shares;
    bool centre = false;
    PixelLayout pixels = PixelLayout::Bgr8;  // of the picture and the tiles
};

PyramidOptions Options(const ShareCase& c) {
    PyramidOptions options;
    options.layout = c.layout;
    options.tileSize = c.tile;
    options.overlap = c.overlap;
    options.depth = c.depth;
    options.baseName = QStringLiteral("pic");
    options.centre = c.centre;
    return options;
}

using Bytes = std::vector<std::uint8_t>;
using Made = std::map<std::tuple<int, int, int>, Bytes>;

// Runs one piece of work through a PyramidBuilder and returns its tiles as tightly packed pixel
// bytes. A tile delivered twice fails the test here.
Made BuildWork(const PyramidPlan& plan, const PyramidWork& work, const test::TestPicture& picture,
               PixelLayout layout) {
    // Declared before the builder, so that it outlives the callback that writes into it.
    Made made;
    PyramidBuilder builder(
        plan, work,
        [&](int level, int col, int row, const DeepPixels& pixels) {
            Bytes bytes;
            for (int y = 0; y < pixels.height; ++y) {
                // Copied row by row with the stride left out, so bytes between rows cannot make
                // equal tiles look different.
                const std::uint8_t* line = pixels.top + y * pixels.stride;
                bytes.insert(bytes.end(), line, line + BytesPerPixel(pixels.layout) * pixels.width);
            }
            const bool fresh = made.emplace(std::make_tuple(level, col, row), bytes).second;
            EXPECT_TRUE(fresh);
        },
        layout);
    // The end row is exclusive, and a share without source rows adds nothing. The builder is
    // handed just the rows the work names, so a share whose range is too small cannot borrow from
    // its neighbours.
    if (work.firstSourceRow < work.endSourceRow) {
        builder.addRows(picture.pixel(0, work.firstSourceRow),
                        work.endSourceRow - work.firstSourceRow, picture.stride());
    }
    return made;
}

// Names the case in gtest's failure output; it has to stay in the namespace of ShareCase to be
// found.
void PrintTo(const ShareCase& c, std::ostream* out) {
    *out << c.width << "x" << c.height << " layout " << static_cast<int>(c.layout) << " tile "
         << c.tile << " overlap " << c.overlap << " in " << c.shares << (c.centre ? " centred" : "")
         << (c.pixels == PixelLayout::Bgra8 ? " alpha" : "");
}

class Shares : public ::testing::TestWithParam<ShareCase> {};

// The shares together make every tile of one run, each exactly once and with the same pixels,
// and the metadata once; each share reads only rows it was told to.
TEST_P(Shares, TogetherAreOneRun) {
    const ShareCase& c = GetParam();
    const test::TestPicture picture = c.pixels == PixelLayout::Bgra8
                                          ? test::RandomPictureWithAlpha(c.width, c.height, 5)
                                          : test::RandomPicture(c.width, c.height, 5);
    const PyramidPlan plan(c.width, c.height, Options(c));
    // The reference that the joined shares are measured against.
    const Made whole = BuildWork(plan, WholePyramid(plan), picture, c.pixels);
    ASSERT_EQ(static_cast<std::int64_t>(whole.size()), plan.tileCount());

    const PyramidShares split = SharePyramid(plan, c.shares);
    Made together;
    int textFiles = 0;
    for (int share = 0; share < c.shares; ++share) {
        const PyramidWork work = ShareWork(plan, split, share);
        textFiles += work.textFiles ? 1 : 0;
        for (int level = 0; level < plan.levelCount(); ++level) {
            // Half-open: a share with no tile rows at this level has first equal to end.
            const auto [first, end] = work.tileRows[static_cast<std::size_t>(level)];
            for (int row = first; row < end; ++row) {
                // The ranges in the work and TileRowOwner answer the same question in two ways and
                // must agree.
                EXPECT_EQ(TileRowOwner(split, level, row), share);
            }
        }
        for (auto& [key, bytes] : BuildWork(plan, work, picture, c.pixels)) {
            const auto [level, col, row] = key;
            EXPECT_EQ(TileRowOwner(split, level, row), share);
            // The bytes can be moved out because the map belongs to this loop alone.
            const bool fresh = together.emplace(key, std::move(bytes)).second;
            EXPECT_TRUE(fresh) << "written twice: " << level << " " << col << " " << row;
        }
    }
    EXPECT_EQ(textFiles, 1);
    // With equal sizes, finding every key of whole below also proves that together holds no extra
    // tile.
    ASSERT_EQ(together.size(), whole.size());
    for (const auto& [key, bytes] : whole) {
        const auto found = together.find(key);
        ASSERT_NE(found, together.end());
        EXPECT_EQ(found->second, bytes)
            << std::get<0>(key) << " " << std::get<1>(key) << " " << std::get<2>(key);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Splits, Shares,
    ::testing::Values(
        ShareCase{1000, 700, PyramidLayout::Dz, 64, 1, PyramidDepth::OnePixel, 3},
        ShareCase{257, 129, PyramidLayout::Dz, 16, 3, PyramidDepth::OnePixel, 4},
        ShareCase{300, 301, PyramidLayout::Google, 32, 0, PyramidDepth::OneTile, 5},
        ShareCase{301, 299, PyramidLayout::Zoomify, 24, 5, PyramidDepth::OneTile, 2},
        ShareCase{120, 90, PyramidLayout::Iiif, 16, 0, PyramidDepth::OneTile, 1},
        ShareCase{50, 40, PyramidLayout::Dz, 16, 1, PyramidDepth::One, 7},
        ShareCase{64, 64, PyramidLayout::Dz, 64, 0, PyramidDepth::OnePixel, 3},
        // Centred: the picture starts at an odd row and column of the grid.
        ShareCase{257, 129, PyramidLayout::Google, 24, 0, PyramidDepth::OneTile, 3, true},
        ShareCase{301, 250, PyramidLayout::Google, 32, 9, PyramidDepth::OneTile, 4, true},
        // With alpha, centred: the means that weigh colour by alpha, the padding of 4 bytes.
        ShareCase{257, 129, PyramidLayout::Google, 24, 3, PyramidDepth::OneTile, 3, true,
                  PixelLayout::Bgra8}));

TEST(Shares, SplitLevelIsTheFirstWithEnoughRows) {
    PyramidOptions options;
    options.tileSize = 100;
    options.overlap = 0;
    const PyramidPlan plan(1000, 1000, options);  // levels ..., 250 (3 rows), 500 (5), 1000 (10)
    // Level 250 has too few rows for 4 shares, so the split is made at 500 with its 5 rows. Share
    // k owns the rows from splitRows[k] up to splitRows[k + 1]; the boundaries equal 5 * k / 4
    // rounded down, which leaves the last share rows 3 and 4.
    const PyramidShares split = SharePyramid(plan, 4);
    EXPECT_EQ(plan.level(split.splitLevel).height, 500);
    EXPECT_EQ(split.splitRows, (std::vector<int>{0, 1, 2, 3, 5}));
    EXPECT_THROW(SharePyramid(plan, 0), Error);
}

}  // namespace
}  // namespace parketon::engine

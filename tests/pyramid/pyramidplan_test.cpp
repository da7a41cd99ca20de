#include "engine/plan/pyramidplan.h"

#include "core/errors.h"
#include "tests/pyramid/vipsreference.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace parketon::engine {
namespace {

using test::RunDzsave;

// One picture with one choice of options, stated twice: as arguments for vips and as options for
// the plan. Both must say the same, or the test compares two different pyramids.
struct VipsCase {
    // Becomes the end of the gtest name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* name;
    int width;
    int height;
    PyramidLayout layout;
    QStringList args;  // given to vips dzsave after --layout
    PyramidOptions options;
};

// An empty optional leaves the choice to the plan's defaults, just as leaving out the argument
// leaves it to vips. The base name is fixed because the vips run is given "pic" too; with another
// one the paths of the two sides could not match.
PyramidOptions With(PyramidLayout layout, std::optional<int> tile, std::optional<int> overlap,
                    std::optional<PyramidDepth> depth, std::optional<QString> extension) {
    PyramidOptions options;
    options.layout = layout;
    options.tileSize = tile;
    options.overlap = overlap;
    options.depth = depth;
    options.extension = extension;
    options.baseName = QStringLiteral("pic");
    return options;
}

// Works on its own copy, so it can wrap a With() call inside a table row.
PyramidOptions Centred(PyramidOptions options) {
    options.centre = true;
    return options;
}

QString LayoutArg(PyramidLayout layout) {
    return NameFor(kPyramidLayoutNames, layout);
}

// Each row's argument list and With() call have to be changed together. Where With() gets {} for
// tile, overlap or depth, the vips arguments leave that option out as well, so the row also checks
// that both sides have the same default.
std::vector<VipsCase> Cases() {
    using L = PyramidLayout;
    using D = PyramidDepth;
    const auto png = QStringLiteral("png");
    // S({}) gives an empty list, which makes vips choose its own suffix.
    const auto S = [](std::initializer_list<const char*> list) {
        QStringList args;
        for (const char* each : list) args << QString::fromLatin1(each);
        return args;
    };
    // zoomify_groups uses 16 pixel tiles to get many of them: 1000 x 700 is 63 x 44 = 2772 tiles
    // at full size alone, well past the 256 that one Zoomify TileGroup folder holds.
    return {
        // The layouts' defaults (only the suffix given).
        {"dz_defaults", 1000, 700, L::Dz, S({"--suffix", ".png"}), With(L::Dz, {}, {}, {}, png)},
        {"google_defaults", 1000, 700, L::Google, S({"--suffix", ".png"}),
         With(L::Google, {}, {}, {}, png)},
        {"zoomify_defaults", 1000, 700, L::Zoomify, S({"--suffix", ".png"}),
         With(L::Zoomify, {}, {}, {}, png)},
        {"iiif_defaults", 1000, 700, L::Iiif, S({"--suffix", ".png"}),
         With(L::Iiif, {}, {}, {}, png)},
        {"iiif3_defaults", 1000, 700, L::Iiif3, S({"--suffix", ".png"}),
         With(L::Iiif3, {}, {}, {}, png)},
        {"dz_default_suffix", 257, 129, L::Dz, S({}), With(L::Dz, {}, {}, {}, {})},
        {"google_default_suffix", 257, 129, L::Google, S({}), With(L::Google, {}, {}, {}, {})},
        // Ragged sizes, small tiles, overlap, each depth.
        {"dz_odd_overlap", 257, 129, L::Dz,
         S({"--suffix", ".png", "--tile-size", "64", "--overlap", "3"}),
         With(L::Dz, 64, 3, {}, png)},
        // The widest overlap: as wide as the tile (vips leaves tiles out past that).
        {"dz_overlap_tile", 255, 129, L::Dz,
         S({"--suffix", ".png", "--tile-size", "16", "--overlap", "16"}),
         With(L::Dz, 16, 16, {}, png)},
        {"dz_onetile", 257, 129, L::Dz, S({"--suffix", ".png", "--depth", "onetile"}),
         With(L::Dz, {}, {}, D::OneTile, png)},
        {"dz_one", 257, 129, L::Dz, S({"--suffix", ".png", "--depth", "one"}),
         With(L::Dz, {}, {}, D::One, png)},
        {"dz_1x1", 1, 1, L::Dz, S({"--suffix", ".png"}), With(L::Dz, {}, {}, {}, png)},
        {"google_1x1", 1, 1, L::Google, S({"--suffix", ".png"}), With(L::Google, {}, {}, {}, png)},
        {"google_overlap_onepixel", 257, 129, L::Google,
         S({"--suffix", ".png", "--tile-size", "64", "--overlap", "2", "--depth", "onepixel"}),
         With(L::Google, 64, 2, D::OnePixel, png)},
        {"zoomify_groups", 1000, 700, L::Zoomify, S({"--suffix", ".png", "--tile-size", "16"}),
         With(L::Zoomify, 16, {}, {}, png)},
        {"zoomify_overlap_sliver", 126, 70, L::Zoomify,
         S({"--suffix", ".png", "--tile-size", "64", "--overlap", "2"}),
         With(L::Zoomify, 64, 2, {}, png)},
        {"iiif_small_tiles", 257, 129, L::Iiif, S({"--suffix", ".png", "--tile-size", "64"}),
         With(L::Iiif, 64, {}, {}, png)},
        {"iiif3_small_tiles", 257, 129, L::Iiif3, S({"--suffix", ".png", "--tile-size", "64"}),
         With(L::Iiif3, 64, {}, {}, png)},
        {"iiif_one", 126, 70, L::Iiif, S({"--suffix", ".jpg", "--depth", "one"}),
         With(L::Iiif, {}, {}, D::One, QStringLiteral("jpg"))},
    };
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of VipsCase;
// without it a failure prints the raw bytes of the struct.
void PrintTo(const VipsCase& c, std::ostream* out) {
    *out << c.name;
}

class PlanAgainstVips : public ::testing::TestWithParam<VipsCase> {};

// The plan names exactly the files vips writes, with the same metadata bytes and the same
// tile sizes.
TEST_P(PlanAgainstVips, SameFilesNamesAndMetadata) {
    const VipsCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("in.ppm"));
    test::WritePpm(test::RandomPicture(c.width, c.height, 7), picture);
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const auto vips =
        RunDzsave(picture, out, QStringLiteral("pic"),
                  QStringList{QStringLiteral("--layout"), LayoutArg(c.layout)} + c.args);

    const PyramidPlan plan(c.width, c.height, c.options);
    std::set<QString> ours;
    for (const auto& file : plan.textFiles()) {
        ours.insert(file.path);
        if (file.path.endsWith(QStringLiteral("vips-properties.xml"))) continue;
        const auto found = vips.find(file.path);
        ASSERT_NE(found, vips.end()) << file.path.toStdString();
        EXPECT_EQ(found->second.toStdString(), test::VipsPartOfInfoJson(file.bytes).toStdString())
            << file.path.toStdString();
    }
    if (!plan.blankTilePath().isEmpty()) ours.insert(plan.blankTilePath());
    for (int level = 0; level < plan.levelCount(); ++level) {
        for (int row = 0; row < plan.level(level).rows; ++row) {
            for (int col = 0; col < plan.level(level).columns; ++col) {
                if (!plan.ownsName(level, col, row)) continue;
                const QString path = plan.tilePath(level, col, row);
                EXPECT_TRUE(ours.insert(path).second) << "named twice: " << path.toStdString();
                const auto found = vips.find(path);
                if (found == vips.end()) continue;  // reported below
                const QImage tile = QImage::fromData(found->second);
                const LevelRect rect = plan.tileRect(level, col, row);
                const QSize size = plan.padsTiles() ? QSize(plan.tileSize(), plan.tileSize())
                                                    : QSize(rect.width, rect.height);
                EXPECT_EQ(tile.size(), size) << path.toStdString();
            }
        }
    }
    std::set<QString> theirs;
    for (const auto& [path, bytes] : vips) theirs.insert(path);
    std::vector<QString> onlyOurs, onlyTheirs;
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                        std::back_inserter(onlyOurs));
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(),
                        std::back_inserter(onlyTheirs));
    EXPECT_TRUE(onlyOurs.empty()) << "not written by vips: " << onlyOurs.front().toStdString();
    EXPECT_TRUE(onlyTheirs.empty()) << "missing: " << onlyTheirs.front().toStdString();
    EXPECT_EQ(plan.tileCount() + (plan.blankTilePath().isEmpty() ? 0 : 1) +
                  static_cast<std::int64_t>(plan.textFiles().size()),
              static_cast<std::int64_t>(vips.size()));
}

INSTANTIATE_TEST_SUITE_P(Layouts, PlanAgainstVips, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Level 0 is the smallest and the last level is the full size. An odd side rounds up on halving:
// 125 becomes 63 and 175 becomes 88, so no edge pixel is dropped. A side that has reached 1 would
// stay there.
TEST(PyramidPlan, LevelsHalveRoundingUp) {
    const PyramidPlan plan(1000, 700, With(PyramidLayout::Dz, {}, {}, {}, {}));
    const std::vector<std::pair<int, int>> expected{{1, 1},     {2, 2},     {4, 3},     {8, 6},
                                                    {16, 11},   {32, 22},   {63, 44},   {125, 88},
                                                    {250, 175}, {500, 350}, {1000, 700}};
    ASSERT_EQ(plan.levelCount(), static_cast<int>(expected.size()));
    for (int level = 0; level < plan.levelCount(); ++level) {
        EXPECT_EQ(std::make_pair(plan.level(level).width, plan.level(level).height),
                  expected[static_cast<std::size_t>(level)]);
    }
}

// A centred picture: each level the pixels that any picture pixel reaches in its square
// grid, and only the tiles that hold some of them (vips dzsave --centre writes these).
TEST(PyramidPlan, CentredLevelsAndTiles) {
    struct Expected {
        // left and top place the picture in the level's square grid; the columns and rows count
        // only tiles that hold picture pixels, starting at firstColumn and firstRow.
        int left, top, width, height, firstColumn, columns, firstRow, rows;
    };
    // 257 x 129 in 400 x 400 at (71, 135); with overlap 10 the step is 90.
    const PyramidPlan plan(257, 129, Centred(With(PyramidLayout::Google, 100, 0, {}, {})));
    const PyramidPlan overlap(257, 129, Centred(With(PyramidLayout::Google, 100, 10, {}, {})));
    EXPECT_EQ(plan.gridWidth(), 400);
    EXPECT_EQ(plan.gridHeight(), 400);
    // Start edges round down and end edges round up from level to level. Across, the picture spans
    // 71 to 328 at full size, 35 to 164 at level 1 (129 wide) and 17 to 82 at level 0 (65 wide).
    // Down, it spans 135 to 264, so with tiles of 100 row 0 is empty and rows 1 and 2 are used.
    const std::vector<std::pair<const PyramidPlan*, std::vector<Expected>>> cases{
        {&plan,
         {{17, 33, 65, 33, 0, 1, 0, 1},
          {35, 67, 129, 65, 0, 2, 0, 2},
          {71, 135, 257, 129, 0, 4, 1, 2}}},
        {&overlap,
         {{17, 33, 65, 33, 0, 1, 0, 1},
          {35, 67, 129, 65, 0, 2, 0, 2},
          {71, 135, 257, 129, 0, 4, 1, 2}}},
    };
    for (const auto& [at, levels] : cases) {
        // Fatal, because the loop below indexes three levels.
        ASSERT_EQ(at->levelCount(), 3);
        for (int level = 0; level < 3; ++level) {
            const PyramidLevel& got = at->level(level);
            const Expected& want = levels[static_cast<std::size_t>(level)];
            EXPECT_EQ(std::vector<int>({got.left, got.top, got.width, got.height, got.firstColumn,
                                        got.columns, got.firstRow, got.rows}),
                      std::vector<int>({want.left, want.top, want.width, want.height,
                                        want.firstColumn, want.columns, want.firstRow, want.rows}))
                << "overlap " << at->overlap() << " level " << level;
        }
    }
    // Column 0 of the full size holds grid pixels 0..99, the picture's first 29 from x 71;
    // with overlap, column 1 starts at 90: the picture's pixels 19.. from its left edge.
    EXPECT_EQ(plan.tileRect(2, 0, 1), (LevelRect{0, 0, 29, 65}));
    // The inset is where the picture starts inside the tile: tile row 1 begins at grid row 100 and
    // the picture at 135, hence 35, which leaves 65 of the 100 rows to the picture.
    EXPECT_EQ(plan.tileInset(2, 0, 1), std::make_pair(71, 35));
    // Tile row 1 covers grid rows 90 to 189 here. The picture begins at 135, so 55 of its rows
    // fall in the tile, after an inset of 45.
    EXPECT_EQ(overlap.tileRect(2, 1, 1), (LevelRect{19, 0, 100, 55}));
    EXPECT_EQ(overlap.tileInset(2, 1, 1), std::make_pair(0, 45));
    // Picture rows for level rows, through the grid: level 1's rows 0 and 1 come from grid
    // rows 134..137, the picture's 0..2 (grid row 134 is background).
    EXPECT_EQ(plan.sourceRows(1, 0, 2), std::make_pair(0, 3));
    // The way back from a picture row to a level row: row 0 is grid row 135, which halves to 67,
    // the level's top, so 0. Row 3 is grid row 138, which halves to 69, so 2.
    EXPECT_EQ(plan.levelRow(1, 0), 0);
    EXPECT_EQ(plan.levelRow(1, 3), 2);
}

// info.json holds the address as given, in JSON: a quote or a backslash escaped.
TEST(PyramidPlan, IiifIdIsJsonText) {
    PyramidOptions options = With(PyramidLayout::Iiif3, {}, {}, {}, {});
    // Without the C++ escapes the address ends in a backslash, a quote and b. In the JSON each of
    // the two gets a backslash before it, and the base name follows after a slash.
    options.iiifId = QStringLiteral("https://h.example/a\\\"b");
    const PyramidPlan plan(10, 10, options);
    const QByteArray info = plan.textFiles().front().bytes;
    EXPECT_TRUE(info.contains("  \"id\": \"https://h.example/a\\\\\\\"b/pic\",\n")) << info.data();
}

TEST(PyramidPlan, RefusesWhatCannotBeCut) {
    struct Bad {
        int width, height;
        PyramidOptions options;
    };
    // In order: no width, no tile size, a negative overlap, then overlaps that the layout cannot
    // take. Google tiles step by the tile size less the overlap, so 20 on 16 would step backwards
    // by 4. For both IIIF layouts even an overlap of 1 is refused.
    const Bad cases[] = {
        {0, 10, With(PyramidLayout::Dz, {}, {}, {}, {})},
        {10, 10, With(PyramidLayout::Dz, 0, 0, {}, {})},
        {10, 10, With(PyramidLayout::Dz, 16, -1, {}, {})},
        {10, 10, With(PyramidLayout::Zoomify, 16, 16, {}, {})},
        {10, 10, With(PyramidLayout::Google, 16, 20, {}, {})},
        {10, 10, With(PyramidLayout::Iiif, 16, 1, {}, {})},
        {10, 10, With(PyramidLayout::Iiif3, 16, 1, {}, {})},
        // Only google's pyramid down to one tile is centred.
        {10, 10, Centred(With(PyramidLayout::Dz, 16, 0, {}, {}))},
        {10, 10, Centred(With(PyramidLayout::Google, 16, 0, PyramidDepth::OnePixel, {}))},
        {10, 10, Centred(With(PyramidLayout::Google, 16, 0, PyramidDepth::One, {}))},
    };
    // The constructor itself must throw; no other method is called on the plan.
    for (const Bad& bad : cases) {
        EXPECT_THROW(PyramidPlan(bad.width, bad.height, bad.options), Error);
    }
    // Deep Zoom's overlap is a margin: it may be as wide as the tile (vips writes every tile
    // then, dz_overlap_tile above), not wider (vips leaves tiles out).
    EXPECT_NO_THROW(PyramidPlan(10, 10, With(PyramidLayout::Dz, 4, 4, {}, {})));
    // Written out instead of EXPECT_THROW so that the text can be compared too. ADD_FAILURE is
    // reached only when the constructor accepts the options.
    try {
        PyramidPlan(10, 10, With(PyramidLayout::Dz, 4, 5, {}, {}));
        ADD_FAILURE() << "an overlap of 5 around 4 x 4 tiles accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("the overlap 5 is larger than the tile size 4: a "
                                                  "Deep Zoom tile's margin is at most the tile "
                                                  "(vips dzsave leaves tiles out past that)"));
    }
}

TEST(PyramidPlan, NamesAndDepthsParse) {
    EXPECT_EQ(ValueNamed(kPyramidLayoutNames, u"Google"), PyramidLayout::Google);
    EXPECT_EQ(ValueNamed(kPyramidLayoutNames, u"iiif3"), PyramidLayout::Iiif3);
    EXPECT_EQ(ValueNamed(kPyramidLayoutNames, u"iiif2"), std::nullopt);
    EXPECT_EQ(ValueNamed(kPyramidDepthNames, u"ONETILE"), PyramidDepth::OneTile);
    EXPECT_EQ(ValueNamed(kPyramidDepthNames, u"one"), PyramidDepth::One);
    EXPECT_EQ(ValueNamed(kPyramidDepthNames, u"two"), std::nullopt);
}

}  // namespace
}  // namespace parketon::engine

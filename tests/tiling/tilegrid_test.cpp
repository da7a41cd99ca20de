/*
 * Pins down how a picture is divided into tiles, from counting them to wording the count and
 * reading a tile size from text. The grid cases share one parameterised check; the other tests
 * hold their own values. Much of the weight is on the edges: zero and negative sizes, products
 * beyond 32 bits, and the difference between text that is no number and a number that is too
 * small.
 */
#include "tiling/tilegrid.h"
#include "core/errors.h"

#include <gtest/gtest.h>

#include <climits>

namespace parketon::tiling {
namespace {

struct GridCase {
    std::int32_t pw, ph, tw, th;
    TileGrid grid;
};

class Grid : public testing::TestWithParam<GridCase> {};

TEST_P(Grid, IsTheCeilingOfEachQuotient) {
    const GridCase& c = GetParam();
    EXPECT_EQ(ComputeTileGrid(c.pw, c.ph, c.tw, c.th), c.grid)
        << c.pw << "x" << c.ph << " / " << c.tw << "x" << c.th;
}

// Expected values are the truncated quotient, plus one when the remainder is positive: 640 / 44 is
// 14 rest 24, so 15, while -100 / 44 is -2 rest -12 and stays -2. The INT_MAX row would overflow
// in 32 bits if the divisor were added before dividing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Grid,
    testing::Values(GridCase{0, 0, 44, 44, {0, 0}},     // no picture
                    GridCase{100, 50, 44, 44, {3, 2}},  // partial tiles count whole
                    GridCase{44, 44, 44, 44, {1, 1}}, GridCase{88, 44, 44, 44, {2, 1}},
                    GridCase{132, 88, 44, 44, {3, 2}},
                    GridCase{30, 30, 44, 44, {1, 1}},  // one tile larger than the picture
                    GridCase{10, 10, 1, 1, {10, 10}}, GridCase{640, 480, 44, 44, {15, 11}},
                    GridCase{0, 50, 44, 44, {0, 2}}, GridCase{50000, 50000, 1, 1, {50000, 50000}},
                    GridCase{INT_MAX, INT_MAX, INT_MAX, 1, {1, INT_MAX}},
                    // truncating division, remainder with the dividend's sign
                    GridCase{100, 50, -44, 44, {-1, 2}},  // -2 rest 12: one more
                    GridCase{-100, 50, 44, 44, {-2, 2}}));

TEST(PartCount, DoesNotOverflow) {
    // The product is above INT_MAX, so the factors must be widened before multiplying. INT_MAX
    // squared still fits in 64 bits.
    EXPECT_EQ(PartCount({50000, 50000}), 2500000000LL);
    EXPECT_EQ(PartCount({INT_MAX, INT_MAX}), std::int64_t{INT_MAX} * INT_MAX);
    EXPECT_EQ(PartCount({3, 2}), 6);
}

// The whole number decides, not its last digit: 2 to 4 share a form, but 22 and 24 go with 0 and
// 5. A negative count has no constant.
TEST(PartCountConstant, FollowsTheCzechPlural) {
    struct Case {
        std::int64_t count;
        const char* constant;
    } cases[] = {{0, "Text_Cast_0"},
                 {1, "Text_Cast_1"},
                 {2, "Text_Cast_2"},
                 {3, "Text_Cast_2"},
                 {4, "Text_Cast_2"},
                 {5, "Text_Cast_0"},
                 {11, "Text_Cast_0"},
                 {21, "Text_Cast_0"},
                 {22, "Text_Cast_0"},
                 {24, "Text_Cast_0"},
                 {31, "Text_Cast_0"},
                 {101, "Text_Cast_0"},
                 {2500000000LL, "Text_Cast_0"},
                 {-1, nullptr}};
    for (const Case& c : cases) {
        const char* constant = PartCountConstant(c.count);
        if (c.constant == nullptr)
            EXPECT_EQ(constant, nullptr) << c.count;
        else
            EXPECT_STREQ(constant, c.constant) << c.count;
    }
    EXPECT_EQ(PartCountText(2500000000LL, QStringLiteral("částí.")),
              QStringLiteral("2500000000 částí."));
}

TEST(ParseTileSize, ReadsWidthFirstAndRejectsSizesBelowOne) {
    EXPECT_EQ(ParseTileSize(QStringLiteral("44"), QStringLiteral("044")), (TileSize{44, 44}));
    // A leading $ marks hexadecimal, so $10 is 16, while the leading zero of 044 above leaves it
    // decimal.
    EXPECT_EQ(ParseTileSize(QStringLiteral("$10"), QStringLiteral("3")), (TileSize{16, 3}));
    EXPECT_EQ(ParseTileSize(QStringLiteral("0"), QStringLiteral("44")), std::nullopt);
    EXPECT_EQ(ParseTileSize(QStringLiteral("44"), QStringLiteral("0")), std::nullopt);
    // A negative side (pasted text) is refused like 0.
    EXPECT_EQ(ParseTileSize(QStringLiteral("-5"), QStringLiteral("44")), std::nullopt);
    EXPECT_EQ(ParseTileSize(QStringLiteral("44"), QStringLiteral("-1")), std::nullopt);
    // A zero width stops before the height is converted, so its text is never judged.
    EXPECT_EQ(ParseTileSize(QStringLiteral("0"), QString()), std::nullopt);
    // The zero height would give nullopt, but the empty width is converted first and throws.
    EXPECT_THROW(ParseTileSize(QString(), QStringLiteral("0")), EConvertError);
    EXPECT_THROW(ParseTileSize(QStringLiteral("44"), QString()), EConvertError);
    // One above INT_MAX is a conversion error, not a wrapped value.
    EXPECT_THROW(ParseTileSize(QStringLiteral("2147483648"), QStringLiteral("1")), EConvertError);
}

}  // namespace
}  // namespace parketon::tiling

/*
 * Pins down the sizes that ComputeTileGrid gives for a picture and tile size, with one
 * parameterised check run over a table of cases, and then the total that PartCount forms from such
 * a grid.
 */
#include "engine/plan/tilegrid.h"
#include "core/errors.h"

#include <gtest/gtest.h>

#include <climits>

namespace parketon::engine {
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

// A remainder above zero adds one to the truncated quotient: 100 / 44 is 2 rest 12, so 3, while
// -100 / 44 is -2 rest -12 and stays -2. INT_MAX / INT_MAX must give 1, which rounding up by first
// adding the divisor less one would overflow in 32 bits.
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

// 50000 * 50000 is already above INT_MAX, so the product has to be formed in 64 bits.
TEST(PartCount, DoesNotOverflow) {
    EXPECT_EQ(PartCount({50000, 50000}), 2500000000LL);
    EXPECT_EQ(PartCount({INT_MAX, INT_MAX}), std::int64_t{INT_MAX} * INT_MAX);
    EXPECT_EQ(PartCount({3, 2}), 6);
}

}  // namespace
}  // namespace parketon::engine

// Telling tissue from glass on a slide's low-resolution view, and the share of a tile that is
// tissue.

#include "engine/pixels/tissue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace parketon::engine;

// A view of a slide: glass (near white, with sensor noise) and an elliptical piece of stained
// tissue (pink, noisier), with a small vessel (a white hole) inside it and dust specks of the
// stain's colour on the glass.
struct SlideView {
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 300;
    std::vector<std::uint8_t> bgr = std::vector<std::uint8_t>(kWidth * kHeight * 3);

    static bool InTissue(int x, int y) {
        const double dx = (x + 0.5 - 200) / 120;
        const double dy = (y + 0.5 - 150) / 80;
        return dx * dx + dy * dy <= 1;
    }
    static bool InHole(int x, int y) { return std::hypot(x + 0.5 - 230, y + 0.5 - 140) <= 6; }
    static bool InSpeck(int x, int y) {
        for (const auto& [sx, sy] : {std::pair{30, 30}, {370, 40}, {40, 270}}) {
            if (std::hypot(x + 0.5 - sx, y + 0.5 - sy) <= 4) return true;
        }
        return false;
    }

    SlideView() {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> glassNoise(-6, 6);
        std::uniform_int_distribution<int> stainNoise(-25, 25);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const bool stain = (InTissue(x, y) && !InHole(x, y)) || InSpeck(x, y);
                const int r = stain ? 215 : 246;
                const int g = stain ? 120 : 246;
                const int b = stain ? 180 : 246;
                auto& noise = stain ? stainNoise : glassNoise;
                std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * kWidth + x) * 3];
                p[0] = static_cast<std::uint8_t>(std::clamp(b + noise(random), 0, 255));
                p[1] = static_cast<std::uint8_t>(std::clamp(g + noise(random), 0, 255));
                p[2] = static_cast<std::uint8_t>(std::clamp(r + noise(random), 0, 255));
            }
        }
    }
};

TEST(Tissue, CoversTheTissueFillsItsHolesAndLeavesOutSpecks) {
    const SlideView view;
    const TissueMask mask = FindTissue(view.bgr.data(), SlideView::kWidth * 3, SlideView::kWidth,
                                       SlideView::kHeight, PixelLayout::Bgr8);
    ASSERT_EQ(mask.width, SlideView::kWidth);
    ASSERT_EQ(mask.height, SlideView::kHeight);
    int wrong = 0;
    int tissue = 0;
    int holeMissed = 0;
    int speckKept = 0;
    for (int y = 0; y < SlideView::kHeight; ++y) {
        for (int x = 0; x < SlideView::kWidth; ++x) {
            const bool truth = SlideView::InTissue(x, y);
            tissue += truth;
            wrong += (mask.at(x, y) == 1) != truth;
            if (SlideView::InHole(x, y)) holeMissed += mask.at(x, y) == 0;
            if (SlideView::InSpeck(x, y)) speckKept += mask.at(x, y) == 1;
        }
    }
    EXPECT_LT(wrong, tissue / 100) << "pixels told wrong, of " << tissue << " tissue pixels";
    EXPECT_EQ(holeMissed, 0);
    EXPECT_EQ(speckKept, 0);
}

TEST(Tissue, GlassAloneHoldsNone) {
    SlideView view;
    // The same view with the stain washed off: noise alone.
    for (int y = 0; y < SlideView::kHeight; ++y) {
        for (int x = 0; x < SlideView::kWidth; ++x) {
            std::uint8_t* p = &view.bgr[(static_cast<std::size_t>(y) * SlideView::kWidth + x) * 3];
            if (p[1] < 200) p[0] = p[1] = p[2] = 246;
        }
    }
    const TissueMask mask = FindTissue(view.bgr.data(), SlideView::kWidth * 3, SlideView::kWidth,
                                       SlideView::kHeight, PixelLayout::Bgr8);
    EXPECT_EQ(std::count(mask.pixels.begin(), mask.pixels.end(), 1), 0);
}

TEST(Tissue, TransparentPixelsAreGlassWhateverColourTheyStore) {
    // Saturated red, but the left half fully transparent.
    std::vector<std::uint8_t> bgra;
    for (int x = 0; x < 8; ++x) {
        bgra.insert(bgra.end(), {0, 0, 255, static_cast<std::uint8_t>(x < 4 ? 0 : 255)});
    }
    EXPECT_EQ(Saturation(bgra.data(), 32, 8, 1, PixelLayout::Bgra8),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 255, 255, 255}));
}

TEST(Tissue, MedianMatchesSortingEachNeighbourhood) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> value(0, 255);
    for (const auto& [width, height, size] :
         {std::tuple{13, 9, 3}, {13, 9, 7}, {5, 4, 9}, {1, 6, 5}}) {
        std::vector<std::uint8_t> values(static_cast<std::size_t>(width * height));
        for (auto& v : values) v = static_cast<std::uint8_t>(value(random) / (size == 7 ? 64 : 1));
        const std::vector<std::uint8_t> median = MedianFilter(values, width, height, size);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::vector<std::uint8_t> around;
                for (int dy = -size / 2; dy <= size / 2; ++dy) {
                    for (int dx = -size / 2; dx <= size / 2; ++dx) {
                        around.push_back(values[std::clamp(y + dy, 0, height - 1) * width +
                                                std::clamp(x + dx, 0, width - 1)]);
                    }
                }
                std::sort(around.begin(), around.end());
                ASSERT_EQ(median[y * width + x], around[around.size() / 2])
                    << width << "x" << height << " window " << size << " at " << x << "," << y;
            }
        }
    }
}

TEST(Tissue, SharesAreTheExactAreaOfTheRectangle) {
    TissueMask mask;
    mask.width = 5;
    mask.height = 4;
    std::mt19937 random(11);
    for (int i = 0; i < 20; ++i) mask.pixels.push_back(static_cast<std::uint8_t>(random() % 2));
    const double scaleX = 16;  // picture pixels per mask pixel
    const double scaleY = 12.5;
    const TissueShares shares(mask, scaleX, scaleY);
    // Each mask pixel's overlap with the rectangle, summed: the area computed another way.
    const auto direct = [&](double x, double y, double w, double h) {
        double area = 0;
        for (int my = 0; my < mask.height; ++my) {
            for (int mx = 0; mx < mask.width; ++mx) {
                const double ox =
                    std::max(0.0, std::min(x + w, (mx + 1) * scaleX) - std::max(x, mx * scaleX));
                const double oy =
                    std::max(0.0, std::min(y + h, (my + 1) * scaleY) - std::max(y, my * scaleY));
                area += ox * oy * mask.at(mx, my);
            }
        }
        return area / (w * h);
    };
    for (const auto& [x, y, w, h] : {std::tuple{0.0, 0.0, 80.0, 50.0},  // the whole mask
                                     {3.0, 7.0, 21.0, 9.5},             // parts of pixels
                                     {40.0, 10.0, 60.0, 60.0},          // past the mask's edge
                                     {17.0, 13.0, 2.0, 3.0},            // inside one pixel
                                     {-10.0, -5.0, 30.0, 30.0}}) {      // before its start
        EXPECT_NEAR(shares.share(x, y, w, h), direct(x, y, w, h), 1e-12)
            << x << "," << y << " " << w << "x" << h;
    }
    EXPECT_EQ(shares.share(0, 0, 0, 10), 0);
}

}  // namespace

#pragma once

#include "engine/pixels/pixellayout.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace parketon::engine {

/**
 * How tissue is told from the glass around it on a low-resolution view of a slide: stained
 * tissue is coloured, the background white or grey, so the colour's saturation is taken,
 * smoothed by a median, and cut by Otsu's threshold; then the specks (dust, pen marks' edges)
 * are taken out and the small holes (vessels, tears) filled.
 */
struct TissueOptions {
    /** The side of the median's square window, odd; 1 leaves the saturation as it is. */
    int medianSize = 7;
    /** Tissue pieces smaller than this share of the view's area are specks, taken out. */
    double minPieceShare = 0.0005;
    /** Holes inside tissue smaller than this share of the view's area are filled. */
    double maxHoleShare = 0.001;
    /** Otsu's threshold is never taken below this saturation (0-255), so that a view of
     *  glass only, whose saturation is all noise, gives no tissue. */
    int minThreshold = 15;
};

/** One byte a pixel, 1 for tissue and 0 for background, row by row without gaps. */
struct TissueMask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    /** The saturation (0-255) at and above which a pixel counted as tissue. */
    int threshold = 0;

    std::uint8_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

/**
 * The saturation of a pixel as HSV has it, scaled to 0-255: (max - min) / max of its colour
 * channels, 0 for black. A grey pixel's is 0; a fully transparent pixel counts as background.
 */
std::vector<std::uint8_t> Saturation(const std::uint8_t* top, std::ptrdiff_t stride, int width,
                                     int height, PixelLayout layout);

/** The median of each pixel's size x size neighbourhood, the edges repeated outward. */
std::vector<std::uint8_t> MedianFilter(const std::vector<std::uint8_t>& values, int width,
                                       int height, int size);

/** Otsu's threshold of 8-bit values: the t that best separates values < t from values >= t. */
int OtsuThreshold(const std::vector<std::uint8_t>& values);

/** The tissue of `height` rows of `width` pixels (see TissueOptions). */
TissueMask FindTissue(const std::uint8_t* top, std::ptrdiff_t stride, int width, int height,
                      PixelLayout layout, const TissueOptions& options = {});

/**
 * Answers how much of a rectangle is tissue, the mask taken as covering `scale` picture pixels
 * per mask pixel on each axis (the picture's size over the mask's), each mask pixel a square of
 * constant value: the exact share of the rectangle's area, parts of mask pixels counted by
 * their area, outside the mask counted as background.
 */
class TissueShares {
public:
    TissueShares(const TissueMask& mask, double scaleX, double scaleY);

    /** The share (0 to 1) of the picture rectangle x, y, width x height that is tissue. */
    double share(double x, double y, double width, double height) const;

private:
    /** The tissue area of the mask's rectangle [0, mx) x [0, my), mask pixels as units. */
    double areaTo(double mx, double my) const;

    int width_;
    int height_;
    double scaleX_;
    double scaleY_;
    std::vector<std::uint64_t> sums_;  // (width + 1) x (height + 1), a summed-area table
};

}  // namespace parketon::engine

#pragma once

#include "engine/pixels/pixellayout.h"
#include "engine/sources/bandsource.h"

#include <cstdint>
#include <vector>

namespace parketon::engine {

/** A small view of a whole picture: its rows without gaps, in the source's layout. */
struct ReducedView {
    int width = 0;
    int height = 0;
    int factor = 1;  // picture pixels per view pixel on each axis
    PixelLayout layout = PixelLayout::Bgr8;
    std::vector<std::uint8_t> pixels;

    std::ptrdiff_t stride() const {
        return static_cast<std::ptrdiff_t>(BytesPerPixel(layout)) * width;
    }
};

/** The smallest whole factor that brings width x height to at most `maxPixels` pixels. */
int ReductionFor(int width, int height, std::int64_t maxPixels);

/**
 * Reads the whole source once, `factor` rows at a time, into a view `factor` times smaller on
 * each axis (rounded up): each view pixel the mean of its factor x factor block (of the part of
 * the block inside the picture at the right and bottom edges), each channel on its own, alpha
 * too. Memory: one band of `factor` rows and the view.
 */
ReducedView ReadReducedView(BandSource& source, int factor);

}  // namespace parketon::engine

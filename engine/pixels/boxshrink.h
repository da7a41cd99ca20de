#pragma once

#include "engine/pixels/pixellayout.h"

#include <cstdint>
#include <vector>

namespace parketon::engine {

/**
 * Shrinks a picture fed row by row, from the top, to a size no larger either way, by a box
 * filter: each source pixel counts once, in the output pixel that holds its centre (source
 * pixel x goes to output pixel floor((2x + 1) * toWidth / (2 * fromWidth)), as Pillow's BOX
 * filter places it but where a centre falls on the boundary of two: Pillow then drops it, here
 * it goes to the second). An output pixel is the mean of its pixels, rounded half up; with alpha,
 * the alpha is the mean of the alphas and each colour the mean weighted by alpha, both rounded
 * down (transparent black when all are transparent), as the pyramid's halving averages them.
 * To the same size the pixels are copied as they are. Keeps the output and one row of sums.
 */
class BoxShrink {
public:
    /** Sizes positive, to at most from both ways. */
    BoxShrink(int fromWidth, int fromHeight, int toWidth, int toHeight, PixelLayout layout);

    /** The next row of fromWidth pixels in the layout. */
    void addRow(const std::uint8_t* row);

    /** Whether every source row is in (the output is then complete). */
    bool done() const { return rowsIn_ == fromHeight_; }
    int width() const { return toWidth_; }
    int height() const { return toHeight_; }
    PixelLayout layout() const { return layout_; }
    /** toHeight rows of toWidth pixels, one after the other. */
    const std::vector<std::uint8_t>& pixels() const { return out_; }

private:
    void finishRow();

    int fromWidth_;
    int fromHeight_;
    int toWidth_;
    int toHeight_;
    PixelLayout layout_;
    int channels_;
    bool wide_;
    bool alpha_;
    std::vector<int> column_;         // output column of each source column
    std::vector<std::uint64_t> sum_;  // per output pixel and channel (colours times alpha)
    std::vector<std::uint32_t> count_;
    int rowsIn_ = 0;
    int outRow_ = 0;  // the output row being summed
    std::vector<std::uint8_t> out_;
};

}  // namespace parketon::engine

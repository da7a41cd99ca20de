#include "engine/sources/reducedbands.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace parketon::engine {

ReducedBands::ReducedBands(std::unique_ptr<BandSource> source, int factor)
    : source_(std::move(source)),
      factor_(factor),
      width_(source_->width() / factor),
      height_(source_->height() / factor) {
    if (factor < 1) throw std::invalid_argument("a reduction by less than 1");
    // The source's runs of rows (a slide's row of tiles) read whole: as many reduced rows as
    // make one run, or a whole number of runs.
    const int run = std::max(1, source_->bandAlignment());
    runRows_ = run % factor == 0 ? run / factor : run;
}

int ReducedBands::bandAlignment() const {
    return runRows_;
}

void ReducedBands::readRows(int top, int count, unsigned char* dest, std::size_t stride) {
    if (count <= 0) return;
    if (top < 0 || top > height_ - count) throw std::out_of_range("rows outside the picture");
    const PixelLayout layout = source_->layout();
    const bool wide = IsWide(layout);
    const auto samples = static_cast<std::size_t>(Channels(layout));
    const std::size_t sourceRow =
        static_cast<std::size_t>(source_->width()) * BytesPerPixel(layout);
    const auto factor = static_cast<std::size_t>(factor_);
    const auto width = static_cast<std::size_t>(width_);
    const std::size_t blockSamples = factor * factor;
    const std::uint64_t half = blockSamples / 2;
    sums_.resize(width * samples);
    for (int at = top; at < top + count;) {
        // Up to the end of the run `at` lies in.
        const int rows = std::min(top + count, (at / runRows_ + 1) * runRows_) - at;
        rows_.resize(sourceRow * factor * static_cast<std::size_t>(rows));
        source_->readRows(at * factor_, rows * factor_, rows_.data(), sourceRow);
        for (int k = 0; k < rows; ++k) {
            std::fill(sums_.begin(), sums_.end(), 0);
            for (std::size_t r = 0; r < factor; ++r) {
                const unsigned char* row =
                    rows_.data() + sourceRow * (static_cast<std::size_t>(k) * factor + r);
                for (std::size_t x = 0; x < width * factor; ++x) {
                    std::uint64_t* sum = sums_.data() + (x / factor) * samples;
                    for (std::size_t s = 0; s < samples; ++s) {
                        if (wide) {
                            std::uint16_t value = 0;
                            std::memcpy(&value, row + (x * samples + s) * 2, 2);
                            sum[s] += value;
                        } else {
                            sum[s] += row[x * samples + s];
                        }
                    }
                }
            }
            unsigned char* out = dest + stride * static_cast<std::size_t>(at - top + k);
            for (std::size_t i = 0; i < width * samples; ++i) {
                const std::uint64_t mean = (sums_[i] + half) / blockSamples;
                if (wide) {
                    const auto value = static_cast<std::uint16_t>(mean);
                    std::memcpy(out + i * 2, &value, 2);
                } else {
                    out[i] = static_cast<unsigned char>(mean);
                }
            }
        }
        at += rows;
    }
}

}  // namespace parketon::engine

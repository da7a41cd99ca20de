#pragma once

#include "engine/sources/bandsource.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace parketon::engine {

/**
 * A source made `factor` times smaller each way by a box filter: each pixel is the mean of a
 * `factor` x `factor` block of the source's (alpha, where there is one, averaged as the
 * colours are), rounded half up. Only whole blocks are kept: the last width % factor columns
 * and height % factor rows of the source are left out. Rows come in the source's layout. The
 * source is read a run of its bandAlignment() rows at a time (a slide's row of tiles), which
 * is what this source holds beside the band.
 */
class ReducedBands final : public BandSource {
public:
    ReducedBands(std::unique_ptr<BandSource> source, int factor);

    int width() const override { return width_; }
    int height() const override { return height_; }
    PixelLayout layout() const override { return source_->layout(); }
    /** The reduced rows of one of the source's runs (or of `factor` runs). */
    int bandAlignment() const override;
    void readRows(int top, int count, unsigned char* dest, std::size_t stride) override;
    void decodeInParallel(RunInParallel run) override { source_->decodeInParallel(std::move(run)); }
    void verifyRest() override { source_->verifyRest(); }

private:
    std::unique_ptr<BandSource> source_;
    int factor_;
    int width_;
    int height_;
    int runRows_ = 1;                  // reduced rows read from the source at once
    std::vector<unsigned char> rows_;  // the source's rows of one output row
    std::vector<std::uint64_t> sums_;  // of one output row, a sum per sample
};

}  // namespace parketon::engine

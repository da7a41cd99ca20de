#pragma once

#include "engine/sources/bandsource.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace parketon::engine {

/**
 * Bands of any height read through a source so that each read from it is one whole run of
 * its bandAlignment() rows (from a multiple of it to the next, or to the picture's end). The
 * runs that lie wholly inside a band are read straight into it; a run that a band cuts
 * through is decoded once and kept, so the band after takes the rows it shares from here and
 * each tile is decoded once as the bands go down the picture. A band above the kept run reads
 * its runs again. Holds at most one run of rows beside the caller's band.
 */
class AlignedBands final : public BandSource {
public:
    explicit AlignedBands(BandSource& source);

    int width() const override { return source_.width(); }
    int height() const override { return source_.height(); }
    PixelLayout layout() const override { return source_.layout(); }
    void readRows(int top, int count, unsigned char* dest, std::size_t stride) override;
    /** Passed on as it is when the band is whole runs and nothing is kept; else readRows. */
    void readColumns(int top, int count, unsigned char* dest, std::size_t stride,
                     std::span<const std::pair<int, int>> columns) override;
    void verifyRest() override { source_.verifyRest(); }
    void readOnlyForward() override { source_.readOnlyForward(); }
    /**
     * Passes the rows on to the source, less those it holds already: the band after them
     * reads from the source only what it does not hold, from where it starts.
     */
    void skipRows(int top, int count) override;
    void decodeInParallel(RunInParallel run) override { source_.decodeInParallel(std::move(run)); }

private:
    BandSource& source_;
    int alignment_;
    std::size_t rowBytes_;
    std::vector<unsigned char> rows_;  // rows keptTop_ .. keptTop_ + keptCount_ - 1
    int keptTop_ = 0;
    int keptCount_ = 0;
};

}  // namespace parketon::engine

#pragma once

#include "engine/sources/bandsource.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace parketon::engine {

/**
 * Bands of any height read through a source so that each read from it ends where a run of
 * its bandAlignment() rows does (a multiple of it, or the picture's end), and the rows below
 * the band down to there kept for the bands that follow: a band that cuts through a row of
 * the source's tiles takes the rows it shares with the band before from here, so each tile is
 * decoded once as the bands go down the picture. A band above the kept rows reads them again.
 * Holds at most the band and one run of rows.
 */
class AlignedBands final : public BandSource {
public:
    explicit AlignedBands(BandSource& source);

    int width() const override { return source_.width(); }
    int height() const override { return source_.height(); }
    PixelLayout layout() const override { return source_.layout(); }
    void readRows(int top, int count, unsigned char* dest, std::size_t stride) override;
    void verifyRest() override { source_.verifyRest(); }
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

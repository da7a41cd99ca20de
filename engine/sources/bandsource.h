#pragma once

#include "engine/pixels/pixellayout.h"

#include <cstddef>
#include <functional>
#include <span>
#include <utility>

namespace parketon::engine {

/**
 * Runs task(0) .. task(count - 1), on several threads where it can (the calling thread among
 * them), and returns once every one has run; throws the first exception a task threw, after
 * the others have finished.
 */
using RunInParallel = std::function<void(int count, const std::function<void(int)>& task)>;

/**
 * Where the cutter takes its pixels from, a band of whole rows at a time, in the layout the
 * source reports: 24-bit BGR (the byte order of a 24-bit BMP row) unless the source was
 * opened to keep more of the picture (SourceOptions::keep). Called from one thread only.
 */
class BandSource {
public:
    virtual ~BandSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    /** The layout of the rows readRows gives; the same for the source's whole life. */
    virtual PixelLayout layout() const { return PixelLayout::Bgr8; }
    /**
     * Fills rows top .. top + count - 1 into `dest`, each `stride` bytes after the last, in
     * layout().
     */
    virtual void readRows(int top, int count, unsigned char* dest, std::size_t stride) = 0;
    /**
     * readRows for a caller that needs only the columns [first, end) of `columns` (sorted,
     * apart): the pixels of the other columns may be left as they were. A source whose reads
     * cost by the region read (a slide's level) reads less; by default the whole rows.
     */
    virtual void readColumns(int top, int count, unsigned char* dest, std::size_t stride,
                             std::span<const std::pair<int, int>> columns) {
        (void)columns;
        readRows(top, count, dest, stride);
    }
    /**
     * The rows that a band should start at a multiple of, and span a multiple of (but at the
     * picture's end), for each piece the source decodes (a TIFF's row of tiles) to be decoded
     * once; 1 when any band does.
     */
    virtual int bandAlignment() const { return 1; }
    /**
     * Reads the rest of the picture's data past the last row given, where the format checks
     * data only at their end (a PNG's checksum and the CRC of its last data chunk): a cut that
     * needed only the upper rows (a share, a plan that ends above the last row) calls it before
     * it reports success, since the rows it was given may be wrong. Throws as readRows does.
     */
    virtual void verifyRest() {}
    /**
     * Passes over rows top .. top + count - 1 without handing them out (a band whose tiles
     * are all there already, on --resume); the next readRows starts at top + count. By
     * default the rows are read into scratch memory; a source that can seek, or decode
     * without converting, does less.
     */
    virtual void skipRows(int top, int count);
    /**
     * Offers the source the threads of the crew that cuts it: a source made of pieces that
     * decode independently (a TIFF's tiles or strips) may decode the pieces of one readRows
     * through `run`. Called before the first readRows; an empty `run` takes the offer back
     * (the crew is going).
     */
    virtual void decodeInParallel(RunInParallel run) { (void)run; }
    /**
     * Tells the source that no band will start above the end of the band before it (the
     * caller keeps what overlapping bands share), so that it need keep no copy of the last
     * band for such reads. Called before the first readRows.
     */
    virtual void readOnlyForward() {}
};

}  // namespace parketon::engine

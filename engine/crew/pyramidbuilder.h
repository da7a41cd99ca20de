#pragma once

#include "engine/codecs/tileencoder.h"
#include "engine/plan/pyramidplan.h"
#include "engine/plan/pyramidwork.h"
#include "engine/sources/bandsource.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace parketon::engine {

/**
 * Receives each tile as it is made, in the builder's layout. The pixels are
 * valid only during the call (they point into the builder's rows); a sink that keeps them
 * copies them.
 */
using PyramidTileSink = std::function<void(int level, int col, int row, const DeepPixels& pixels)>;

/**
 * Sees every row of every level the builder makes, in the builder's layout and top to bottom
 * within a level (`y` the row's place in its level); the row is valid only during the call.
 */
using PyramidRowTap = std::function<void(int level, int y, const std::uint8_t* row)>;

/**
 * Makes the tiles of a pyramid from the rows of the full-size picture, fed once from the top.
 * Each level is the one below halved: a pixel is the mean of the 2 x 2 pixels below it that
 * exist (4, or 2 and 1 at a ragged edge), rounded half up; in a centred pyramid the pixels
 * around the picture are the background's and every mean is of 4. Grey layouts are averaged
 * as the colour ones are, sample by sample. Pixels with alpha (Bgra8, Rgba16, GreyA8, GreyA16)
 * are averaged as vips averages them: the alpha is the mean of the alphas and each colour the
 * mean weighted by alpha (so a transparent pixel's colour does not bleed into its
 * neighbours), both rounded down; pixels all transparent give transparent black. 16-bit samples
 * stay 16-bit at every level; the background's are then its 8-bit ones times 257. Every level
 * keeps only the rows of the tile row it is filling (overlap included) and one row waiting for
 * its pair, so memory grows with the picture's width, not its area. Tiles come out as soon as
 * their rows are complete, level by level in row order (a tile that is not a file of its own,
 * see PyramidPlan::ownsName, is left out); the sink runs on the thread that feeds the rows.
 */
class PyramidBuilder {
public:
    /** `layout` is that of the rows fed, which the tiles keep. */
    PyramidBuilder(const PyramidPlan& plan, const PyramidWork& work, PyramidTileSink sink,
                   PixelLayout layout = PixelLayout::Bgr8);
    ~PyramidBuilder();
    PyramidBuilder(const PyramidBuilder&) = delete;
    PyramidBuilder& operator=(const PyramidBuilder&) = delete;

    /** Shows every level row to `tap` as it is made (IIIF's whole-picture images). */
    void setRowTap(PyramidRowTap tap) { tap_ = std::move(tap); }

    /** Feeds the next `count` source rows (from work.firstSourceRow on), `stride` bytes apart. */
    void addRows(const std::uint8_t* rows, int count, std::ptrdiff_t stride);

    /** The next source row the builder expects; work.endSourceRow once all are in. */
    int nextSourceRow() const { return nextSourceRow_; }

private:
    class Level;
    void addRow(int level, const std::uint8_t* row);
    void emitTileRow(int level, int row);
    void halveCentred(Level& at, const std::uint8_t* above, const std::uint8_t* below);

    const PyramidPlan& plan_;
    PyramidTileSink sink_;
    PyramidRowTap tap_;
    PixelLayout layout_;
    std::size_t pixelBytes_;
    std::array<std::uint8_t, 8> background_;   // one pixel of layout_
    std::vector<std::uint8_t> backgroundRow_;  // centred: wide enough for any level
    std::vector<std::uint8_t> evenAbove_;      // centred: rows grown to whole pairs
    std::vector<std::uint8_t> evenBelow_;
    int smallest_ = 0;  // the smallest level computed
    int nextSourceRow_ = 0;
    std::vector<std::unique_ptr<Level>> levels_;
    std::vector<std::uint8_t> padded_;  // an edge tile grown to the full tile size
};

/**
 * Reads work.firstSourceRow .. work.endSourceRow - 1 of `source` band by band and builds the
 * tiles of `work` in the source's layout. Throws what the source throws.
 */
void BuildPyramid(BandSource& source, const PyramidPlan& plan, const PyramidWork& work,
                  const PyramidTileSink& sink, const PyramidRowTap& tap = {});

}  // namespace parketon::engine

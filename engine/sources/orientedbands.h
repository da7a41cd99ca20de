#pragma once

#include "engine/sources/bandsource.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace parketon::engine {

/** Whether the Exif orientation `orientation` swaps the picture's width and height (5 to 8). */
constexpr bool SwapsAxes(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

/** The side of the square blocks a spooled picture is stored in. */
inline constexpr int kOrientationBlock = 256;

/**
 * Bytes OrientedBands holds beside its source for a stored picture of `width` x `height`
 * read at `pixelBytes` a pixel: nothing for orientations 1 and 2 (rows mirrored in place);
 * for the others two strips of one row of blocks while the picture is spooled (one decoded,
 * one written), then one strip of oriented rows, and a few blocks.
 */
std::uint64_t OrientationBytes(int width, int height, int pixelBytes, int orientation);

/**
 * The picture `stored` gives, as a viewer shows it under the Exif orientation `orientation`
 * (1 to 8; anything else is taken as 1 and `stored` returned as it is): 2 mirrors each row as
 * it is read; the others need rows from the bottom or columns, so the first band read (or
 * skipped past) spools the stored picture once, top to bottom, into an unnamed temporary file
 * in `spoolFolder` (empty: $TMPDIR, else /tmp) in blocks of kOrientationBlock pixels square,
 * and each band is then made from the strip of blocks that holds it; any band may be read in
 * any order. `path` names the picture in messages: "Cannot create a temporary file in
 * "<folder>" to orient "<path>": <reason>" and "Cannot write the temporary copy of "<path>"
 * to orient it: <reason>".
 */
std::unique_ptr<BandSource> OrientedBands(std::unique_ptr<BandSource> stored, int orientation,
                                          const QString& path, const QString& spoolFolder = {});

}  // namespace parketon::engine

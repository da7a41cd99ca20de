#include "engine/sources/bandsource.h"

#include <algorithm>

namespace parketon::engine {

void BandSource::skipRows(int top, int count) {
    if (count <= 0) return;
    const std::size_t stride = static_cast<std::size_t>(width()) * BytesPerPixel(layout());
    // A few rows at a time: the scratch memory stays small whatever the band.
    const int step = std::max(1, std::min(count, 64));
    std::vector<unsigned char> scratch(stride * static_cast<std::size_t>(step));
    for (int row = top; row < top + count; row += step) {
        readRows(row, std::min(step, top + count - row), scratch.data(), stride);
    }
}

}  // namespace parketon::engine

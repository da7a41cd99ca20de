#include "engine/sources/reducedview.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace parketon::engine {

int ReductionFor(int width, int height, std::int64_t maxPixels) {
    if (maxPixels < 1) throw std::invalid_argument("a view needs at least one pixel");
    int factor = 1;
    const auto pixels = [&](int f) {
        return static_cast<std::int64_t>((width + f - 1) / f) * ((height + f - 1) / f);
    };
    while (pixels(factor) > maxPixels) ++factor;
    return factor;
}

ReducedView ReadReducedView(BandSource& source, int factor) {
    if (factor < 1) throw std::invalid_argument("a view's reduction must be at least 1");
    ReducedView view;
    view.factor = factor;
    view.layout = source.layout();
    view.width = (source.width() + factor - 1) / factor;
    view.height = (source.height() + factor - 1) / factor;
    const int channels = Channels(view.layout);
    const bool wide = IsWide(view.layout);
    const std::size_t bpp = BytesPerPixel(view.layout);
    const std::size_t rowBytes = bpp * static_cast<std::size_t>(source.width());
    view.pixels.resize(static_cast<std::size_t>(view.stride()) *
                       static_cast<std::size_t>(view.height));
    std::vector<std::uint8_t> band(rowBytes * static_cast<std::size_t>(factor));
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(view.width) *
                                    static_cast<std::size_t>(channels));
    for (int vy = 0; vy < view.height; ++vy) {
        const int top = vy * factor;
        const int rows = std::min(factor, source.height() - top);
        source.readRows(top, rows, band.data(), rowBytes);
        std::fill(sums.begin(), sums.end(), 0);
        for (int r = 0; r < rows; ++r) {
            const std::uint8_t* row = band.data() + rowBytes * static_cast<std::size_t>(r);
            for (int x = 0; x < source.width(); ++x) {
                std::uint64_t* to = &sums[static_cast<std::size_t>(x / factor) *
                                          static_cast<std::size_t>(channels)];
                const std::uint8_t* from = row + bpp * static_cast<std::size_t>(x);
                for (int c = 0; c < channels; ++c) {
                    if (wide) {
                        std::uint16_t v = 0;
                        std::memcpy(&v, from + 2 * c, 2);
                        to[c] += v;
                    } else {
                        to[c] += from[c];
                    }
                }
            }
        }
        std::uint8_t* out = view.pixels.data() +
                            static_cast<std::size_t>(view.stride()) * static_cast<std::size_t>(vy);
        for (int vx = 0; vx < view.width; ++vx) {
            const int cols = std::min(factor, source.width() - vx * factor);
            const std::uint64_t count = static_cast<std::uint64_t>(cols) * rows;
            for (int c = 0; c < channels; ++c) {
                const std::uint64_t mean =
                    (sums[static_cast<std::size_t>(vx * channels + c)] + count / 2) / count;
                if (wide) {
                    const auto v = static_cast<std::uint16_t>(mean);
                    std::memcpy(out + bpp * static_cast<std::size_t>(vx) + 2 * c, &v, 2);
                } else {
                    out[bpp * static_cast<std::size_t>(vx) + static_cast<std::size_t>(c)] =
                        static_cast<std::uint8_t>(mean);
                }
            }
        }
    }
    return view;
}

}  // namespace parketon::engine

#include "engine/crew/pyramidbuilder.h"

#include <algorithm>
#include <cstring>

namespace parketon::engine {

namespace {

// One row of a level from two rows of the level below (`below` null when `above` is the
// last row of an odd height): each pixel the mean of the 2 x 2, 2 x 1, 1 x 2 or 1 x 1 pixels
// that exist, rounded half up. `N` samples a pixel: 3 (BGR) or 1 (grey).
template <int N>
void HalveRows(const std::uint8_t* above, const std::uint8_t* below, int width, std::uint8_t* out) {
    const int pairs = width / 2;
    if (below != nullptr) {
        for (int x = 0; x < pairs; ++x) {
            const std::uint8_t* a = above + 2 * N * x;
            const std::uint8_t* b = below + 2 * N * x;
            for (int c = 0; c < N; ++c) {
                out[N * x + c] =
                    static_cast<std::uint8_t>((a[c] + a[c + N] + b[c] + b[c + N] + 2) >> 2);
            }
        }
        if (width % 2 != 0) {
            const std::uint8_t* a = above + 2 * N * pairs;
            const std::uint8_t* b = below + 2 * N * pairs;
            for (int c = 0; c < N; ++c) {
                out[N * pairs + c] = static_cast<std::uint8_t>((a[c] + b[c] + 1) >> 1);
            }
        }
        return;
    }
    for (int x = 0; x < pairs; ++x) {
        const std::uint8_t* a = above + 2 * N * x;
        for (int c = 0; c < N; ++c) {
            out[N * x + c] = static_cast<std::uint8_t>((a[c] + a[c + N] + 1) >> 1);
        }
    }
    if (width % 2 != 0) std::memcpy(out + N * pairs, above + 2 * N * pairs, N);
}

// The mean of four pixels of `C` colour samples and alpha (BGRA, or grey and alpha): the alpha
// the mean of the alphas, each colour the mean weighted by alpha, both rounded down; four
// transparent pixels make transparent black.
template <int C>
inline void MeanOfFour(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
                       const std::uint8_t* d, std::uint8_t* out) {
    const unsigned weight = unsigned{a[C]} + b[C] + c[C] + d[C];
    out[C] = static_cast<std::uint8_t>(weight >> 2);
    if (weight == 4 * 255) {
        // Opaque: the weighted mean is the plain one.
        for (int k = 0; k < C; ++k) {
            out[k] = static_cast<std::uint8_t>((unsigned{a[k]} + b[k] + c[k] + d[k]) >> 2);
        }
        return;
    }
    if (weight == 0) {
        for (int k = 0; k < C; ++k) out[k] = 0;
        return;
    }
    for (int k = 0; k < C; ++k) {
        const unsigned sum = unsigned{a[k]} * a[C] + unsigned{b[k]} * b[C] + unsigned{c[k]} * c[C] +
                             unsigned{d[k]} * d[C];
        out[k] = static_cast<std::uint8_t>(sum / weight);
    }
}

// As MeanOfFour, of two pixels.
template <int C>
inline void MeanOfTwo(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out) {
    const unsigned weight = unsigned{a[C]} + b[C];
    out[C] = static_cast<std::uint8_t>(weight >> 1);
    if (weight == 0) {
        for (int k = 0; k < C; ++k) out[k] = 0;
        return;
    }
    for (int k = 0; k < C; ++k) {
        out[k] =
            static_cast<std::uint8_t>((unsigned{a[k]} * a[C] + unsigned{b[k]} * b[C]) / weight);
    }
}

// As MeanOfFour, of one pixel: itself, but transparent black when it is transparent.
template <int C>
inline void MeanOfOne(const std::uint8_t* a, std::uint8_t* out) {
    if (a[C] == 0) {
        std::memset(out, 0, C + 1);
    } else {
        std::memcpy(out, a, C + 1);
    }
}

// HalveRows for rows of `C` colour samples and alpha (BGRA, grey and alpha).
template <int C>
void HalveRowsWithAlpha(const std::uint8_t* above, const std::uint8_t* below, int width,
                        std::uint8_t* out) {
    constexpr int P = C + 1;  // bytes a pixel
    const int pairs = width / 2;
    if (below != nullptr) {
        for (int x = 0; x < pairs; ++x) {
            const std::uint8_t* a = above + 2 * P * x;
            const std::uint8_t* b = below + 2 * P * x;
            MeanOfFour<C>(a, a + P, b, b + P, out + P * x);
        }
        if (width % 2 != 0)
            MeanOfTwo<C>(above + 2 * P * pairs, below + 2 * P * pairs, out + P * pairs);
        return;
    }
    for (int x = 0; x < pairs; ++x)
        MeanOfTwo<C>(above + 2 * P * x, above + 2 * P * x + P, out + P * x);
    if (width % 2 != 0) MeanOfOne<C>(above + 2 * P * pairs, out + P * pairs);
}

// The same for rows of 16-bit samples (Rgb16, Rgba16, Grey16, GreyA16), which need not be
// aligned to them.
inline std::uint16_t Sample(const std::uint8_t* pixel, int channel) {
    std::uint16_t v;
    std::memcpy(&v, pixel + 2 * channel, 2);
    return v;
}
inline void SetSample(std::uint8_t* pixel, int channel, std::uint64_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(pixel + 2 * channel, &v, 2);
}

// The mean of `count` pixels of `C` 16-bit samples, rounded half up.
template <int C>
inline void Mean16(const std::uint8_t* const* pixels, int count, std::uint8_t* out) {
    for (int c = 0; c < C; ++c) {
        std::uint64_t sum = 0;
        for (int k = 0; k < count; ++k) sum += Sample(pixels[k], c);
        SetSample(out, c, (sum + static_cast<unsigned>(count / 2)) / static_cast<unsigned>(count));
    }
}

// The mean of `count` pixels of `C` 16-bit colour samples and alpha as MeanOfFour's: the
// alpha the mean of the alphas, each colour weighted by alpha, both rounded down; all
// transparent make transparent black.
template <int C>
inline void MeanWithAlpha16(const std::uint8_t* const* pixels, int count, std::uint8_t* out) {
    std::uint64_t weight = 0;
    for (int k = 0; k < count; ++k) weight += Sample(pixels[k], C);
    SetSample(out, C, weight / static_cast<unsigned>(count));
    for (int c = 0; c < C; ++c) {
        if (weight == 0) {
            SetSample(out, c, 0);
            continue;
        }
        std::uint64_t sum = 0;
        for (int k = 0; k < count; ++k) {
            sum += std::uint64_t{Sample(pixels[k], c)} * Sample(pixels[k], C);
        }
        SetSample(out, c, sum / weight);
    }
}

using Mean16Fn = void (*)(const std::uint8_t* const*, int, std::uint8_t*);

// The mean of 16-bit pixels of `layout`.
Mean16Fn MeanOf16(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Rgba16:
            return MeanWithAlpha16<3>;
        case PixelLayout::Grey16:
            return Mean16<1>;
        case PixelLayout::GreyA16:
            return MeanWithAlpha16<1>;
        default:
            return Mean16<3>;
    }
}

// HalveRows for rows of 16-bit samples of `layout`.
void HalveRows16(const std::uint8_t* above, const std::uint8_t* below, int width,
                 PixelLayout layout, std::uint8_t* out) {
    const std::size_t bytes = BytesPerPixel(layout);
    const Mean16Fn mean = MeanOf16(layout);
    const int pairs = width / 2;
    for (int x = 0; x < (width + 1) / 2; ++x) {
        const std::uint8_t* a = above + 2 * bytes * static_cast<std::size_t>(x);
        const bool two = x < pairs;
        const std::uint8_t* pixels[4];
        int count = 0;
        pixels[count++] = a;
        if (two) pixels[count++] = a + bytes;
        if (below != nullptr) {
            const std::uint8_t* b = below + 2 * bytes * static_cast<std::size_t>(x);
            pixels[count++] = b;
            if (two) pixels[count++] = b + bytes;
        }
        mean(pixels, count, out + bytes * static_cast<std::size_t>(x));
    }
}

// Whole pairs of grid pixels from two rows grown to them (halveCentred): every mean of four.
template <int N>
void HalvePairs(const std::uint8_t* a, const std::uint8_t* b, int pairs, std::uint8_t* out) {
    for (int x = 0; x < pairs; ++x, a += 2 * N, b += 2 * N) {
        for (int c = 0; c < N; ++c) {
            out[N * x + c] =
                static_cast<std::uint8_t>((a[c] + a[c + N] + b[c] + b[c + N] + 2) >> 2);
        }
    }
}

template <int C>
void HalvePairsWithAlpha(const std::uint8_t* a, const std::uint8_t* b, int pairs,
                         std::uint8_t* out) {
    constexpr int P = C + 1;
    for (int x = 0; x < pairs; ++x, a += 2 * P, b += 2 * P)
        MeanOfFour<C>(a, a + P, b, b + P, out + P * x);
}

}  // namespace

// The rows of one level that its next tile row needs, and the row waiting for its pair.
class PyramidBuilder::Level {
public:
    Level(const PyramidPlan& plan, int level, std::pair<int, int> tileRows, int firstRow,
          std::size_t pixelBytes)
        : width(plan.level(level).width),
          height(plan.level(level).height),
          left(plan.level(level).left),
          top(plan.level(level).top),
          pixelBytes(pixelBytes),
          stride(pixelBytes * static_cast<std::size_t>(width)),
          nextRow(firstRow),
          nextTile(tileRows.first),
          endTile(tileRows.second),
          waiting(stride),
          halved(pixelBytes *
                 static_cast<std::size_t>(level > 0 ? plan.level(level - 1).width : 0)) {}

    const int width;
    const int height;
    const int left;  // where the level's pixels start in its grid
    const int top;
    const std::size_t pixelBytes;
    const std::size_t stride;
    int nextRow;  // the next row to arrive
    int nextTile;
    const int endTile;
    // Rows bufferTop .. bufferTop + buffered - 1, contiguous.
    std::vector<std::uint8_t> rows;
    int bufferTop = 0;
    int buffered = 0;
    std::vector<std::uint8_t> waiting;  // an even row until the odd one below it arrives
    std::vector<std::uint8_t> halved;   // the row made for the level above

    void keep(int y, const std::uint8_t* row) {
        if (buffered == 0) bufferTop = y;
        const std::size_t need = (static_cast<std::size_t>(buffered) + 1) * stride;
        if (rows.size() < need) rows.resize(need);
        std::memcpy(rows.data() + static_cast<std::size_t>(buffered) * stride, row, stride);
        ++buffered;
    }

    // Forgets the rows above `top`.
    void dropAbove(int top) {
        const int drop = std::min(buffered, top - bufferTop);
        if (drop <= 0) return;
        buffered -= drop;
        std::memmove(rows.data(), rows.data() + static_cast<std::size_t>(drop) * stride,
                     static_cast<std::size_t>(buffered) * stride);
        bufferTop += drop;
    }

    const std::uint8_t* at(int x, int y) const {
        return rows.data() + static_cast<std::size_t>(y - bufferTop) * stride +
               pixelBytes * static_cast<std::size_t>(x);
    }
};

PyramidBuilder::PyramidBuilder(const PyramidPlan& plan, const PyramidWork& work,
                               PyramidTileSink sink, PixelLayout layout)
    : plan_(plan),
      sink_(std::move(sink)),
      layout_(layout),
      pixelBytes_(BytesPerPixel(layout)),
      background_(BackgroundPixel(layout, qRgba(plan.background()[2], plan.background()[1],
                                                plan.background()[0], plan.background()[3]))),
      smallest_(plan.levelCount()),
      nextSourceRow_(work.firstSourceRow) {
    for (int level = 0; level < plan.levelCount(); ++level) {
        const auto rows = work.tileRows[static_cast<std::size_t>(level)];
        if (rows.first < rows.second) {
            smallest_ = level;
            break;
        }
    }
    for (int level = 0; level < plan.levelCount(); ++level) {
        levels_.push_back(level < smallest_
                              ? nullptr
                              : std::make_unique<Level>(
                                    plan, level, work.tileRows[static_cast<std::size_t>(level)],
                                    plan.levelRow(level, work.firstSourceRow), pixelBytes_));
    }
    if (plan.centred()) {
        // A level's row grown to whole pairs of its grid is at most 2 pixels wider.
        const auto wide = pixelBytes_ * static_cast<std::size_t>(plan.pictureWidth() + 2);
        backgroundRow_.resize(wide);
        for (std::size_t k = 0; k < wide; k += pixelBytes_) {
            std::memcpy(backgroundRow_.data() + k, background_.data(), pixelBytes_);
        }
        evenAbove_.resize(wide);
        evenBelow_.resize(wide);
    }
}

PyramidBuilder::~PyramidBuilder() = default;

void PyramidBuilder::addRows(const std::uint8_t* rows, int count, std::ptrdiff_t stride) {
    if (smallest_ >= plan_.levelCount()) {
        nextSourceRow_ += count;
        return;
    }
    for (int k = 0; k < count; ++k) {
        addRow(plan_.levelCount() - 1, rows + k * stride);
        ++nextSourceRow_;
    }
}

void PyramidBuilder::addRow(int level, const std::uint8_t* row) {
    Level& at = *levels_[static_cast<std::size_t>(level)];
    const int y = at.nextRow++;
    if (tap_) tap_(level, y, row);

    const int col = plan_.level(level).firstColumn;
    if (at.nextTile < at.endTile) {
        if (y >= plan_.tileRect(level, col, at.nextTile).y) at.keep(y, row);
        while (at.nextTile < at.endTile) {
            const LevelRect band = plan_.tileRect(level, col, at.nextTile);
            if (y + 1 < band.y + band.height) break;
            emitTileRow(level, at.nextTile);
            ++at.nextTile;
            if (at.nextTile < at.endTile) {
                at.dropAbove(plan_.tileRect(level, col, at.nextTile).y);
            } else {
                at.dropAbove(at.bufferTop + at.buffered);
            }
        }
    }

    if (level == smallest_) return;
    if (plan_.centred()) {
        // Rows pair up by their place in the grid; a missing one is the background's.
        if ((y + at.top) % 2 == 0) {
            if (y + 1 < at.height) {
                std::memcpy(at.waiting.data(), row, at.stride);
                return;
            }
            halveCentred(at, row, nullptr);
        } else {
            halveCentred(at, y == 0 ? nullptr : at.waiting.data(), row);
        }
        addRow(level - 1, at.halved.data());
        return;
    }
    const auto halve = [this](const std::uint8_t* above, const std::uint8_t* below, int width,
                              std::uint8_t* out) {
        switch (layout_) {
            case PixelLayout::Bgra8:
                HalveRowsWithAlpha<3>(above, below, width, out);
                break;
            case PixelLayout::GreyA8:
                HalveRowsWithAlpha<1>(above, below, width, out);
                break;
            case PixelLayout::Grey8:
                HalveRows<1>(above, below, width, out);
                break;
            case PixelLayout::Bgr8:
                HalveRows<3>(above, below, width, out);
                break;
            default:
                HalveRows16(above, below, width, layout_, out);
                break;
        }
    };
    if (y % 2 == 0) {
        if (y + 1 < at.height) {
            std::memcpy(at.waiting.data(), row, at.stride);
            return;
        }
        halve(row, nullptr, at.width, at.halved.data());
    } else {
        halve(at.waiting.data(), row, at.width, at.halved.data());
    }
    addRow(level - 1, at.halved.data());
}

void PyramidBuilder::halveCentred(Level& at, const std::uint8_t* above, const std::uint8_t* below) {
    // Each row grown to whole pairs of the grid, the background's pixel at an odd edge.
    const int before = at.left % 2;
    const int after = (at.left + at.width) % 2;
    const int pairs = (before + at.width + after) / 2;
    const std::size_t bytes = pixelBytes_;
    const auto grow = [&](const std::uint8_t* row, std::vector<std::uint8_t>& even) {
        if (row == nullptr) return backgroundRow_.data();
        std::memcpy(even.data(), backgroundRow_.data(), bytes);
        std::memcpy(even.data() + bytes * static_cast<std::size_t>(before), row, at.stride);
        std::memcpy(even.data() + bytes * static_cast<std::size_t>(before + at.width),
                    backgroundRow_.data(), bytes);
        return even.data();
    };
    const std::uint8_t* a = grow(above, evenAbove_);
    const std::uint8_t* b = grow(below, evenBelow_);
    std::uint8_t* out = at.halved.data();
    switch (layout_) {
        case PixelLayout::Bgra8:
            HalvePairsWithAlpha<3>(a, b, pairs, out);
            return;
        case PixelLayout::GreyA8:
            HalvePairsWithAlpha<1>(a, b, pairs, out);
            return;
        case PixelLayout::Grey8:
            HalvePairs<1>(a, b, pairs, out);
            return;
        case PixelLayout::Bgr8:
            HalvePairs<3>(a, b, pairs, out);
            return;
        default:
            break;
    }
    const Mean16Fn mean = MeanOf16(layout_);
    for (int x = 0; x < pairs; ++x, a += 2 * bytes, b += 2 * bytes) {
        const std::uint8_t* pixels[4] = {a, a + bytes, b, b + bytes};
        mean(pixels, 4, out + bytes * static_cast<std::size_t>(x));
    }
}

void PyramidBuilder::emitTileRow(int level, int row) {
    const Level& at = *levels_[static_cast<std::size_t>(level)];
    const int size = plan_.tileSize();
    const PyramidLevel& grid = plan_.level(level);
    for (int col = grid.firstColumn; col < grid.endColumn(); ++col) {
        if (!plan_.ownsName(level, col, row)) continue;
        const LevelRect rect = plan_.tileRect(level, col, row);
        DeepPixels pixels{at.at(rect.x, rect.y), rect.width, rect.height,
                          static_cast<std::ptrdiff_t>(at.stride), layout_};
        if (plan_.padsTiles() && (rect.width < size || rect.height < size)) {
            // The picture's part where the grid puts it (the top left but when centred), the
            // background around it.
            const auto [insetX, insetY] = plan_.tileInset(level, col, row);
            const std::size_t bytes = pixelBytes_;
            const auto tileStride = bytes * static_cast<std::size_t>(size);
            padded_.resize(tileStride * static_cast<std::size_t>(size));
            for (std::size_t k = 0; k < padded_.size(); k += bytes) {
                std::memcpy(padded_.data() + k, background_.data(), bytes);
            }
            for (int y = 0; y < rect.height; ++y) {
                std::memcpy(padded_.data() + static_cast<std::size_t>(insetY + y) * tileStride +
                                bytes * static_cast<std::size_t>(insetX),
                            at.at(rect.x, rect.y + y),
                            bytes * static_cast<std::size_t>(rect.width));
            }
            pixels = {padded_.data(), size, size, static_cast<std::ptrdiff_t>(tileStride), layout_};
        }
        sink_(level, col, row, pixels);
    }
}

void BuildPyramid(BandSource& source, const PyramidPlan& plan, const PyramidWork& work,
                  const PyramidTileSink& sink, const PyramidRowTap& tap) {
    PyramidBuilder builder(plan, work, sink, source.layout());
    if (tap) builder.setRowTap(tap);
    // Bands of 16 rows, or of the source's alignment (a TIFF's row of tiles) when that is
    // taller, each ending at a multiple of it: every piece of the source is decoded once.
    constexpr int kBandRows = 16;
    const int alignment = std::max(1, source.bandAlignment());
    const int bandRows = (kBandRows + alignment - 1) / alignment * alignment;
    const auto stride = BytesPerPixel(source.layout()) * static_cast<std::size_t>(source.width());
    std::vector<std::uint8_t> band(stride * static_cast<std::size_t>(bandRows));
    source.readOnlyForward();
    for (int top = work.firstSourceRow; top < work.endSourceRow;) {
        const int count = std::min((top / bandRows + 1) * bandRows, work.endSourceRow) - top;
        source.readRows(top, count, band.data(), stride);
        builder.addRows(band.data(), count, static_cast<std::ptrdiff_t>(stride));
        top += count;
    }
}

}  // namespace parketon::engine

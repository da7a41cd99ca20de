#include "engine/pyramid/pyramidbuilder.h"

#include <algorithm>
#include <cstring>

namespace parketon::engine {

namespace {

// One row of a level from two rows of the level below (`below` null when `above` is the
// last row of an odd height): each pixel the mean of the 2 x 2, 2 x 1, 1 x 2 or 1 x 1 pixels
// that exist, rounded half up.
void HalveRows(const std::uint8_t* above, const std::uint8_t* below, int width, std::uint8_t* out) {
    const int pairs = width / 2;
    if (below != nullptr) {
        for (int x = 0; x < pairs; ++x) {
            const std::uint8_t* a = above + 6 * x;
            const std::uint8_t* b = below + 6 * x;
            for (int c = 0; c < 3; ++c) {
                out[3 * x + c] =
                    static_cast<std::uint8_t>((a[c] + a[c + 3] + b[c] + b[c + 3] + 2) >> 2);
            }
        }
        if (width % 2 != 0) {
            const std::uint8_t* a = above + 6 * pairs;
            const std::uint8_t* b = below + 6 * pairs;
            for (int c = 0; c < 3; ++c) {
                out[3 * pairs + c] = static_cast<std::uint8_t>((a[c] + b[c] + 1) >> 1);
            }
        }
        return;
    }
    for (int x = 0; x < pairs; ++x) {
        const std::uint8_t* a = above + 6 * x;
        for (int c = 0; c < 3; ++c) {
            out[3 * x + c] = static_cast<std::uint8_t>((a[c] + a[c + 3] + 1) >> 1);
        }
    }
    if (width % 2 != 0) std::memcpy(out + 3 * pairs, above + 6 * pairs, 3);
}

}  // namespace

// The rows of one level that its next tile row needs, and the row waiting for its pair.
class PyramidBuilder::Level {
public:
    Level(const PyramidPlan& plan, int level, std::pair<int, int> tileRows, int firstRow)
        : width(plan.level(level).width),
          height(plan.level(level).height),
          stride(std::size_t{3} * static_cast<std::size_t>(width)),
          nextRow(firstRow),
          nextTile(tileRows.first),
          endTile(tileRows.second),
          waiting(stride),
          halved(std::size_t{3} * static_cast<std::size_t>((width + 1) / 2)) {}

    const int width;
    const int height;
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
               std::size_t{3} * static_cast<std::size_t>(x);
    }
};

PyramidBuilder::PyramidBuilder(const PyramidPlan& plan, const PyramidWork& work,
                               PyramidTileSink sink, std::array<std::uint8_t, 3> background)
    : plan_(plan),
      sink_(std::move(sink)),
      background_(background),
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
        const int shrinks = plan.levelCount() - 1 - level;
        levels_.push_back(level < smallest_
                              ? nullptr
                              : std::make_unique<Level>(
                                    plan, level, work.tileRows[static_cast<std::size_t>(level)],
                                    work.firstSourceRow >> shrinks));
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

    if (at.nextTile < at.endTile) {
        if (y >= plan_.tileRect(level, 0, at.nextTile).y) at.keep(y, row);
        while (at.nextTile < at.endTile) {
            const LevelRect band = plan_.tileRect(level, 0, at.nextTile);
            if (y + 1 < band.y + band.height) break;
            emitTileRow(level, at.nextTile);
            ++at.nextTile;
            if (at.nextTile < at.endTile) {
                at.dropAbove(plan_.tileRect(level, 0, at.nextTile).y);
            } else {
                at.dropAbove(at.bufferTop + at.buffered);
            }
        }
    }

    if (level == smallest_) return;
    if (y % 2 == 0) {
        if (y + 1 < at.height) {
            std::memcpy(at.waiting.data(), row, at.stride);
            return;
        }
        HalveRows(row, nullptr, at.width, at.halved.data());
    } else {
        HalveRows(at.waiting.data(), row, at.width, at.halved.data());
    }
    addRow(level - 1, at.halved.data());
}

void PyramidBuilder::emitTileRow(int level, int row) {
    const Level& at = *levels_[static_cast<std::size_t>(level)];
    const int size = plan_.tileSize();
    for (int col = 0; col < plan_.level(level).columns; ++col) {
        if (!plan_.ownsName(level, col, row)) continue;
        const LevelRect rect = plan_.tileRect(level, col, row);
        BgrPixels pixels{at.at(rect.x, rect.y), rect.width, rect.height,
                         static_cast<std::ptrdiff_t>(at.stride)};
        if (plan_.padsTiles() && (rect.width < size || rect.height < size)) {
            // The picture's part at the top left, the background around it.
            const auto tileStride = std::size_t{3} * static_cast<std::size_t>(size);
            padded_.resize(tileStride * static_cast<std::size_t>(size));
            for (std::size_t k = 0; k < padded_.size(); k += 3) {
                std::memcpy(padded_.data() + k, background_.data(), 3);
            }
            for (int y = 0; y < rect.height; ++y) {
                std::memcpy(padded_.data() + static_cast<std::size_t>(y) * tileStride,
                            at.at(rect.x, rect.y + y), std::size_t{3} * rect.width);
            }
            pixels = {padded_.data(), size, size, static_cast<std::ptrdiff_t>(tileStride)};
        }
        sink_(level, col, row, pixels);
    }
}

void BuildPyramid(BandSource& source, const PyramidPlan& plan, const PyramidWork& work,
                  const PyramidTileSink& sink, std::array<std::uint8_t, 3> background) {
    PyramidBuilder builder(plan, work, sink, background);
    constexpr int kBandRows = 16;
    const auto stride = std::size_t{3} * static_cast<std::size_t>(source.width());
    std::vector<std::uint8_t> band(stride * kBandRows);
    for (int top = work.firstSourceRow; top < work.endSourceRow; top += kBandRows) {
        const int count = std::min(kBandRows, work.endSourceRow - top);
        source.readRows(top, count, band.data(), stride);
        builder.addRows(band.data(), count, static_cast<std::ptrdiff_t>(stride));
    }
}

}  // namespace parketon::engine

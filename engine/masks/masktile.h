#pragma once

#include "engine/masks/maskbands.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace parketon::engine {

/** A window of a mask's values: `width` x `height`, rows `stride` bytes apart. */
struct MaskWindow {
    const unsigned char* values = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
};

/**
 * Makes mask tiles as PNG files in the mask's own form: grey stays grey and palette stays
 * palette (its colours and alpha kept), at the mask's bit depth. One encoder a thread.
 */
class MaskTileEncoder {
public:
    explicit MaskTileEncoder(MaskFormat format) : format_(std::move(format)) {}

    /**
     * The PNG of a tile of tileWidth x tileHeight values: `content` at its top left, and
     * `padding` in the columns and rows past it. The bytes stay valid until the next call.
     */
    std::span<const std::uint8_t> encode(const MaskWindow& content, int tileWidth, int tileHeight,
                                         std::uint32_t padding);

private:
    MaskFormat format_;
    std::vector<std::uint8_t> row_;  // one row of values
    std::vector<std::uint8_t> packed_;
    std::vector<std::uint8_t> png_;
};

/**
 * The values a foreground is made of: a set of the values 0 .. 65535, looked up in one step.
 */
class ValueSet {
public:
    ValueSet() = default;
    explicit ValueSet(std::span<const std::uint32_t> values);
    bool contains(std::uint32_t value) const {
        return value < bits_.size() * 64 && (bits_[value / 64] >> (value % 64) & 1u) != 0;
    }

private:
    std::vector<std::uint64_t> bits_;
};

/**
 * The share of the window's values that `set` holds, from 0 to 1 (the count over the
 * window's pixels); 0 for an empty window. 16-bit values for `wide`, else bytes.
 */
double ForegroundShare(const MaskWindow& window, bool wide, const ValueSet& set);

}  // namespace parketon::engine

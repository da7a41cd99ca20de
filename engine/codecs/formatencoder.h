#pragma once

#include "engine/codecs/tileencoder.h"

#include <cstdint>
#include <span>

namespace parketon::engine {

/** One format's encoder behind TileEncoder; one per thread, reused from tile to tile. */
class FormatEncoder {
public:
    virtual ~FormatEncoder() = default;
    /** The whole file for `pixels`; the bytes stay valid until the next call. */
    virtual std::span<const std::uint8_t> encode(const BgrPixels& pixels) = 0;
    /** The same for deeper pixels, in the layouts the format holds. */
    virtual std::span<const std::uint8_t> encodeDeep(const DeepPixels& pixels);
};

/** Memory that cannot be had: EOutOfResources with the system's text. */
[[noreturn]] void OutOfMemory();

/** A size the format cannot hold, reported as BmpImage reports one. */
[[noreturn]] void TooLarge();

}  // namespace parketon::engine

#pragma once

#include <cstdint>
#include <span>

namespace parketon::engine {

/**
 * Whether the bytes of a picture file end before the picture does, told by its format's own
 * structure and without decoding it: a BMP shorter than its pixel rows (or its compressed
 * data) need; a PNG whose chunks stop before IEND; a JPEG whose segments and scans stop
 * before the end-of-image marker (what follows that marker is not looked at); a WebP shorter
 * than its RIFF header says. False for a whole file and for any other kind of file: those are
 * left to their decoder.
 */
bool EndsEarly(std::span<const std::uint8_t> bytes);

}  // namespace parketon::engine

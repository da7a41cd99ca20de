/*
 * Tells from the bytes of an image file whether it stops before its own structure says it should,
 * without decoding any pixels. EndsEarly picks a check by the leading signature, and the check
 * follows the sizes or markers stored in the data. Data with no known signature counts as not
 * ending early.
 */
#include "engine/codecs/wholefile.h"

#include <algorithm>
#include <cstring>

namespace parketon::engine {

namespace {

// Takes the last byte first, at most 4 of them to fit the result: bytes 36 10 give 0x10, then
// 0x1036.
std::uint32_t Le(const std::uint8_t* p, int bytes) {
    std::uint32_t value = 0;
    for (int k = bytes - 1; k >= 0; --k) value = (value << 8) | p[k];
    return value;
}

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

bool BmpEndsEarly(std::span<const std::uint8_t> b) {
    if (b.size() < 26) return true;
    const std::uint64_t offset = Le(&b[10], 4);
    const std::uint32_t header = Le(&b[14], 4);
    std::uint64_t width = 0, height = 0, bits = 0, compression = 0, dataSize = 0;
    if (header == 12) {  // the OS/2 header: 16-bit sides
        width = Le(&b[18], 2);
        height = Le(&b[20], 2);
        bits = Le(&b[24], 2);
    } else if (header >= 40 && b.size() >= 38) {
        const auto h = static_cast<std::int32_t>(Le(&b[22], 4));
        width = static_cast<std::uint64_t>(
            std::max<std::int64_t>(static_cast<std::int32_t>(Le(&b[18], 4)), 0));
        // A negative height marks rows stored top-down. Widening before the negation keeps the
        // lowest 32-bit value from overflowing.
        height = static_cast<std::uint64_t>(h < 0 ? -std::int64_t{h} : std::int64_t{h});
        bits = Le(&b[28], 2);
        compression = Le(&b[30], 4);
        dataSize = Le(&b[34], 4);
    } else {
        return b.size() < 14u + header;
    }
    // Uncompressed rows (and bit fields) have a size of their own; compressed data has the
    // size the header gives, when it gives one.
    const bool rows = compression == 0 || compression == 3 || compression == 6;
    std::uint64_t pixels = dataSize;
    if (rows) {
        // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4
        // gives 16 bytes.
        const std::uint64_t rowBytes = (width * bits + 31) / 32 * 4;
        if (height != 0 && rowBytes > (UINT64_MAX / 2) / height) return true;  // no such file
        pixels = rowBytes * height;
    }
    return b.size() < offset + pixels;
}

bool PngEndsEarly(std::span<const std::uint8_t> b) {
    std::size_t at = 8;
    while (b.size() - at >= 12) {
        const std::uint64_t length = Be32(&b[at]);
        if (std::memcmp(&b[at + 4], "IEND", 4) == 0) return false;
        // Length, type and checksum take 12 bytes around the data. Returning once `at` passes the
        // end keeps the unsigned subtraction in the loop condition from wrapping.
        at += 12 + length;
        if (at > b.size()) return true;
    }
    return true;
}

bool JpegEndsEarly(std::span<const std::uint8_t> b) {
    std::size_t at = 2;
    while (true) {
        while (at < b.size() && b[at] != 0xFF) ++at;  // not a marker: corrupt, left to the decoder
        while (at < b.size() && b[at] == 0xFF) ++at;  // fill bytes
        if (at >= b.size()) return true;
        const std::uint8_t marker = b[at++];
        if (marker == 0xD9) return false;                                    // end of image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (b.size() - at < 2) return true;
        const std::size_t length = (std::size_t{b[at]} << 8) | b[at + 1];
        if (b.size() - at < length) return true;
        // The length counts its own two bytes but not the marker, so this lands just past the
        // segment.
        at += length;
        if (marker != 0xDA) continue;
        // The entropy-coded data of a scan runs to the next marker: 0xFF followed by neither
        // a stuffed 0x00 nor a restart marker.
        while (true) {
            if (at + 1 >= b.size()) return true;
            if (b[at] != 0xFF) {
                ++at;
                continue;
            }
            const std::uint8_t next = b[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                at += 2;
            } else if (next == 0xFF) {
                ++at;
            } else {
                // `at` stays on the 0xFF, so the outer loop reads this marker next; another scan
                // may follow.
                break;
            }
        }
    }
}

}  // namespace

bool EndsEarly(std::span<const std::uint8_t> b) {
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return BmpEndsEarly(b);
    if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return PngEndsEarly(b);
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return JpegEndsEarly(b);
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
        std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
        // The RIFF size leaves out the first 8 bytes; the sum is made in 64 bits so that a size
        // near 4 GiB cannot wrap.
        return b.size() < 8 + std::uint64_t{Le(&b[4], 4)};
    }
    return false;
}

}  // namespace parketon::engine

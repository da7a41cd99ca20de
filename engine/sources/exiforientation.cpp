#include "engine/sources/exiforientation.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace parketon::engine {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

// Reads a TIFF's 16- and 32-bit fields in its byte order, refusing any read past its end.
class TiffBytes {
public:
    TiffBytes(std::span<const unsigned char> bytes, bool big) : bytes_(bytes), big_(big) {}

    bool has(std::uint64_t at, std::uint64_t length) const {
        return at <= bytes_.size() && length <= bytes_.size() - at;
    }
    std::uint16_t u16(std::uint64_t at) const {
        const unsigned char* p = bytes_.data() + at;
        return big_ ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                    : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    }
    std::uint32_t u32(std::uint64_t at) const {
        const std::uint32_t first = u16(at);
        const std::uint32_t second = u16(at + 2);
        return big_ ? first << 16 | second : second << 16 | first;
    }

private:
    std::span<const unsigned char> bytes_;
    bool big_;
};

}  // namespace

int ExifOrientation(std::span<const unsigned char> exif) {
    static constexpr unsigned char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    if (exif.size() >= sizeof kExifHeader &&
        std::memcmp(exif.data(), kExifHeader, sizeof kExifHeader) == 0) {
        exif = exif.subspan(sizeof kExifHeader);
    }
    if (exif.size() < 8) return 1;
    bool big = false;
    if (std::memcmp(exif.data(), "MM\0*", 4) == 0) {
        big = true;
    } else if (std::memcmp(exif.data(), "II*\0", 4) != 0) {
        return 1;
    }
    const TiffBytes tiff(exif, big);
    const std::uint64_t directory = tiff.u32(4);
    if (!tiff.has(directory, 2)) return 1;
    const std::uint16_t entries = tiff.u16(directory);
    for (std::uint32_t k = 0; k < entries; ++k) {
        const std::uint64_t entry = directory + 2 + std::uint64_t{12} * k;
        if (!tiff.has(entry, 12)) return 1;
        if (tiff.u16(entry) != kOrientationTag) continue;
        // One SHORT, held in the entry's value field; anything else is not an orientation.
        if (tiff.u16(entry + 2) != kShortType || tiff.u32(entry + 4) < 1) return 1;
        const std::uint16_t value = tiff.u16(entry + 8);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

namespace {

// Exactly `length` bytes at `at`, or false where the file ends first or cannot be read.
bool ReadAt(int fd, std::uint64_t at, unsigned char* dest, std::size_t length) {
    while (length > 0) {
        const ssize_t got = ::pread(fd, dest, length, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        dest += got;
        at += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

std::uint32_t LittleU32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

int WebPOrientation(int fd) {
    unsigned char riff[12];
    if (!ReadAt(fd, 0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WEBP", 4) != 0) {
        return 1;
    }
    // The RIFF size counts from byte 8; no chunk is looked for past it.
    const std::uint64_t end = std::uint64_t{LittleU32(riff + 4)} + 8;
    std::uint64_t at = sizeof riff;
    while (at + 8 <= end) {
        unsigned char chunk[8];
        if (!ReadAt(fd, at, chunk, sizeof chunk)) return 1;
        const std::uint64_t size = LittleU32(chunk + 4);
        if (std::memcmp(chunk, "EXIF", 4) == 0) {
            std::vector<unsigned char> exif(
                static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t{1} << 16)));
            if (!ReadAt(fd, at + 8, exif.data(), exif.size())) return 1;
            return ExifOrientation(exif);
        }
        // Chunks are padded to an even size.
        at += 8 + size + (size & 1);
    }
    return 1;
}

}  // namespace parketon::engine

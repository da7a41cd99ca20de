#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace parketon::engine {

/** The 14-byte file header followed by the 40-byte info header. */
inline constexpr std::size_t kBmpHeaderSize = 14 + 40;

/** Bytes of one stored row of a 24-bit BMP: three per pixel, padded to a multiple of 4. */
constexpr std::uint64_t BmpRowStride(std::uint32_t width) {
    return (std::uint64_t{width} * 3 + 3) & ~std::uint64_t{3};
}

/** Size of a whole width x height 24-bit BMP file, headers included. */
constexpr std::uint64_t BmpFileSize(std::uint32_t width, std::uint32_t height) {
    return kBmpHeaderSize + BmpRowStride(width) * height;
}

/**
 * Whether a width x height 24-bit BMP can exist: both sides positive and the file size
 * within the format's unsigned 32-bit size field.
 */
constexpr bool BmpSizeFits(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX &&
           BmpFileSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)) <=
               UINT32_MAX;
}

/**
 * The fields of a BMP file's headers as they are stored, before any check of what they mean:
 * the file header and the info header (the 12-byte core header's fields widened to the info
 * header's). Each reader decides which of them it accepts.
 */
struct BmpHeader {
    std::uint32_t pixelOffset = 0;
    std::uint32_t infoSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative for rows stored top-down
    int planes = 0;
    int bitsPerPixel = 0;
    std::uint32_t compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
    std::uint32_t colorsUsed = 0;
};

/**
 * Decodes the headers at the start of `bytes`: "BM", then an info header of 12, 40, 52, 56,
 * 108 or 124 bytes, all of it within `bytes`. Nothing when the bytes are shorter or hold no
 * such header.
 */
std::optional<BmpHeader> DecodeBmpHeader(std::span<const std::uint8_t> bytes);

/**
 * Fills the 54 header bytes of a width x height BMP: "BM", file size, two reserved zeros,
 * pixel offset 54; info header of 40 bytes with a positive height (rows bottom-up), 1 plane,
 * 24 bits per pixel, no compression, the pixel data size, no colour table. Little-endian.
 * The size must satisfy BmpSizeFits.
 */
void WriteBmpHeader(std::span<std::uint8_t, kBmpHeaderSize> out, std::int32_t width,
                    std::int32_t height);

/**
 * A complete 24-bit BMP file laid out in memory, headers first, then the rows bottom-up.
 * Rows are addressed top-down (row(0) is the top row), so a tile is drawn in place and the
 * whole file goes out with one write. Not a QImage: any front end can fill it.
 */
class BmpImage {
public:
    /**
     * A width x height image with its headers written and its pixels undefined (call
     * fillBlack). A size that no BMP can hold throws EOutOfResources("Out of system
     * resources"); memory that cannot be had throws EOutOfResources with the system's text.
     */
    BmpImage(std::int32_t width, std::int32_t height);

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    /** Distance in bytes between two stored rows. */
    std::size_t stride() const { return stride_; }

    /** The BGR bytes of row y counted from the top, followed by the row's padding. */
    std::uint8_t* row(std::int32_t y) {
        return bytes_.get() + kBmpHeaderSize + stride_ * std::size_t(height_ - 1 - y);
    }
    const std::uint8_t* row(std::int32_t y) const {
        return bytes_.get() + kBmpHeaderSize + stride_ * std::size_t(height_ - 1 - y);
    }

    /** Every pixel black, padding included. */
    void fillBlack();

    /** The file as it is written to disk. */
    std::span<const std::uint8_t> fileBytes() const { return {bytes_.get(), size_}; }

private:
    std::int32_t width_;
    std::int32_t height_;
    std::size_t stride_;
    std::size_t size_;
    std::unique_ptr<std::uint8_t[]> bytes_;
};

/**
 * Encodes width x height pixels given as top-down BGR rows, `stride` bytes apart (width * 3
 * for packed rows), into a complete 24-bit BMP file. Throws like BmpImage for a bad size.
 */
std::vector<std::uint8_t> EncodeBmp(std::int32_t width, std::int32_t height,
                                    const std::uint8_t* bgrRows, std::ptrdiff_t stride);

}  // namespace parketon::engine

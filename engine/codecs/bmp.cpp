/*
 * Reads and writes the headers of BMP files and builds whole 24-bit files in memory. Decoding only
 * extracts stored fields, so a returned header may still hold a zero width or an odd bit depth
 * that the caller has to judge. On the writing side, BmpImage sizes one buffer and has
 * WriteBmpHeader fill its front, and EncodeBmp copies caller rows into such an image. Multi-byte
 * fields are assembled byte by byte, so the result doesn't depend on the machine's byte order.
 */
#include "engine/codecs/bmp.h"

#include "core/errors.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace parketon::engine {

namespace {

void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = std::uint8_t(value);
    at[1] = std::uint8_t(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
    at[0] = std::uint8_t(value);
    at[1] = std::uint8_t(value >> 8);
    at[2] = std::uint8_t(value >> 16);
    at[3] = std::uint8_t(value >> 24);
}

}  // namespace

std::optional<BmpHeader> DecodeBmpHeader(std::span<const std::uint8_t> bytes) {
    const auto u16 = [&](std::size_t at) { return std::uint32_t(bytes[at] | bytes[at + 1] << 8); };
    // Each byte is widened before its shift: a promoted int shifted by 24 could reach the sign
    // bit.
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
               std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
    };
    // 26 bytes cover the last core header field, the 16-bit depth at offset 24, and the size field
    // at 14 that selects the branch below.
    if (bytes.size() < 14 + 12 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
    BmpHeader header;
    header.pixelOffset = u32(10);
    header.infoSize = u32(14);
    if (header.infoSize == 12) {
        header.width = u16(18);
        header.height = u16(20);
        header.planes = int(u16(22));
        header.bitsPerPixel = int(u16(24));
        return header;
    }
    switch (header.infoSize) {
        case 40:
        case 52:
        case 56:
        case 108:
        case 124:
            break;
        default:
            return std::nullopt;
    }
    // The switch has limited infoSize to 124, so this sum can't wrap; at least 54 bytes then cover
    // the last read, offsets 46 to 49.
    if (bytes.size() < 14 + header.infoSize) return std::nullopt;
    // The signed cast keeps a top-down height negative: stored 0xFFFFFFFE becomes -2.
    header.width = std::int32_t(u32(18));
    header.height = std::int32_t(u32(22));
    header.planes = int(u16(26));
    header.bitsPerPixel = int(u16(28));
    header.compression = u32(30);
    header.colorsUsed = u32(46);
    return header;
}

void WriteBmpHeader(std::span<std::uint8_t, kBmpHeaderSize> out, std::int32_t width,
                    std::int32_t height) {
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    // For 5 x 2 pixels the stride is 16, so imageSize is 32 and the file size 86.
    const auto imageSize = static_cast<std::uint32_t>(BmpRowStride(w) * h);
    std::uint8_t* p = out.data();
    std::memset(p, 0, kBmpHeaderSize);
    // BITMAPFILEHEADER
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, static_cast<std::uint32_t>(kBmpHeaderSize) + imageSize);
    Put32(p + 10, static_cast<std::uint32_t>(kBmpHeaderSize));
    // BITMAPINFOHEADER; resolution, colours used and important stay 0.
    Put32(p + 14, 40);
    Put32(p + 18, w);
    Put32(p + 22, h);  // positive: rows are stored bottom-up
    Put16(p + 26, 1);
    Put16(p + 28, 24);
    Put32(p + 30, 0);  // BI_RGB
    Put32(p + 34, imageSize);
}

BmpImage::BmpImage(std::int32_t width, std::int32_t height)
    : width_(width), height_(height), stride_(0), size_(0) {
    // Must come before the casts below, which would turn a negative side into a huge unsigned one.
    if (!BmpSizeFits(width, height))
        throw EOutOfResources(QStringLiteral("Out of system resources"));
    stride_ = static_cast<std::size_t>(BmpRowStride(static_cast<std::uint32_t>(width)));
    size_ = static_cast<std::size_t>(
        BmpFileSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)));
    // The nothrow form yields null instead of std::bad_alloc, so the failure can be reported as
    // EOutOfResources.
    bytes_.reset(new (std::nothrow) std::uint8_t[size_]);
    if (!bytes_) throw EOutOfResources(SystemErrorText(ENOMEM));
    WriteBmpHeader(std::span<std::uint8_t, kBmpHeaderSize>(bytes_.get(), kBmpHeaderSize), width,
                   height);
}

void BmpImage::fillBlack() {
    std::memset(bytes_.get() + kBmpHeaderSize, 0, size_ - kBmpHeaderSize);
}

std::vector<std::uint8_t> EncodeBmp(std::int32_t width, std::int32_t height,
                                    const std::uint8_t* bgrRows, std::ptrdiff_t stride) {
    BmpImage image(width, height);
    // The copy below leaves row padding untouched; without this, uninitialised bytes would reach
    // the file. At width 5, 15 bytes are copied and the 16th stays 0.
    image.fillBlack();
    const auto rowBytes = static_cast<std::size_t>(width) * 3;
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(image.row(y), bgrRows + stride * y, rowBytes);
    const auto bytes = image.fileBytes();
    return {bytes.begin(), bytes.end()};
}

}  // namespace parketon::engine

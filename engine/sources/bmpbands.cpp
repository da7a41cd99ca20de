#include "engine/sources/bmpbands.h"

#include "engine/codecs/bmp.h"
#include "engine/sources/sourcesupport.h"

#include "core/errors.h"
#include "core/fileopen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace parketon::engine {

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitFields = 3;

std::uint32_t U16(const unsigned char* p) {
    return p[0] | (std::uint32_t{p[1]} << 8);
}
std::uint32_t U32(const unsigned char* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool ReadAt(int fd, void* buffer, std::size_t size, std::int64_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// Reads into the buffers of `parts` one after the other, from `offset` on; false on a short
// read or an error. Leaves `parts` consumed.
bool ReadVecAt(int fd, std::vector<iovec>& parts, std::int64_t offset) {
    std::size_t first = 0;
    while (first < parts.size()) {
        const auto count = static_cast<int>(std::min<std::size_t>(parts.size() - first, IOV_MAX));
        const ssize_t got = ::preadv(fd, parts.data() + first, count, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        offset += got;
        auto left = static_cast<std::size_t>(got);
        while (first < parts.size() && left >= parts[first].iov_len) {
            left -= parts[first].iov_len;
            ++first;
        }
        if (left > 0) {
            parts[first].iov_base = static_cast<unsigned char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
}

// One colour channel of a bit-field pixel scaled to 8 bits the way the window's BMP reader
// scales it: a narrower channel is shifted up (a full 5-bit channel gives 248, not 255).
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    explicit Channel(std::uint32_t m) : mask(m) {
        if (mask == 0) return;
        while (((mask >> shift) & 1u) == 0) ++shift;
        while (bits < 32 - shift && ((mask >> (shift + bits)) & 1u) != 0) ++bits;
    }
    unsigned char operator()(std::uint32_t pixel) const {
        if (bits == 0) return 0;
        const std::uint32_t value = (pixel & mask) >> shift;
        if (bits >= 8) return static_cast<unsigned char>(value >> (bits - 8));
        return static_cast<unsigned char>(value << (8 - bits));
    }
};

class BmpBands : public BandSource {
public:
    BmpBands(FileHandle& file, const BmpLayout& layout)
        : layout_(layout),
          fd_(file.release()),
          red_(layout.masks[0]),
          green_(layout.masks[1]),
          blue_(layout.masks[2]) {
#ifdef POSIX_FADV_SEQUENTIAL
        ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    }

    int width() const override {
        return layout_.width;
    }
    int height() const override {
        return layout_.height;
    }

    // Every row lies at a place of its own in the file: rows passed over are not read at all.
    void skipRows(int top, int count) override {
        if (count > 0 && (top < 0 || top > height() - count)) {
            throw std::out_of_range("rows outside the picture");
        }
    }

    void readRows(int top, int count, unsigned char* dest, std::size_t stride) override {
        const auto rowStride = static_cast<std::size_t>(layout_.rowStride);
        const auto rowBytes = static_cast<std::size_t>(layout_.width) * 3;
        if (layout_.bitsPerPixel == 24) {
            readBand24(top, count, dest, stride, rowBytes, rowStride);
            return;
        }
        // Row by row in file order (forward through the file, which read-ahead likes):
        // memory stays at the band plus one stored row.
        row_.resize(rowStride);
        for (int n = 0; n < count; ++n) {
            const int k = layout_.topDown ? n : count - 1 - n;  // band row, counted from the top
            const std::int64_t fileRow = layout_.topDown
                                             ? std::int64_t{top} + k
                                             : std::int64_t{layout_.height} - 1 - top - k;
            const std::int64_t offset = layout_.pixelOffset + fileRow * layout_.rowStride;
            unsigned char* out = dest + stride * static_cast<std::size_t>(k);
            if (!ReadAt(fd_.get(), row_.data(), rowStride, offset)) throw EReadError();
            convertRow(row_.data(), out);
        }
    }

private:
    // A band of 24-bit rows lies in one piece of the file (in reverse order for a bottom-up
    // file): one vectored read puts each row straight into its place and each row's padding
    // into a scratch buffer.
    void readBand24(int top, int count, unsigned char* dest, std::size_t stride,
                    std::size_t rowBytes, std::size_t rowStride) {
        const std::size_t padding = rowStride - rowBytes;
        row_.resize(padding);
        parts_.clear();
        for (int n = 0; n < count; ++n) {                       // in file order
            const int k = layout_.topDown ? n : count - 1 - n;  // band row, counted from the top
            parts_.push_back({dest + stride * static_cast<std::size_t>(k), rowBytes});
            // The last row's padding is not needed, and a file may end without it.
            if (padding > 0 && n + 1 < count) parts_.push_back({row_.data(), padding});
        }
        const std::int64_t firstFileRow =
            layout_.topDown ? top : std::int64_t{layout_.height} - top - count;
        if (!ReadVecAt(fd_.get(), parts_, layout_.pixelOffset + firstFileRow * layout_.rowStride))
            throw EReadError();
    }

    void convertRow(const unsigned char* in, unsigned char* out) const {
        const int w = layout_.width;
        switch (layout_.bitsPerPixel) {
            case 32:
                if (!layout_.bitFields) {
                    for (int x = 0; x < w; ++x, in += 4, out += 3) {
                        out[0] = in[0];
                        out[1] = in[1];
                        out[2] = in[2];
                    }
                    return;
                }
                for (int x = 0; x < w; ++x, in += 4) putMasked(U32(in), out);
                return;
            case 16:
                for (int x = 0; x < w; ++x, in += 2) putMasked(U16(in), out);
                return;
            default:
                break;
        }
        const int bits = layout_.bitsPerPixel;
        const int perByte = 8 / bits;
        const unsigned indexMask = (1u << bits) - 1;
        for (int x = 0; x < w; ++x) {
            const unsigned byte = in[x / perByte];
            const int shift = 8 - bits * (x % perByte + 1);
            putRgb(layout_.palette[(byte >> shift) & indexMask], out);
        }
    }

    void putMasked(std::uint32_t pixel, unsigned char*& out) const {
        out[0] = blue_(pixel);
        out[1] = green_(pixel);
        out[2] = red_(pixel);
        out += 3;
    }
    static void putRgb(std::uint32_t rgb, unsigned char*& out) {
        out[0] = static_cast<unsigned char>(rgb);
        out[1] = static_cast<unsigned char>(rgb >> 8);
        out[2] = static_cast<unsigned char>(rgb >> 16);
        out += 3;
    }

    BmpLayout layout_;
    FileHandle fd_;
    Channel red_, green_, blue_;
    std::vector<unsigned char> row_;  // one stored row, or a 24-bit row's padding
    std::vector<iovec> parts_;        // where each piece of a 24-bit band goes
};

}  // namespace

namespace {

// The start of a BMP file, where all the headers of a file that can be streamed lie.
struct BmpHead {
    unsigned char bytes[14 + 124 + 12] = {};
    std::size_t size = 0;  // how many of them the file has
    std::int64_t fileSize = 0;
};

bool ReadHead(int fd, BmpHead& head) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    head.fileSize = static_cast<std::int64_t>(st.st_size);
    const ssize_t got = ::pread(fd, head.bytes, sizeof head.bytes, 0);
    if (got < 0) return false;
    head.size = static_cast<std::size_t>(got);
    return true;
}

// The pixel formats read here: uncompressed 1 to 32 bits, bit fields at 16 and 32 bits.
bool TakePixelFormat(const BmpHeader& header, BmpLayout& layout) {
    if (header.planes != 1) return false;
    const int bpp = header.bitsPerPixel;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    // The window reads plain 24- and 32-bit rows itself and hands the rest to Qt's reader,
    // which does not know the 52- and 56-byte headers: those files are left to the window.
    if ((header.infoSize == 52 || header.infoSize == 56) &&
        (header.compression != kBiRgb || bpp < 24)) {
        return false;
    }
    if (header.compression != kBiRgb && header.compression != kBiBitFields) return false;
    layout.bitsPerPixel = bpp;
    return true;
}

// The colour masks: stored for bit fields, the 5-5-5 default for a plain 16-bit file.
bool TakeMasks(const BmpHead& head, const BmpHeader& header, BmpLayout& layout) {
    const int bpp = layout.bitsPerPixel;
    if (header.compression == kBiBitFields) {
        if (bpp != 16 && bpp != 32) return false;
        // A 40-byte header keeps its masks right after it; later headers hold them inside.
        const unsigned char* info = head.bytes + 14;
        const unsigned char* masks = info + 40;
        if (head.size < 14 + 40 + 12) return false;
        layout.bitFields = true;
        for (int k = 0; k < 3; ++k) layout.masks[k] = U32(masks + 4 * k);
        // The window's reader refuses an alpha mask of all 32 bits (v4 and v5 headers).
        if (header.infoSize >= 108 && U32(info + 52) == 0xFFFFFFFFu) return false;
        // Only the usual masks are read here: contiguous and at most 8 bits wide. Anything
        // odder goes to the whole-picture reader, which decides what it means.
        for (const std::uint32_t mask : layout.masks) {
            const Channel channel(mask);
            if (mask == 0 || channel.bits > 8 ||
                (mask >> channel.shift) != (1u << channel.bits) - 1) {
                return false;
            }
        }
    } else if (bpp == 16) {
        layout.bitFields = true;
        layout.masks[0] = 0x7C00;
        layout.masks[1] = 0x03E0;
        layout.masks[2] = 0x001F;
    }
    return true;
}

// Size, row order and where the rows lie: every row must be in the file, after the headers.
bool TakeGeometry(const BmpHead& head, const BmpHeader& header, BmpLayout& layout) {
    layout.width = static_cast<int>(header.width);
    if (layout.width <= 0 || header.height == 0 || header.height == INT32_MIN) return false;
    layout.topDown = header.height < 0;
    layout.height = static_cast<int>(header.height < 0 ? -header.height : header.height);
    layout.pixelOffset = header.pixelOffset;
    layout.rowStride = ((std::int64_t{layout.width} * layout.bitsPerPixel + 31) / 32) * 4;
    // Rows that start inside the headers: the window reads them from after the headers, so
    // they are left to it. A 40-byte header's bit-field masks follow it.
    const std::int64_t maskBytes =
        header.compression == kBiBitFields && header.infoSize == 40 ? 12 : 0;
    if (layout.pixelOffset < 14 + header.infoSize + maskBytes) return false;
    // Divided, not multiplied: a declared 2^31 x 2^31 at 32 bits overflows 64 bits.
    if (layout.pixelOffset > head.fileSize ||
        layout.height > (head.fileSize - layout.pixelOffset) / layout.rowStride) {
        return false;
    }
    return true;
}

// The colour table of an indexed file, 256 entries whatever the file holds.
bool ReadPalette(int fd, const BmpHeader& header, BmpLayout& layout) {
    const int bpp = layout.bitsPerPixel;
    if (bpp > 8) return true;
    const std::uint32_t maxColors = 1u << bpp;
    // More colours than the pixels can index: the window refuses the file, and so does the
    // whole-picture path it is left to.
    if (header.colorsUsed > maxColors) return false;
    const bool core = header.infoSize == 12;
    const std::uint32_t count = (header.colorsUsed == 0 || core) ? maxColors : header.colorsUsed;
    const int entrySize = core ? 3 : 4;
    const std::int64_t paletteAt = 14 + std::int64_t{header.infoSize};
    if (paletteAt + std::int64_t{count} * entrySize > layout.pixelOffset) return false;
    std::vector<unsigned char> raw(static_cast<std::size_t>(count) * entrySize);
    if (!ReadAt(fd, raw.data(), raw.size(), paletteAt)) return false;
    // Indices past the table read as black, as the window's export reads them, except in a
    // 1-bit picture with a one-colour table: the window shows its other index white.
    layout.palette.assign(256, 0);
    if (bpp == 1 && count == 1) layout.palette[1] = 0xFFFFFF;
    for (std::uint32_t k = 0; k < count; ++k) {
        const unsigned char* e = raw.data() + std::size_t{k} * entrySize;
        layout.palette[k] = e[0] | (std::uint32_t{e[1]} << 8) | (std::uint32_t{e[2]} << 16);
    }
    return true;
}

}  // namespace

std::unique_ptr<BmpLayout> ProbeStreamableBmp(const QString& path) {
    int error = 0;
    const FileHandle fd(TryOpenRegularFile(path, error));  // never waits on a FIFO
    if (fd.get() < 0) return nullptr;
    return ProbeStreamableBmp(fd.get());
}

std::unique_ptr<BmpLayout> ProbeStreamableBmp(int fd) {
    BmpHead head;
    if (!ReadHead(fd, head)) return nullptr;
    const std::optional<BmpHeader> header = DecodeBmpHeader({head.bytes, head.size});
    if (!header) return nullptr;
    auto layout = std::make_unique<BmpLayout>();
    if (!TakePixelFormat(*header, *layout) || !TakeMasks(head, *header, *layout) ||
        !TakeGeometry(head, *header, *layout) || !ReadPalette(fd, *header, *layout)) {
        return nullptr;
    }
    return layout;
}

std::unique_ptr<BandSource> OpenBmpBands(FileHandle& file, const BmpLayout& layout) {
    return std::make_unique<BmpBands>(file, layout);
}

std::unique_ptr<BandSource> OpenBmpBands(const QString& path, const BmpLayout& layout) {
    FileHandle file(OpenRegularFile(path));
    return OpenBmpBands(file, layout);
}

}  // namespace parketon::engine

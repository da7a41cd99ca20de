#include "engine/sources/pictureheader.h"

#include "core/fileopen.h"
#include "engine/codecs/bmp.h"
#include "engine/sources/jpegbands.h"
#include "engine/sources/pngbands.h"
#include "engine/sources/sourcesupport.h"
#include "engine/sources/tiffbands.h"

#include <webp/decode.h>

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <optional>

namespace parketon::engine {

namespace {

PictureFormat Sniff(const unsigned char* head, std::size_t size) {
    // Lengths are passed explicitly because some signatures contain a zero byte, where a string
    // length would stop. The size test comes first, so a short or empty file matches nothing.
    const auto starts = [&](const char* magic, std::size_t length, std::size_t at = 0) {
        return size >= at + length && std::memcmp(head + at, magic, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return PictureFormat::Png;
    if (starts("\xff\xd8\xff", 3)) return PictureFormat::Jpeg;
    // Both byte orders, each as classic TIFF ('*', 42) and BigTIFF ('+', 43).
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) {
        return PictureFormat::Tiff;
    }
    // RIFF is a container for other kinds too; the four bytes after it hold a length, so the kind
    // is compared at offset 8.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return PictureFormat::WebP;
    if (starts("BM", 2)) return PictureFormat::Bmp;
    return PictureFormat::Unknown;
}

// The size in a BMP's headers, through the engine's one BMP header decoder, and whether its
// rows lie uncompressed in the file (no compression or bit-field masks only).
void ReadBmpHeader(const unsigned char* head, std::size_t size, PictureHeader& header) {
    const std::optional<BmpHeader> bmp = DecodeBmpHeader({head, size});
    if (!bmp) return;
    // A negative height marks rows stored from the top down; only the size matters here.
    const std::int64_t height = bmp->height < 0 ? -bmp->height : bmp->height;
    // Returning before any field is set leaves 0 x 0, never half a size.
    if (bmp->width <= 0 || height <= 0 || bmp->width > INT32_MAX || height > INT32_MAX) return;
    header.width = static_cast<int>(bmp->width);
    header.height = static_cast<int>(height);
    header.streamable = bmp->compression == 0 || bmp->compression == 3;
}

std::uint32_t Le32(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// Reads `size` bytes at `offset` of the file open on `fd`; false when it ends first.
bool ReadAt(int fd, std::uint64_t offset, unsigned char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

QByteArray WebpProfile(int fd) {
    // RIFF, its size, WEBP; then chunks of a four-letter name, a size and the data, padded to
    // an even size. The ICCP chunk follows VP8X (whose flags announce it) before the picture's
    // data; the chunks are followed up to the picture's first one.
    unsigned char head[30];
    if (!ReadAt(fd, 0, head, sizeof head) || std::memcmp(head + 12, "VP8X", 4) != 0) return {};
    if ((head[20] & 0x20) == 0) return {};  // no ICC profile in the flags
    const std::uint64_t riffEnd = std::uint64_t{Le32(head + 4)} + 8;
    std::uint64_t at = 12;
    for (int chunk = 0; chunk < 64 && at + 8 <= riffEnd; ++chunk) {
        unsigned char chunkHead[8];
        if (!ReadAt(fd, at, chunkHead, sizeof chunkHead)) return {};
        const std::uint64_t size = Le32(chunkHead + 4);
        if (std::memcmp(chunkHead, "ICCP", 4) == 0) {
            if (size == 0 || size > kMostProfileBytes || at + 8 + size > riffEnd) return {};
            QByteArray profile(static_cast<qsizetype>(size), Qt::Uninitialized);
            if (!ReadAt(fd, at + 8, reinterpret_cast<unsigned char*>(profile.data()), size)) {
                return {};
            }
            return profile;
        }
        if (std::memcmp(chunkHead, "VP8 ", 4) == 0 || std::memcmp(chunkHead, "VP8L", 4) == 0 ||
            std::memcmp(chunkHead, "ANMF", 4) == 0 || std::memcmp(chunkHead, "ALPH", 4) == 0) {
            return {};
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

PictureHeader ProbeHeader(const QString& path) {
    const FileHandle fd(OpenRegularFile(path));
    return ProbeHeader(path, fd.get());
}

PictureHeader ProbeHeader(const QString& path, int fd) {
    PictureHeader header;
    unsigned char head[4096];
    std::size_t size = 0;
    while (size < sizeof head) {
        const ssize_t got = ::pread(fd, head + size, sizeof head - size, static_cast<off_t>(size));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size += static_cast<std::size_t>(got);
    }
    header.format = Sniff(head, size);
    switch (header.format) {
        case PictureFormat::Png: {
            const PngInfo png = ProbePng(path, fd);
            header.width = png.width;
            header.height = png.height;
            header.streamable = !png.interlaced;
            header.native = png.native;
            header.profile = png.profile;
            if (png.bitDepth == 16) header.decodedPixelBytes = 8;
            // The library's row and the row before it (for the filters), of up to 16-bit RGBA,
            // and the row converted from them.
            header.decoderBandBytes = static_cast<std::uint64_t>(png.width) * 8 * 3;
            break;
        }
        case PictureFormat::Jpeg: {
            const JpegInfo jpeg = ProbeJpeg(path, fd);
            header.width = jpeg.width;
            header.height = jpeg.height;
            header.streamable = jpeg.sequential;
            header.native = jpeg.grey ? PixelLayout::Grey8 : PixelLayout::Bgr8;
            header.cmyk = jpeg.cmyk;
            header.profile = jpeg.profile;
            header.decoderWholeBytes = jpeg.coefficientBytes;
            header.decoderBandBytes = jpeg.rowBufferBytes;
            break;
        }
        case PictureFormat::Tiff: {
            const TiffInfo tiff = ProbeTiff(path, fd);
            header.width = tiff.width;
            header.height = tiff.height;
            header.streamable = tiff.streamable;
            header.native = tiff.native;
            header.cmyk = tiff.cmyk;
            header.profile = tiff.profile;
            // Qt's reader holds floating-point samples as 32-bit floats (16 bytes a pixel) or
            // half floats, 16-bit ones as RGBA64.
            if (tiff.floating) {
                header.decodedPixelBytes = tiff.bitsPerSample > 16 ? 16 : 8;
            } else if (tiff.bitsPerSample == 16) {
                header.decodedPixelBytes = 8;
            }
            header.decoderBandBytes = tiff.pieceBytes;
            break;
        }
        case PictureFormat::WebP: {
            int width = 0;
            int height = 0;
            if (WebPGetInfo(head, size, &width, &height)) {
                header.width = width;
                header.height = height;
            }
            header.profile = WebpProfile(fd);
            break;
        }
        case PictureFormat::Bmp:
            ReadBmpHeader(head, size, header);
            break;
        case PictureFormat::Unknown:
            break;
    }
    return header;
}

}  // namespace parketon::engine

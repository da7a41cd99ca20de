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
    const auto starts = [&](const char* magic, std::size_t length, std::size_t at = 0) {
        return size >= at + length && std::memcmp(head + at, magic, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return PictureFormat::Png;
    if (starts("\xff\xd8\xff", 3)) return PictureFormat::Jpeg;
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) {
        return PictureFormat::Tiff;
    }
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return PictureFormat::WebP;
    if (starts("BM", 2)) return PictureFormat::Bmp;
    return PictureFormat::Unknown;
}

// The size in a BMP's headers, through the engine's one BMP header decoder, and whether its
// rows lie uncompressed in the file (no compression or bit-field masks only).
void ReadBmpHeader(const unsigned char* head, std::size_t size, PictureHeader& header) {
    const std::optional<BmpHeader> bmp = DecodeBmpHeader({head, size});
    if (!bmp) return;
    const std::int64_t height = bmp->height < 0 ? -bmp->height : bmp->height;
    if (bmp->width <= 0 || height <= 0 || bmp->width > INT32_MAX || height > INT32_MAX) return;
    header.width = static_cast<int>(bmp->width);
    header.height = static_cast<int>(height);
    header.streamable = bmp->compression == 0 || bmp->compression == 3;
}

}  // namespace

PictureHeader TiffHeader(const TiffInfo& tiff) {
    PictureHeader header;
    header.format = PictureFormat::Tiff;
    header.width = tiff.width;
    header.height = tiff.height;
    header.streamable = tiff.streamable;
    header.native = tiff.native;
    // Qt's reader holds floating-point samples as 32-bit floats (16 bytes a pixel) or
    // half floats, 16-bit ones as RGBA64.
    if (tiff.floating) {
        header.decodedPixelBytes = tiff.bitsPerSample > 16 ? 16 : 8;
    } else if (tiff.bitsPerSample == 16) {
        header.decodedPixelBytes = 8;
    }
    header.decoderBandBytes = tiff.pieceBytes;
    return header;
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
            header.decoderWholeBytes = jpeg.coefficientBytes;
            header.decoderBandBytes = jpeg.rowBufferBytes;
            break;
        }
        case PictureFormat::Tiff:
            header = TiffHeader(ProbeTiff(path, fd));
            break;
        case PictureFormat::WebP: {
            int width = 0;
            int height = 0;
            if (WebPGetInfo(head, size, &width, &height)) {
                header.width = width;
                header.height = height;
            }
            break;
        }
        case PictureFormat::Bmp:
            ReadBmpHeader(head, size, header);
            break;
        case PictureFormat::Unknown:
        case PictureFormat::Slide:  // told by FindPictureLevel, never by the first bytes
            break;
    }
    return header;
}

}  // namespace parketon::engine

#pragma once

#include "engine/pixels/pixellayout.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace parketon::engine {

struct PictureLevel;
struct TiffInfo;

/** The kinds of picture file whose header is read here. */
enum class PictureFormat { Unknown, Bmp, Png, Jpeg, Tiff, WebP, Slide };

/** What a picture file's header says, read without decoding any pixel. */
struct PictureHeader {
    PictureFormat format = PictureFormat::Unknown;
    int width = 0;  // 0 when the header does not tell
    int height = 0;
    bool streamable = false;    // whether its band source reads it band by band
    int decodedPixelBytes = 4;  // bytes a pixel takes decoded whole (8 for 16-bit samples,
                                // 16 for floating-point ones)
    // The layout that holds the picture's samples, as the header of a PNG, JPEG or TIFF tells
    // it (grey or colour, alpha, 16 bits); Bgr8 for the others.
    PixelLayout native = PixelLayout::Bgr8;
    // Bytes a pixel of a band takes where the layout the band is read in is known ahead (a
    // grey picture read as grey); 0: decodedPixelBytes, the most of any layout.
    int bandPixelBytes = 0;
    // What the decoder holds beside the decoded picture: a progressive JPEG's coefficients.
    std::uint64_t decoderWholeBytes = 0;
    // What a band source's decoder holds whatever the band: a strip, a row of tiles, the
    // library's row buffers.
    std::uint64_t decoderBandBytes = 0;
    // The ICC colour profile the file carries (PNG iCCP, JPEG APP2 markers, TIFF tag 34675,
    // WebP ICCP chunk), empty when it carries none (the picture is then sRGB).
    QByteArray profile;
    // CMYK pixels (JPEG, TIFF): the sources give them as sRGB, through `profile`, or the
    // standard CMYK profile when the file carries none.
    bool cmyk = false;
    // The Exif orientation the file gives (JPEG APP1, PNG eXIf, TIFF tag, WebP EXIF chunk;
    // 1 when none), and whether width and height are those of the picture turned by it, as
    // its band source gives it (SourceOptions::applyOrientation).
    int orientation = 1;
    bool oriented = false;
    // The level of a slide or a pyramidal TIFF that is read (FindPictureLevel); none for a
    // picture of one level read as it is.
    std::shared_ptr<const PictureLevel> level;
};

/** The header fields of a TIFF picture whose directory ProbeTiff read. */
PictureHeader TiffHeader(const TiffInfo& tiff);

/**
 * Reads the format (from the file's first bytes, not its name), the picture size and its
 * Exif orientation of `path` from its header alone: PNG, JPEG and TIFF through their libraries,
 * WebP through WebPGetInfo, BMP from its header fields. A file that cannot be opened throws "Cannot
 * open file ..."; a PNG, JPEG or TIFF whose header is damaged throws "Cannot read picture ..."; a
 * BMP or WebP header that does not tell its size, or a file of another kind, gives a size of 0 x 0
 * (its reader then says what is wrong). The colour
 * profile is read with the header, from the same open file (a PNG's chunks before its first
 * IDAT, a JPEG's markers before its first scan, a TIFF's first directory, a WebP's chunks
 * before its picture's).
 */
PictureHeader ProbeHeader(const QString& path);

/** The most bytes of an ICC profile read from a WebP file's ICCP chunk. */
inline constexpr std::uint64_t kMostProfileBytes = 16u << 20;

/**
 * The ICC profile of the WebP file open on `fd` (read through pread): the data of its ICCP
 * chunk when its VP8X chunk announces one; empty when it has none, or the chunk does not fit
 * the file (or kMostProfileBytes).
 */
QByteArray WebpProfile(int fd);

/**
 * As ProbeHeader, reading the file open on `fd` (from its start, through pread: the
 * descriptor's offset is neither used nor moved), which stays the caller's.
 */
PictureHeader ProbeHeader(const QString& path, int fd);

}  // namespace parketon::engine

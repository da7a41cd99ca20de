#pragma once

#include "engine/sources/bandsource.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace parketon::engine {

/**
 * How a mask's samples are stored: grey levels or palette indices of 1, 2, 4, 8 or 16 bits,
 * and for a palette its colours (RGB triples) and their alpha (as a PNG's tRNS: possibly
 * shorter than the palette, or empty). Mask values are these samples, never colours.
 */
struct MaskFormat {
    int bitDepth = 8;
    bool palette = false;
    std::vector<std::uint8_t> colours;  // 3 bytes an entry
    std::vector<std::uint8_t> alpha;    // 1 byte an entry, for the first entries
    friend bool operator==(const MaskFormat&, const MaskFormat&) = default;

    /** The bytes one value takes in a row of a mask's bands: 2 for 16 bits, else 1. */
    std::size_t bytesPerValue() const { return bitDepth == 16 ? 2 : 1; }
    /** The largest value a sample holds. */
    std::uint32_t mostValue() const { return (std::uint32_t{1} << bitDepth) - 1; }
};

/** What a mask file's header says: its size, and how its samples are stored. */
struct MaskHeader {
    QString path;
    int width = 0;
    int height = 0;
    MaskFormat format;
};

/**
 * Reads the header of a mask: a PNG of grey (1 to 16 bits, no alpha) or palette samples, an
 * uncompressed BMP of 1, 4 or 8 bits a pixel (palette indices), or a TIFF of one value a pixel
 * (TiffMaskBands). The format is told by the
 * file's first bytes. A lossy picture (JPEG, lossy WebP, a JPEG-compressed TIFF), another
 * format, or a file holding colours rather than values is refused with a UsageError that names the
 * file and why; a file that cannot be opened throws "Cannot open file ...", a damaged one "Cannot
 * read picture ...".
 */
MaskHeader ReadMaskHeader(const QString& path);

/**
 * Unpacks a row of `width` samples of `depth` bits (most significant first, 16 bits
 * big-endian, as PNG and BMP store them) into one byte a value, or a host-order 16-bit value.
 */
void UnpackMaskRow(const unsigned char* in, int width, int depth, unsigned char* out);

/**
 * The mask's values, band by band, at the mask's own size: one value a pixel, as 8-bit
 * samples (depths up to 8, each value unpacked to a byte) or 16-bit samples in the machine's
 * byte order; layout() is Grey8 or Grey16, and the samples are values, not grey levels.
 */
std::unique_ptr<BandSource> OpenMaskBands(const MaskHeader& header);

/**
 * A mask's bands at a picture's size: each value of `low` repeated `factorX` times across
 * and `factorY` times down (the last column and row cut at width x height), nothing averaged.
 * Reads `low` forward, one of its rows at a time.
 */
std::unique_ptr<BandSource> ReplicatedBands(std::unique_ptr<BandSource> low, int factorX,
                                            int factorY, int width, int height);

/** A mask (a mask tile) read whole: its size, form, and values as OpenMaskBands gives them. */
struct MaskImage {
    int width = 0;
    int height = 0;
    MaskFormat format;
    std::vector<unsigned char> values;  // width x height, bytesPerValue() each
};

/**
 * Decodes a PNG of grey or palette values held in memory; `name` names it in the failures
 * ("Cannot read picture ..." for a damaged file, one of colours, or one of more than
 * `mostPixels` pixels, refused from its header before anything is allocated).
 */
MaskImage DecodeMaskPng(std::span<const std::uint8_t> png, const QString& name,
                        std::int64_t mostPixels);

/** How a mask's pixels map onto a picture's: each mask pixel covers factorX x factorY. */
struct MaskScale {
    int factorX = 1;
    int factorY = 1;
};

/**
 * The scale of a width x height mask beside a pictureWidth x pictureHeight picture: the mask
 * is the picture's size divided by a whole factor on each axis, exactly; or divided by one
 * factor on both axes and rounded up (the last column and row of the mask covering what is
 * left). Nothing otherwise.
 */
std::optional<MaskScale> MaskScaleFor(int pictureWidth, int pictureHeight, int width, int height);

}  // namespace parketon::engine

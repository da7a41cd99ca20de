#pragma once

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace parketon::cut {

/**
 * Where the cutter takes its pixels from, a band of whole rows at a time, always as 24-bit
 * BGR (the byte order of a 24-bit BMP row). Called from one thread only.
 */
class BandSource {
public:
    virtual ~BandSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    /** Fills rows top .. top + count - 1 into `dest`, each `stride` bytes after the last. */
    virtual void readRows(int top, int count, unsigned char* dest, std::size_t stride) = 0;
};

/**
 * The pixel layout of a BMP file whose rows can be read straight from the file: no
 * compression (or only bit-field masks), 1, 4, 8, 16, 24 or 32 bits per pixel.
 */
struct BmpLayout {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitsPerPixel = 0;
    std::int64_t pixelOffset = 0;
    std::int64_t rowStride = 0;
    bool bitFields = false;
    std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue
    std::vector<std::uint32_t> palette;  // 0xRRGGBB, 256 entries for indexed layouts
};

/**
 * The streamable layout of the BMP file `path`, or nothing when the file is not a BMP, is
 * compressed, or is shorter than its pixel rows (the whole-picture path then decides).
 */
std::unique_ptr<BmpLayout> ProbeStreamableBmp(const QString& path);

/** Reads the bands of an uncompressed BMP from its file, never holding more than a band. */
std::unique_ptr<BandSource> OpenBmpBands(const QString& path, const BmpLayout& layout);

/**
 * Bands of a picture held whole in memory, the rows converted exactly as the window's export
 * converts a tile's pixels. Bands of the first band's height at multiples of it are converted
 * whole; bands that start elsewhere (overlapping tiles, an equal split) a row at a time. A
 * null image (the picture is not a bitmap) fails at the first band with "Can only modify an
 * image if it contains a bitmap".
 */
std::unique_ptr<BandSource> ImageBands(QImage image);

}  // namespace parketon::cut

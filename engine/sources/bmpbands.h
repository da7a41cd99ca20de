#pragma once

#include "engine/sources/bandsource.h"
#include "engine/sources/sourcesupport.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace parketon::engine {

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

/** As ProbeStreamableBmp, reading the file open on `fd` (through pread), which stays the caller's.
 */
std::unique_ptr<BmpLayout> ProbeStreamableBmp(int fd);

/**
 * Reads the bands of an uncompressed BMP from its file, never holding more than a band. Rows
 * skipped (skipRows) are not read.
 */
std::unique_ptr<BandSource> OpenBmpBands(const QString& path, const BmpLayout& layout);

/** As OpenBmpBands, reading the file open on `file`, which the source takes over. */
std::unique_ptr<BandSource> OpenBmpBands(FileHandle& file, const BmpLayout& layout);

}  // namespace parketon::engine

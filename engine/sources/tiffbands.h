#pragma once

#include "engine/sources/bandsource.h"
#include "engine/sources/sourcesupport.h"

#include <QByteArray>
#include <QRgb>
#include <QString>

#include <cstdint>
#include <memory>

namespace parketon::engine {

/** What the first picture of a TIFF file is, from its directory alone. */
struct TiffInfo {
    int width = 0;
    int height = 0;
    int bitsPerSample = 0;
    bool floating = false;                   // floating-point samples
    std::uint64_t pieceBytes = 0;            // what reading it band by band holds besides the band
    bool streamable = false;                 // whether OpenTiffBands reads it
    PixelLayout native = PixelLayout::Bgr8;  // what holds its samples, when it is read
    QString notStreamable;                   // why not, when it is not
    bool cmyk = false;                       // 8-bit CMYK, which OpenTiffBands makes sRGB
    QByteArray profile;                      // its ICC profile (tag 34675), empty without
};

/**
 * Reads the first directory of a TIFF or BigTIFF file. A file the library cannot open, or
 * whose directory it refuses, throws "Cannot read picture ...".
 */
TiffInfo ProbeTiff(const QString& path);

/** As ProbeTiff, reading the file open on `fd`, which stays the caller's. */
TiffInfo ProbeTiff(const QString& path, int fd);

/**
 * Throws "Cannot read picture ...: the file is truncated" when a strip or tile of the first
 * picture of the file open on `fd` lies past the end of the file.
 */
void CheckTiffPieces(const QString& path, int fd);

/**
 * Reads the first picture of a TIFF or BigTIFF file band by band, strips or tiles, decoding
 * only the strips and tiles a band touches (with any compression the library reads). Grey
 * (1 to 16 bits, either polarity), palette (1 to 8 bits), RGB (8 or 16 bits, YCbCr in JPEG
 * included), each chunky or planar, with alpha (straight or premultiplied) composited over
 * `background`; 16-bit samples are rounded to 8 bits, unless `keep` holds them: then the rows
 * come in the layout FitLayout gives for the picture's own. Grey (packed grey widened to 8
 * bits) comes in a grey layout with `grey`, in colour without. Other layouts throw
 * ENotStreamable.
 * `piecesRead`, when given, counts each strip or tile (of each plane) that decoding enters.
 * Rows skipped (skipRows) are not decoded. Given threads (decodeInParallel), the strips or
 * tiles of one band are decoded on them, each thread through a handle of its own; a failure is
 * that of the first failing piece in reading order, as without them.
 */
std::unique_ptr<BandSource> OpenTiffBands(const QString& path, QRgb background,
                                          std::int64_t* piecesRead = nullptr,
                                          PixelLayout keep = PixelLayout::Bgr8, bool grey = false);

/**
 * As OpenTiffBands, reading the file open on `file`: the source takes the descriptor over once
 * it opens, and leaves it with the caller when it throws. The file is not opened again: the
 * threads that decodeInParallel offers read it through handles of their own on the same
 * descriptor.
 */
std::unique_ptr<BandSource> OpenTiffBands(const QString& path, FileHandle& file, QRgb background,
                                          std::int64_t* piecesRead = nullptr,
                                          PixelLayout keep = PixelLayout::Bgr8, bool grey = false);

}  // namespace parketon::engine

#pragma once

#include "engine/sources/bandsource.h"
#include "engine/sources/sourcesupport.h"

#include <QByteArray>
#include <QRgb>
#include <QString>

#include <memory>

namespace parketon::engine {

/**
 * Reads a PNG file a row at a time, never holding more than a band of it. Every colour type
 * and bit depth is read: palette and grey of 1 to 8 bits widen to 8 bits, 16-bit samples are
 * rounded to 8 bits, and alpha (an alpha channel or tRNS) is composited over `background`,
 * unless `keep` holds them: then the rows come in the layout FitLayout gives for the file's
 * own (16-bit samples and alpha as stored). The grey colour types come in a grey layout with
 * `grey` (FitLayout's), in colour without. An interlaced PNG throws ENotStreamable; a damaged
 * or truncated file throws "Cannot read picture ...", when opened or at the band that reaches
 * the damage.
 */
std::unique_ptr<BandSource> OpenPngBands(const QString& path, QRgb background,
                                         PixelLayout keep = PixelLayout::Bgr8, bool grey = false);

/**
 * As OpenPngBands, reading the file open on `file` (from its start, whatever the descriptor's
 * offset): the source takes the descriptor over once it opens, and leaves it with the caller
 * when it throws. The file is not opened again, not even to go back to the top.
 */
std::unique_ptr<BandSource> OpenPngBands(const QString& path, FileHandle& file, QRgb background,
                                         PixelLayout keep = PixelLayout::Bgr8, bool grey = false);

/** What a PNG file's header says. */
struct PngInfo {
    int width = 0;
    int height = 0;
    int bitDepth = 0;
    bool interlaced = false;
    PixelLayout native = PixelLayout::Bgr8;  // grey or colour, alpha (or tRNS), 16 bits
    QByteArray profile;                      // the iCCP chunk's profile, inflated
};

/** Reads a PNG file's header; a damaged one throws "Cannot read picture ...". */
PngInfo ProbePng(const QString& path);

/** As ProbePng, reading the file open on `fd`, which stays the caller's. */
PngInfo ProbePng(const QString& path, int fd);

}  // namespace parketon::engine

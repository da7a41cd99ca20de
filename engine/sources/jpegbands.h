#pragma once

#include "engine/sources/bandsource.h"
#include "engine/sources/sourcesupport.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace parketon::engine {

/**
 * Reads a sequential (baseline or extended) JPEG a row at a time with the library's default
 * decoding: grey, YCbCr and RGB as the library gives them; CMYK and YCCK as CMYK, turned to
 * sRGB through the file's ICC profile (APP2 markers), or the standard CMYK profile when it
 * carries none for CMYK (Adobe files, told by their APP14 marker, store the inks inverted). Rows
 * above a band are skipped without being decoded to pixels where the library allows. A grey JPEG
 * gives Grey8 rows with `grey`, its grey repeated in BGR without. A progressive or multi-scan JPEG
 * throws ENotStreamable; a file that ends early or holds corrupt entropy-coded data throws "Cannot
 * read picture ...".
 */
std::unique_ptr<BandSource> OpenJpegBands(const QString& path, bool grey = false);

/**
 * As OpenJpegBands, reading the file open on `file` (from its start, whatever the descriptor's
 * offset): the source takes the descriptor over once it opens, and leaves it with the caller
 * when it throws. The file is not opened again, not even to go back to the top.
 */
std::unique_ptr<BandSource> OpenJpegBands(const QString& path, FileHandle& file, bool grey = false);

/** What a JPEG file's header says. */
struct JpegInfo {
    int width = 0;
    int height = 0;
    bool sequential = false;  // one scan: read band by band
    bool grey = false;        // one grey component
    bool cmyk = false;        // CMYK or YCCK
    QByteArray profile;       // the ICC profile of its APP2 markers, joined
    // The coefficients the library holds for a picture of more than one scan, until its last.
    std::uint64_t coefficientBytes = 0;
    // The library's row buffers when reading band by band (a group of block rows of each
    // component, and their upsampling).
    std::uint64_t rowBufferBytes = 0;
};

/** Reads a JPEG file's markers up to its first scan; a damaged file throws. */
JpegInfo ProbeJpeg(const QString& path);

/** As ProbeJpeg, reading the file open on `fd`, which stays the caller's. */
JpegInfo ProbeJpeg(const QString& path, int fd);

}  // namespace parketon::engine

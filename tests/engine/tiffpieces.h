#pragma once

// Where a TIFF's strips and tiles lie, as libtiff reads its directory: for tests that damage
// chosen pieces.

#include <QFile>
#include <QString>

#include <tiffio.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace parketon::engine::testing {

/** The offset and byte count of each strip or tile of the first picture; empty if unread. */
inline std::vector<std::pair<std::uint64_t, std::uint64_t>> TiffPieces(const QString& path) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff) return pieces;
    const std::uint32_t count =
        TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (std::uint32_t k = 0; k < count; ++k) {
        pieces.emplace_back(TIFFGetStrileOffset(tiff, k), TIFFGetStrileByteCount(tiff, k));
    }
    TIFFClose(tiff);
    return pieces;
}

}  // namespace parketon::engine::testing

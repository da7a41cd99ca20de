#pragma once

// Shared by the fuzz targets of the PNG, JPEG and TIFF band sources.

#include "engine/sources/bandsource.h"
#include "engine/sources/pictureheader.h"
#include "fuzzsupport.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace parketon::fuzz {

/**
 * Probes the header, opens the source and reads it in bands of 16 rows (then a band from the
 * middle and a step back above it, as overlapping tiles ask), up to about 4 million pixels;
 * then opens it again, skips (skipRows) the bands above one and reads that band, which must
 * be the same rows. Every failure must be one non-empty line of ours.
 */
/**
 * Opens the source again, skips the rows above `skipTo` band by band (as --resume does), reads
 * the band there, which must equal `straight`, then (`toTheEnd`) skips to the end and
 * verifies the rest.
 */
inline void SkipThenRead(const std::function<std::unique_ptr<engine::BandSource>()>& open,
                         int skipTo, const std::vector<unsigned char>& straight, bool toTheEnd) {
    const auto source = open();
    const int height = source->height();
    const auto stride = static_cast<std::size_t>(source->width()) * 3;
    for (int top = 0; top < skipTo; top += 16) source->skipRows(top, 16);
    const int count = std::min(16, height - skipTo);
    std::vector<unsigned char> band(stride * 16);
    source->readRows(skipTo, count, band.data(), stride);
    PARKETON_REQUIRE(
        std::equal(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(stride) * count,
                   straight.begin()),
        QStringLiteral("rows %1 to %2 differ after a skip").arg(skipTo).arg(skipTo + count - 1));
    if (!toTheEnd) return;
    source->skipRows(skipTo + count, height - skipTo - count);
    source->verifyRest();
}

inline void ReadBands(const QString& path,
                      const std::function<std::unique_ptr<engine::BandSource>()>& open) {
    try {
        (void)engine::ProbeHeader(path);
    } catch (const Error& e) {
        PARKETON_REQUIRE(!e.message().contains(u'\n'), e.message());
    }
    try {
        const auto source = open();
        const int width = source->width();
        const int height = source->height();
        PARKETON_REQUIRE(width > 0 && height > 0, QStringLiteral("an empty picture opened"));
        if (width > (1 << 16)) return;  // its bands alone would be too large for the fuzzer
        const int rows = std::min(height, std::max(1, (4 << 20) / width));
        const auto stride = static_cast<std::size_t>(width) * 3;
        std::vector<unsigned char> band(stride * 16);
        // The band after a skip, as the straight read gave it.
        const int skipTo = rows / 3 / 16 * 16;
        std::vector<unsigned char> straight;
        for (int top = 0; top < rows; top += 16) {
            source->readRows(top, std::min(16, height - top), band.data(), stride);
            if (top == skipTo) straight = band;
        }
        if (height > 8) {
            source->readRows(height / 2, 4, band.data(), stride);
            source->readRows(height / 2 - 2, 3, band.data(), stride);
        }
        SkipThenRead(open, skipTo, straight, rows == height);
    } catch (const Error& e) {
        PARKETON_REQUIRE(!e.message().isEmpty(), QStringLiteral("an empty message"));
        PARKETON_REQUIRE(!e.message().contains(u'\n'), e.message());
    }
}

}  // namespace parketon::fuzz

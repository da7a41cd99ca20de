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

/** An Error's message, checked to be one non-empty line of ours. */
inline QString CheckedMessage(const Error& e) {
    PARKETON_REQUIRE(!e.message().isEmpty(), QStringLiteral("an empty message"));
    PARKETON_REQUIRE(!e.message().contains(u'\n'), e.message());
    return e.message();
}

inline void ProbeHeaderOf(const QString& path) {
    try {
        (void)engine::ProbeHeader(path);
    } catch (const Error& e) {
        PARKETON_REQUIRE(!e.message().contains(u'\n'), e.message());
    }
}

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
    ProbeHeaderOf(path);
    try {
        const auto source = open();
        const int width = source->width();
        const int height = source->height();
        PARKETON_REQUIRE(width > 0 && height > 0, QStringLiteral("an empty picture opened"));
        if (width > (1 << 16)) return;  // its bands alone would be too large for the fuzzer
        const int rows = std::min(height, std::max(1, (4 << 20) / width));
        const auto stride = static_cast<std::size_t>(width) * BytesPerPixel(source->layout());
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
        CheckedMessage(e);
    }
}

/**
 * As ReadBands, twice in step: the file read in colour (`open(false)`) and read keeping grey
 * (`open(true)`). Both open or fail alike, and then give each band or fail at it alike (the
 * same message); where the second reading is grey, its rows widened to colour are the first
 * reading's rows byte for byte, and otherwise its rows are the same.
 */
inline void ReadBandsGreyAndColour(
    const QString& path, const std::function<std::unique_ptr<engine::BandSource>(bool)>& open) {
    ProbeHeaderOf(path);
    std::unique_ptr<engine::BandSource> colour, grey;
    QString colourFailure, greyFailure;
    try {
        colour = open(false);
    } catch (const Error& e) {
        colourFailure = CheckedMessage(e);
    }
    try {
        grey = open(true);
    } catch (const Error& e) {
        greyFailure = CheckedMessage(e);
    }
    PARKETON_REQUIRE(colourFailure == greyFailure,
                     colourFailure + QStringLiteral(" / ") + greyFailure);
    if (!colour) return;
    const int width = colour->width();
    const int height = colour->height();
    PARKETON_REQUIRE(width > 0 && height > 0, QStringLiteral("an empty picture opened"));
    PARKETON_REQUIRE(grey->width() == width && grey->height() == height,
                     QStringLiteral("the two readings differ in size"));
    const engine::PixelLayout layout = grey->layout();
    PARKETON_REQUIRE(!engine::IsGrey(colour->layout()), QStringLiteral("grey without asking"));
    PARKETON_REQUIRE(engine::Widened(layout) == colour->layout(),
                     QStringLiteral("the grey reading is not the colour one's twin"));
    if (width > (1 << 16)) return;
    const int rows = std::min(height, std::max(1, (4 << 20) / width));
    const auto stride = static_cast<std::size_t>(width) * BytesPerPixel(colour->layout());
    const auto greyStride = static_cast<std::size_t>(width) * BytesPerPixel(layout);
    std::vector<unsigned char> band(stride * 16), greyBand(greyStride * 16), widened(stride);
    // Returns false once both readings have failed at the band.
    const auto read = [&](int top, int count) {
        QString failed[2];
        try {
            colour->readRows(top, count, band.data(), stride);
        } catch (const Error& e) {
            failed[0] = CheckedMessage(e);
        }
        try {
            grey->readRows(top, count, greyBand.data(), greyStride);
        } catch (const Error& e) {
            failed[1] = CheckedMessage(e);
        }
        PARKETON_REQUIRE(failed[0] == failed[1], failed[0] + QStringLiteral(" / ") + failed[1]);
        if (!failed[0].isEmpty()) return false;
        for (int k = 0; k < count; ++k) {
            const unsigned char* mine = greyBand.data() + greyStride * static_cast<std::size_t>(k);
            if (engine::IsGrey(layout)) {
                engine::WidenGrey(mine, width, layout, widened.data());
                mine = widened.data();
            }
            PARKETON_REQUIRE(
                std::equal(mine, mine + stride, band.data() + stride * static_cast<std::size_t>(k)),
                QStringLiteral("row %1 differs between the readings").arg(top + k));
        }
        return true;
    };
    for (int top = 0; top < rows; top += 16) {
        if (!read(top, std::min(16, height - top))) return;
    }
    if (height > 8 && read(height / 2, 4)) read(height / 2 - 2, 3);
}

}  // namespace parketon::fuzz

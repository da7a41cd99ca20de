// Bitmap files the way parketon-cut opens them (OpenPictureBands): an uncompressed BMP is read
// band by band from its file by the cutter's own header parser, anything else goes through the
// window's loader. Where the band reader takes a file, the window's loader must take it too
// and give the same pixels, converted as the cutter converts the window's pictures; where the
// band reader declines, the cut reports exactly what the window reports. A band read after
// skipped ones is the band read straight.

#include "core/errors.h"
#include "engine/sources/bmpbands.h"
#include "engine/sources/imagebands.h"
#include "engine/sources/picturesource.h"
#include "fuzzsupport.h"
#include "picture/picture.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace parketon;

namespace {

const QStringList kInvalidMessages = {QStringLiteral("Bitmap image is not valid"),
                                      QStringLiteral("Stream read error")};

// What the window makes of the file: its bitmap as the cutter's bands, or its failure.
struct WindowReading {
    std::unique_ptr<engine::BandSource> bands;
    std::optional<QString> failure;
};

WindowReading ReadAsWindow(const QString& path) {
    WindowReading reading;
    try {
        const picture::Picture loaded = picture::LoadPicture(path);
        PARKETON_REQUIRE(loaded.isBitmap() || loaded.width() == 0, QString());
        reading.bands = engine::ImageBands(loaded.bitmap());
    } catch (const EOSError& e) {
        PARKETON_REQUIRE(e.message() == fuzz::OutOfMemoryMessage(), e.message());
        reading.failure = e.message();
    } catch (const Error& e) {
        PARKETON_REQUIRE(fuzz::IsKnownMessage(e.message(), kInvalidMessages), e.message());
        reading.failure = e.message();
    }
    return reading;
}

QString Where(int top, int count) {
    return QStringLiteral("band %1+%2").arg(top).arg(count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile input("bmp");
    const QString& path = input.Write(data, size);

    const std::unique_ptr<engine::BmpLayout> layout = engine::ProbeStreamableBmp(path);
    WindowReading window = ReadAsWindow(path);

    std::unique_ptr<engine::BandSource> bands;
    try {
        bands = engine::OpenPictureBands(path);
    } catch (const Error& e) {
        // Only the window's loader fails here, and with the window's words.
        PARKETON_REQUIRE(!layout, e.message());
        PARKETON_REQUIRE(window.failure && *window.failure == e.message(), e.message());
        return 0;
    }
    if (!layout) {
        // The window's loader read it: the same picture, cut from memory.
        PARKETON_REQUIRE(window.bands != nullptr, *window.failure);
        return 0;
    }

    // The band reader streams this file, so the window must read it too (unless the picture
    // is beyond what its allocator gives), with the same size.
    PARKETON_REQUIRE(window.bands != nullptr || *window.failure == fuzz::OutOfMemoryMessage(),
                     QStringLiteral("the band reader takes a file the window refuses: ") +
                         window.failure.value_or(QString()));
    PARKETON_REQUIRE(layout->width > 0 && layout->height > 0, QString());
    PARKETON_REQUIRE(bands->width() == layout->width && bands->height() == layout->height,
                     QString());
    if (window.bands) {
        PARKETON_REQUIRE(
            window.bands->width() == bands->width() && window.bands->height() == bands->height(),
            QStringLiteral("window %1 x %2, bands %3 x %4")
                .arg(window.bands->width())
                .arg(window.bands->height())
                .arg(bands->width())
                .arg(bands->height()));
    }

    // Every band as the cutter reads them (the band height is its tile height; any will do,
    // so the file's length picks one), each row compared byte for byte.
    const int bandHeight = 1 + static_cast<int>(size % 7);
    const auto stride = static_cast<std::size_t>(bands->width()) * 3;
    const auto bandRows = static_cast<std::size_t>(std::min(bandHeight, bands->height()));
    std::vector<unsigned char> streamed(stride * bandRows);
    std::vector<unsigned char> expected(stride * bandRows);
    for (int top = 0; top < bands->height(); top += bandHeight) {
        const int count = std::min(bandHeight, bands->height() - top);
        try {
            bands->readRows(top, count, streamed.data(), stride);
        } catch (const Error& e) {
            fuzz::Fail("a band of a file that did not change could not be read",
                       Where(top, count) + QStringLiteral(": ") + e.message());
        }
        if (!window.bands) continue;
        window.bands->readRows(top, count, expected.data(), stride);
        for (int k = 0; k < count; ++k) {
            const std::size_t at = stride * static_cast<std::size_t>(k);
            if (!std::equal(streamed.begin() + at, streamed.begin() + at + stride,
                            expected.begin() + at)) {
                std::size_t x = 0;
                while (streamed[at + x] == expected[at + x]) ++x;
                fuzz::Fail("the band reader's pixels differ from the window's",
                           QStringLiteral("row %1, byte %2: %3 instead of %4")
                               .arg(top + k)
                               .arg(x)
                               .arg(streamed[at + x])
                               .arg(expected[at + x]));
            }
        }
    }

    // Bands skipped (as --resume does) down to the middle one, which must read the same.
    const int middle = bands->height() / 2 / bandHeight * bandHeight;
    const int count = std::min(bandHeight, bands->height() - middle);
    const std::unique_ptr<engine::BandSource> again = engine::OpenPictureBands(path);
    for (int top = 0; top < middle; top += bandHeight) again->skipRows(top, bandHeight);
    again->readRows(middle, count, streamed.data(), stride);
    bands->readRows(middle, count, expected.data(), stride);
    PARKETON_REQUIRE(
        std::equal(streamed.begin(), streamed.begin() + static_cast<std::ptrdiff_t>(stride) * count,
                   expected.begin()),
        QStringLiteral("band %1 differs after a skip").arg(middle));
    return 0;
}

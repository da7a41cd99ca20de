// The Exif orientation reader on damaged and unusual blocks, and OrientedBands against Qt's
// own turns and mirrors of a picture of several blocks each way, read in bands out of order.

#include "core/errors.h"
#include "engine/sources/exiforientation.h"
#include "engine/sources/imagebands.h"
#include "engine/sources/orientedbands.h"

#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using namespace parketon::engine;

// A TIFF-structured block: byte order, then IFD entries (tag, type, count, first short).
std::vector<unsigned char> Block(bool big, const std::vector<std::array<std::uint32_t, 4>>& entries,
                                 std::uint32_t ifd = 8, int declared = -1) {
    std::vector<unsigned char> out(10 + 12 * entries.size());
    std::size_t at = 0;
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) {
            const int shift = 8 * (big ? bytes - 1 - k : k);
            out[at++] = static_cast<unsigned char>(v >> shift);
        }
    };
    out[at++] = big ? 'M' : 'I';
    out[at++] = big ? 'M' : 'I';
    put(42, 2);
    put(ifd, 4);
    put(declared >= 0 ? static_cast<std::uint32_t>(declared)
                      : static_cast<std::uint32_t>(entries.size()),
        2);
    for (const auto& [tag, type, count, value] : entries) {
        put(tag, 2);
        put(type, 2);
        put(count, 4);
        put(value, 2);
        put(0, 2);
    }
    return out;
}

TEST(ExifOrientation, ReadsTheTagOnlyWhereTheBlockHoldsItWhole) {
    const std::array<std::uint32_t, 4> make{0x010f, 2, 4, 0x4142};
    const std::array<std::uint32_t, 4> six{0x0112, 3, 1, 6};
    std::vector<unsigned char> prefixed{'E', 'x', 'i', 'f', 0, 0};
    const auto little = Block(false, {make, six});
    prefixed.insert(prefixed.end(), little.begin(), little.end());
    std::vector<unsigned char> cut = little;
    cut.resize(cut.size() - 4);  // the tag's value field cut off
    const struct {
        const char* name;
        std::vector<unsigned char> block;
        int orientation;
    } kCases[] = {
        {"little-endian, after another entry", little, 6},
        {"big-endian", Block(true, {{0x0112, 3, 1, 3}}), 3},
        {"after a JPEG's Exif prefix", prefixed, 6},
        {"no orientation entry", Block(false, {make}), 1},
        {"0 is no orientation", Block(false, {{0x0112, 3, 1, 0}}), 1},
        {"9 is no orientation", Block(false, {{0x0112, 3, 1, 9}}), 1},
        {"a LONG, not a SHORT", Block(false, {{0x0112, 4, 1, 6}}), 1},
        {"a count of 0", Block(false, {{0x0112, 3, 0, 6}}), 1},
        {"the directory past the end", Block(false, {six}, 4000), 1},
        {"the directory's offset wrapping 32 bits", Block(false, {six}, 0xfffffffe), 1},
        {"more entries declared than there are", Block(false, {make}, 8, 9), 1},
        {"the entry cut short", cut, 1},
        {"not a TIFF block", {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}, 1},
        {"empty", {}, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExifOrientation(c.block), c.orientation);
    }
}

// The picture `stored` shows under `orientation`, turned and mirrored by Qt.
QImage AsShown(const QImage& stored, int orientation) {
    switch (orientation) {
        case 2:
            return stored.mirrored(true, false);
        case 3:
            return stored.mirrored(true, true);
        case 4:
            return stored.mirrored(false, true);
        case 5:
            return stored.transformed(QTransform().rotate(90)).mirrored(true, false);
        case 6:
            return stored.transformed(QTransform().rotate(90));
        case 7:
            return stored.transformed(QTransform().rotate(90)).mirrored(false, true);
        case 8:
            return stored.transformed(QTransform().rotate(270));
        default:
            return stored;
    }
}

QImage Noise(int width, int height, QImage::Format format) {
    QImage image(width, height, format);
    QRandomGenerator random(width * 31 + height);
    for (int y = 0; y < height; ++y) {
        auto* row = image.scanLine(y);
        for (qsizetype k = 0; k < image.bytesPerLine(); ++k) {
            row[k] = static_cast<uchar>(random.bounded(256));
        }
    }
    return image;
}

std::vector<unsigned char> Rows(BandSource& source, const std::vector<std::pair<int, int>>& bands) {
    const std::size_t rowBytes =
        static_cast<std::size_t>(source.width()) * BytesPerPixel(source.layout());
    std::vector<unsigned char> rows(rowBytes * static_cast<std::size_t>(source.height()));
    for (const auto& [top, count] : bands) {
        source.readRows(top, count, rows.data() + rowBytes * static_cast<std::size_t>(top),
                        rowBytes);
    }
    return rows;
}

TEST(OrientedBands, GiveThePictureAsQtTurnsItInBandsReadInAnyOrder) {
    // 600 x 300 stored: three blocks across (the last partial), two down.
    const struct {
        const char* name;
        QImage::Format format;
        PixelLayout keep;
        bool grey;
    } kLayouts[] = {
        {"BGR", QImage::Format_RGB888, PixelLayout::Bgr8, false},
        {"grey", QImage::Format_Grayscale8, PixelLayout::Bgr8, true},
        {"16-bit RGBA", QImage::Format_RGBA64, PixelLayout::Rgba16, false},
    };
    QTemporaryDir spool;
    for (const auto& layout : kLayouts) {
        const QImage stored = Noise(600, 300, layout.format);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(::testing::Message() << layout.name << ", orientation " << orientation);
            const auto want = DecodedPictureBands(AsShown(stored, orientation), layout.keep,
                                                  0xff000000, layout.grey);
            const auto turned =
                OrientedBands(DecodedPictureBands(stored, layout.keep, 0xff000000, layout.grey),
                              orientation, QStringLiteral("stored.png"), spool.path());
            ASSERT_EQ(turned->width(), want->width());
            ASSERT_EQ(turned->height(), want->height());
            ASSERT_EQ(turned->layout(), want->layout());
            const int h = want->height();
            // From the bottom up, overlapping, across strip boundaries, a row alone.
            std::vector<std::pair<int, int>> bands;
            for (int top = h - 70; top > -70; top -= 70) {
                bands.emplace_back(std::max(top, 0), std::min(70, top + 70));
            }
            bands.emplace_back(250, 20);
            bands.emplace_back(h - 1, 1);
            EXPECT_TRUE(Rows(*turned, bands) == Rows(*want, {{0, h}}));
        }
    }
}

TEST(OrientedBands, AFolderThatCannotHoldTheCopyIsNamed) {
    QTemporaryDir folder;
    const QString missing = folder.filePath(QStringLiteral("gone"));
    const auto turned = OrientedBands(
        DecodedPictureBands(Noise(20, 10, QImage::Format_RGB888), PixelLayout::Bgr8, 0xff000000), 6,
        folder.filePath(QStringLiteral("p.jpg")), missing);
    std::vector<unsigned char> row(static_cast<std::size_t>(turned->width()) * 3);
    try {
        turned->readRows(0, 1, row.data(), row.size());
        FAIL() << "no error";
    } catch (const parketon::Error& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Cannot create a temporary file in \"%1\" to orient \"%2\": No "
                                 "such file or directory")
                      .arg(missing, folder.filePath(QStringLiteral("p.jpg"))));
    }
}

}  // namespace

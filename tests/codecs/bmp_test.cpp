/*
 * Checks the BMP writer at three levels: the size arithmetic on its own, the exact bytes of a tiny
 * file, and whole images read back through Qt's decoder. The free functions are called with plain
 * numbers, while BmpImage is driven in its working order: construct, fill, write through row(),
 * then take the finished file from fileBytes(). Rows are addressed from the top here even though
 * the file stores the bottom row first.
 */
#include "engine/codecs/bmp.h"
#include "core/errors.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace parketon::engine {
namespace {

TEST(BmpWriter, EncodesATwoByTwoPictureByteForByte) {
    // Top row: red, green; bottom row: blue, white. Packed BGR, top-down.
    const std::uint8_t pixels[] = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                   0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
    // Two pixels take 6 bytes, padded to a row of 8, so the file is 54 bytes of headers plus 2 x
    // 8, which is the 70 in the size field. The first pixel row here is the second one in
    // `pixels`.
    const std::vector<std::uint8_t> expected = {
        'B',  'M',  70,   0,    0,    0,    0, 0, 0, 0, 54, 0, 0, 0,  // file header
        40,   0,    0,    0,    2,    0,    0, 0, 2, 0, 0,  0, 1, 0,
        24,   0,  // size, width, height, planes, bits
        0,    0,    0,    0,    16,   0,    0, 0, 0, 0, 0,  0, 0, 0,
        0,    0,                                   // BI_RGB, image size, resolution
        0,    0,    0,    0,    0,    0,    0, 0,  // colours used, important
        0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0, 0,  // bottom row first, padded
        0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0, 0};
    EXPECT_EQ(EncodeBmp(2, 2, pixels, 6), expected);
}

TEST(BmpWriter, RowStrideAndFileSize) {
    // Width 5 has 15 bytes of pixels, rounded up to the next multiple of 4, so its row is 16 and
    // its one-row file 54 + 16 = 70.
    struct Case {
        std::uint32_t width, height;
        std::uint64_t stride, fileSize;
    } cases[] = {
        {1, 1, 4, 58},  {2, 3, 8, 78},       {3, 2, 12, 78},          {4, 1, 12, 66},
        {5, 1, 16, 70}, {44, 44, 132, 5862}, {256, 256, 768, 196662}, {12, 6, 36, 270},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BmpRowStride(c.width), c.stride) << c.width;
        EXPECT_EQ(BmpFileSize(c.width, c.height), c.fileSize) << c.width << "x" << c.height;
    }
}

TEST(BmpWriter, SizesThatNoBmpHolds) {
    // The file size field has 32 bits, at most 4294967295. One column of 1073741810 rows needs 4
    // bytes a row plus 54, that is 4294967294, and fits; one more row gives 4294967298 and does
    // not.
    struct Case {
        std::int64_t width, height;
        bool fits;
    } cases[] = {
        {1, 1, true},          {0, 1, false},          {1, 0, false},         {-44, 44, false},
        {44, -1, false},       {37837, 37837, true},   {37838, 37838, false}, {INT32_MAX, 1, false},
        {1, 1073741810, true}, {1, 1073741811, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BmpSizeFits(c.width, c.height), c.fits) << c.width << "x" << c.height;

    for (auto [w, h] : {std::pair{-1, 44}, {0, 0}, {70000, 70000}}) {
        try {
            BmpImage image(w, h);
            ADD_FAILURE() << w << "x" << h << " was accepted";
        } catch (const EOutOfResources& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Out of system resources"));
        }
    }
}

// Qt's own BMP reader, an independent decoder, reads back what was drawn, for widths with
// every amount of row padding.
TEST(BmpWriter, QtReadsBackEveryPixel) {
    // Widths 1, 2, 3 and 4 give 1, 2, 3 and 0 bytes of padding.
    for (int width : {1, 2, 3, 4, 5, 7, 44}) {
        const int height = 3;
        BmpImage image(width, height);
        image.fillBlack();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = image.row(y) + x * 3;
                // Even at width 44 these formulas stay within a byte (blue reaches 216), so the
                // check below can repeat them without wrapping.
                p[0] = std::uint8_t(x * 5 + 1);   // blue
                p[1] = std::uint8_t(y * 40 + 2);  // green
                p[2] = std::uint8_t(200 - x);     // red
            }
        const auto bytes = image.fileBytes();
        QByteArray file(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        QBuffer buffer(&file);
        QImageReader reader(&buffer, "bmp");
        const QImage read = reader.read();
        ASSERT_FALSE(read.isNull()) << width << ": " << reader.errorString().toStdString();
        ASSERT_EQ(read.size(), QSize(width, height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(read.pixel(x, y), qRgb(200 - x, y * 40 + 2, x * 5 + 1))
                    << width << ": " << x << "," << y;
    }
}

TEST(BmpWriter, FillBlackClearsPixelsAndPadding) {
    BmpImage image(5, 2);  // 15 bytes of pixels and 1 of padding per row
    // Dirties whole rows, padding included, so that zeros found later can come only from
    // fillBlack().
    for (int y = 0; y < 2; ++y) std::fill_n(image.row(y), image.stride(), std::uint8_t(0xAB));
    image.fillBlack();
    const auto bytes = image.fileBytes();
    ASSERT_EQ(bytes.size(), 54u + 32u);
    for (std::size_t i = 54; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
    // Clearing the pixels leaves the headers in place: the signature and the low byte of the
    // width.
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[18], 5);
}

}  // namespace
}  // namespace parketon::engine

// Telling a cut-off picture file from a whole one by its format's structure.

#include "engine/codecs/wholefile.h"
#include "tests/support/cutfixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <span>

namespace {

using parketon::engine::EndsEarly;

bool Early(const QByteArray& bytes) {
    return EndsEarly(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size())));
}

QByteArray Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, format == QByteArrayLiteral("JPG") ? 90 : -1));
    return bytes;
}

TEST(WholeFile, ACutOffFileEndsEarlyWhereverItIsCut) {
    const QImage photo = cuttest::PhotoLike(61, 37);  // odd width: BMP rows are padded
    cuttest::BmpLayout rle;
    rle.width = 40;
    rle.height = 30;
    rle.bitsPerPixel = 8;
    rle.rle8 = true;
    cuttest::BmpLayout os2;
    os2.width = 21;
    os2.height = 9;
    os2.headerSize = 12;
    cuttest::BmpLayout topDown;
    topDown.width = 33;
    topDown.height = 7;
    topDown.topDown = true;
    const struct {
        const char* name;
        QByteArray whole;
    } cases[] = {
        {"bmp", Encoded(photo, "BMP")},
        {"bmp rle8", cuttest::MakeBmp(rle)},
        {"bmp os/2 header", cuttest::MakeBmp(os2)},
        {"bmp top-down", cuttest::MakeBmp(topDown)},
        {"png", Encoded(photo, "PNG")},
        {"jpeg", Encoded(photo, "JPG")},
        {"webp", Encoded(photo, "WEBP")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.whole.size(), 64);
        EXPECT_FALSE(Early(c.whole));
        // Cut at the very end, in the middle, and just past the header.
        for (const qsizetype keep : {c.whole.size() - 1, c.whole.size() / 2, qsizetype{40}}) {
            SCOPED_TRACE(keep);
            EXPECT_TRUE(Early(c.whole.left(keep)));
        }
    }
}

TEST(WholeFile, WhatFollowsTheEndIsNotLookedAtAndOtherKindsAreLeftAlone) {
    const QImage photo = cuttest::PhotoLike(30, 20);
    // A JPEG with more after its end-of-image marker (as phones append a video) is whole.
    EXPECT_FALSE(Early(Encoded(photo, "JPG") + QByteArray(5000, '\x42')));
    EXPECT_FALSE(Early(Encoded(photo, "PNG") + QByteArray("trailing")));
    // Not one of the four formats, or too short to tell: left to the decoder.
    EXPECT_FALSE(Early(QByteArray("GIF89a........")));
    EXPECT_FALSE(Early(QByteArray()));
    EXPECT_FALSE(Early(QByteArray("Name:\tparketon\n")));
}

}  // namespace

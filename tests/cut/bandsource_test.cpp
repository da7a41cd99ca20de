// The band reader of uncompressed BMP files against the window's picture loader: every layout
// must give the same 24-bit pixels, band by band, as the picture decoded whole.

#include "cut/bandsource.h"
#include "cutfixtures.h"
#include "picture/picture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <vector>

namespace {

using cuttest::BmpSpec;

struct LayoutCase {
    const char* name;
    BmpSpec spec;
};

// Reads the source from top to bottom in bands and joins them into one buffer. The last band takes
// what is left: 10 rows in bands of 4 are read as 4, 4 and 2.
std::vector<unsigned char> ReadAllBands(parketon::cut::BandSource& source, int bandHeight) {
    // Three bytes a pixel and no padding, 39 bytes for a row of 13, so two sources can be compared
    // byte for byte whatever padding their files have.
    const auto stride = static_cast<std::size_t>(source.width()) * 3;
    std::vector<unsigned char> all(stride * static_cast<std::size_t>(source.height()));
    for (int top = 0; top < source.height(); top += bandHeight) {
        const int count = std::min(bandHeight, source.height() - top);
        source.readRows(top, count, all.data() + stride * static_cast<std::size_t>(top), stride);
    }
    return all;
}

class StreamedLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StreamedLayout, GivesThePixelsOfTheWholePicture) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.bmp"));
    cuttest::WriteFile(path, cuttest::MakeBmp(GetParam().spec, 7));

    const auto layout = parketon::cut::ProbeStreamableBmp(path);
    // The layout is dereferenced below, so a null one has to end the test here.
    ASSERT_NE(layout, nullptr);
    const parketon::picture::Picture whole = parketon::picture::LoadPicture(path);
    ASSERT_TRUE(whole.isBitmap());
    // Band heights that divide the picture, that do not, and one taller than it.
    for (const int bandHeight : {1, 3, 4, 100}) {
        SCOPED_TRACE(bandHeight);
        // A new source for each band height, so no reading depends on where the one before it
        // stopped.
        const auto streamed = parketon::cut::OpenBmpBands(path, *layout);
        const auto decoded = parketon::cut::ImageBands(whole.bitmap());
        // ReadAllBands sizes its buffer by the source's own answer, so the sizes are checked
        // against the whole picture first.
        ASSERT_EQ(streamed->width(), whole.width());
        ASSERT_EQ(streamed->height(), whole.height());
        EXPECT_EQ(ReadAllBands(*streamed, bandHeight), ReadAllBands(*decoded, bandHeight));
    }
}

// The header size selects the kind of BMP header: 40 is the usual info header, and the cases below
// also use 12 for the old core header, 108 for V4 and 124 for V5. The helpers after this one take
// a spec by value and return it changed, so they can be nested.
BmpSpec Spec(int bpp, int header = 40) {
    BmpSpec spec;
    spec.width = 13;  // odd, so every row has padding
    spec.height = 10;
    spec.bitsPerPixel = bpp;
    spec.headerSize = header;
    return spec;
}

BmpSpec TopDown(BmpSpec spec) {
    spec.topDown = true;
    return spec;
}

// Each mask marks the bits of one channel in a pixel: 0xF800, 0x07E0 and 0x001F give red 5 bits,
// green 6 and blue 5.
BmpSpec Masks(BmpSpec spec, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    spec.bitFields = true;
    spec.masks[0] = r;
    spec.masks[1] = g;
    spec.masks[2] = b;
    return spec;
}

// For a palette shorter than the depth allows, such as 20 entries where 8 bits could address 256.
BmpSpec FewColours(BmpSpec spec, int colours) {
    spec.colours = colours;
    return spec;
}

// The function at the end names each test after its case. GoogleTest needs such names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StreamedLayout,
    ::testing::Values(LayoutCase{"rgb24", Spec(24)},
                      LayoutCase{"rgb24_top_down", TopDown(Spec(24))},
                      LayoutCase{"rgb32", Spec(32)}, LayoutCase{"rgb32_v5", Spec(32, 124)},
                      LayoutCase{"rgb555", Spec(16)},
                      LayoutCase{"bitfields565", Masks(Spec(16), 0xF800, 0x07E0, 0x001F)},
                      LayoutCase{"bitfields444_v4", Masks(Spec(16, 108), 0x0F00, 0x00F0, 0x000F)},
                      LayoutCase{"bitfields32", Masks(Spec(32), 0xFF0000, 0x00FF00, 0x0000FF)},
                      LayoutCase{"bitfields32_bgr_v5",
                                 TopDown(Masks(Spec(32, 124), 0x000000FF, 0x0000FF00, 0x00FF0000))},
                      LayoutCase{"indexed8", Spec(8)},
                      LayoutCase{"indexed8_short_palette", FewColours(Spec(8), 20)},
                      LayoutCase{"indexed4", Spec(4)}, LayoutCase{"indexed1", Spec(1)},
                      LayoutCase{"core_header_8", Spec(8, 12)},
                      LayoutCase{"core_header_24", Spec(24, 12)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeStreamableBmp, LeavesOtherFilesToTheWholePicturePath) {
    QTemporaryDir dir;
    BmpSpec rle = Spec(8);
    rle.rle8 = true;
    BmpSpec truncated = Spec(24);
    truncated.truncateBy = 5;
    // Null is the answer for each of these, not an exception. "header only" keeps 30 of the 54
    // bytes that the file header and the info header take together.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"rle8", cuttest::MakeBmp(rle)},
        {"truncated", cuttest::MakeBmp(truncated)},
        {"not a bmp", QByteArray("GIF89a and more bytes than a header needs to hold here....")},
        {"empty", QByteArray()},
        {"header only", cuttest::MakeBmp(Spec(24)).left(30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is stored as "x.bmp", so the answer has to come from the contents and not
        // from the suffix.
        const QString path = dir.filePath(QStringLiteral("x.bmp"));
        cuttest::WriteFile(path, c.bytes);
        EXPECT_EQ(parketon::cut::ProbeStreamableBmp(path), nullptr);
    }
    EXPECT_EQ(parketon::cut::ProbeStreamableBmp(dir.filePath(QStringLiteral("missing.bmp"))),
              nullptr);
}

}  // namespace

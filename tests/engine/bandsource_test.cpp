// The band reader of uncompressed BMP files against the window's picture loader: every layout
// must give the same 24-bit pixels, band by band, as the picture decoded whole.

#include "core/errors.h"
#include "engine/sources/bmpbands.h"
#include "engine/sources/imagebands.h"
#include "engine/sources/picturesource.h"
#include "picture/picture.h"
#include "tests/support/cutfixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace {

using cuttest::BmpLayout;

struct LayoutCase {
    // Becomes part of the test's name, so it must be unique among the cases and hold only letters,
    // digits and underscores.
    const char* name;
    BmpLayout layout;
};

// Reads a source from top to bottom and joins the bands into one tightly packed buffer of three
// bytes a pixel. The last band is cut to the rows that are left: a height of 10 in bands of 4
// gives 4, 4 and 2, and a band height of 100 gives one read of 10.
std::vector<unsigned char> ReadAllBands(parketon::engine::BandSource& source, int bandHeight) {
    // The stride has no padding, unlike the rows of a BMP file: 13 pixels take 39 bytes here and
    // 40 in a 24-bit file. A reader that copied the file's padding along would shift every later
    // row.
    const auto stride = static_cast<std::size_t>(source.width()) * 3;
    std::vector<unsigned char> all(stride * static_cast<std::size_t>(source.height()));
    for (int top = 0; top < source.height(); top += bandHeight) {
        const int count = std::min(bandHeight, source.height() - top);
        source.readRows(top, count, all.data() + stride * static_cast<std::size_t>(top), stride);
    }
    return all;
}

class StreamedLayout : public ::testing::TestWithParam<LayoutCase> {};

// Reads one file in two ways, streamed from disk and decoded whole by LoadPicture, and wants equal
// bytes for each band height. The decoded side serves as the reference, so no pixel values are
// written down here.
TEST_P(StreamedLayout, GivesThePixelsOfTheWholePicture) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.bmp"));
    cuttest::WriteFile(path, cuttest::MakeBmp(GetParam().layout, 7));

    const auto layout = parketon::engine::ProbeStreamableBmp(path);
    ASSERT_NE(layout, nullptr);
    const parketon::picture::Picture whole = parketon::picture::LoadPicture(path);
    ASSERT_TRUE(whole.isBitmap());
    // Band heights that divide the picture, that do not, and one taller than it.
    for (const int bandHeight : {1, 3, 4, 100}) {
        SCOPED_TRACE(bandHeight);
        // The streamed reader is opened anew for each band height, so no read position is carried
        // over from the round before.
        const auto streamed = parketon::engine::OpenBmpBands(path, *layout);
        const auto decoded = parketon::engine::ImageBands(whole.bitmap());
        ASSERT_EQ(streamed->width(), whole.width());
        ASSERT_EQ(streamed->height(), whole.height());
        EXPECT_EQ(ReadAllBands(*streamed, bandHeight), ReadAllBands(*decoded, bandHeight));
    }
}

// The height of 10 is no multiple of 3 or 4, so those band heights end in a short band. The header
// size tells the BMP variants apart: 12 is the old core header, 40 the common one, 108 and 124 are
// versions 4 and 5.
BmpLayout Layout(int bpp, int header = 40) {
    BmpLayout layout;
    layout.width = 13;  // odd, so every row has padding
    layout.height = 10;
    layout.bitsPerPixel = bpp;
    layout.headerSize = header;
    return layout;
}

// Like the two helpers after it, this takes the layout by value and returns the changed copy, so
// the calls can be nested in the table of cases. BMP rows normally run from the bottom up; this
// one asks for the opposite order.
BmpLayout TopDown(BmpLayout layout) {
    layout.topDown = true;
    return layout;
}

// The masks go in as red, green, blue. For 5-6-5 pixels, 0xF800 is the top five bits, 0x07E0 the
// middle six and 0x001F the low five.
BmpLayout Masks(BmpLayout layout, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    layout.bitFields = true;
    layout.masks[0] = r;
    layout.masks[1] = g;
    layout.masks[2] = b;
    return layout;
}

BmpLayout FewColours(BmpLayout layout, int colours) {
    layout.colours = colours;
    return layout;
}

// In bitfields32 the masks match the byte order blue, green, red, so a plain copy of the bytes
// would pass. bitfields32_bgr_v5 puts red into the lowest byte, and only a reader that applies the
// masks gets it right.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StreamedLayout,
    ::testing::Values(LayoutCase{"rgb24", Layout(24)},
                      LayoutCase{"rgb24_top_down", TopDown(Layout(24))},
                      LayoutCase{"rgb32", Layout(32)}, LayoutCase{"rgb32_v5", Layout(32, 124)},
                      LayoutCase{"rgb555", Layout(16)},
                      LayoutCase{"bitfields565", Masks(Layout(16), 0xF800, 0x07E0, 0x001F)},
                      LayoutCase{"bitfields444_v4", Masks(Layout(16, 108), 0x0F00, 0x00F0, 0x000F)},
                      LayoutCase{"bitfields32", Masks(Layout(32), 0xFF0000, 0x00FF00, 0x0000FF)},
                      LayoutCase{"bitfields32_bgr_v5", TopDown(Masks(Layout(32, 124), 0x000000FF,
                                                                     0x0000FF00, 0x00FF0000))},
                      LayoutCase{"indexed8", Layout(8)},
                      LayoutCase{"indexed8_short_palette", FewColours(Layout(8), 20)},
                      LayoutCase{"indexed4", Layout(4)}, LayoutCase{"indexed1", Layout(1)},
                      LayoutCase{"core_header_8", Layout(8, 12)},
                      LayoutCase{"core_header_24", Layout(24, 12)}),
    [](const auto& info) { return std::string(info.param.name); });

// Pixels whose index lies past a short colour table: any index the bits can hold, read the way
// the window reads them.
TEST(StreamedBands, IndicesPastTheColourTableReadAsTheWindowReadsThem) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.bmp"));
    for (const auto& [bpp, colours] : {std::pair{1, 1}, std::pair{4, 3}, std::pair{8, 20}}) {
        SCOPED_TRACE(bpp);
        QByteArray bytes = cuttest::MakeBmp(FewColours(Layout(bpp), colours));
        // Bytes 10 and up of a BMP hold the offset of the pixel rows, low byte first. Two bytes
        // are enough here: even a table of 256 colours ends at 14 + 40 + 1024 = 1078.
        const int pixelAt =
            static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
        // As 37 is odd, 256 bytes in a row would all differ. The 8-bit picture has 10 rows of 16
        // bytes, so it gets 160 different values, of which at most 20 can name a colour in its
        // table.
        for (qsizetype at = pixelAt; at < bytes.size(); ++at) bytes[at] = char(at * 37 + 11);
        cuttest::WriteFile(path, bytes);

        const auto layout = parketon::engine::ProbeStreamableBmp(path);
        ASSERT_NE(layout, nullptr);
        const auto streamed = parketon::engine::OpenBmpBands(path, *layout);
        const auto decoded =
            parketon::engine::ImageBands(parketon::picture::LoadPicture(path).bitmap());
        EXPECT_EQ(ReadAllBands(*streamed, 4), ReadAllBands(*decoded, 4));
    }
}

// A band of more rows than one read call takes pieces (each padded row is two), and a file
// that shrinks once probed: the read fails with the window's text instead of giving old bytes.
TEST(StreamedBands, TallBandsReadWholeAndAShrunkFileFails) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tall.bmp"));
    BmpLayout tall = Layout(24);
    tall.width = 5;
    // A row of 5 pixels is 15 bytes and one of padding, so 1500 rows make 3000 pieces and 700 rows
    // make 1400. Linux takes at most 1024 pieces in one scattered read, so both heights need
    // several calls.
    tall.height = 1500;
    cuttest::WriteFile(path, cuttest::MakeBmp(tall, 3));
    const auto layout = parketon::engine::ProbeStreamableBmp(path);
    ASSERT_NE(layout, nullptr);
    const auto decoded =
        parketon::engine::ImageBands(parketon::picture::LoadPicture(path).bitmap());
    const auto expected = ReadAllBands(*decoded, 1500);
    for (const int bandHeight : {1500, 700}) {
        const auto streamed = parketon::engine::OpenBmpBands(path, *layout);
        EXPECT_EQ(ReadAllBands(*streamed, bandHeight), expected) << bandHeight;
    }

    const auto streamed = parketon::engine::OpenBmpBands(path, *layout);
    // The reader is already open with the layout of the full file when the end goes. 100 bytes are
    // six rows of 16 and part of a seventh, so a read of the whole height must run short.
    ASSERT_TRUE(QFile::resize(path, QFile(path).size() - 100));
    std::vector<unsigned char> band(5 * 3 * 1500);
    try {
        streamed->readRows(0, 1500, band.data(), 5 * 3);
        FAIL() << "read past the end of the file";
    } catch (const parketon::EReadError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Stream read error"));
    }
}

// For a file it does not take, the probe returns null and throws nothing. This covers broken files
// as well as sound ones of a kind that is not streamed.
TEST(ProbeStreamableBmp, LeavesOtherFilesToTheWholePicturePath) {
    QTemporaryDir dir;
    BmpLayout rle = Layout(8);
    rle.rle8 = true;
    BmpLayout truncated = Layout(24);
    truncated.truncateBy = 5;
    // Rows said to start 2 bytes before the end of a 40-byte header's masks.
    QByteArray insideMasks = cuttest::MakeBmp(Masks(Layout(16), 0xF800, 0x07E0, 0x001F));
    // The masks follow the 14-byte file header and the 40-byte picture header and fill bytes 54 to
    // 65, so 0x40 = 64 points inside them. The length 4 must be given, as the literal would
    // otherwise end at its first zero byte and the replacement would shorten the file.
    insideMasks.replace(10, 4, QByteArray("\x40\0\0\0", 4));
    // 2^31 - 1 pixels square at 32 bits: rows times stride is past 64 bits.
    QByteArray huge = cuttest::MakeBmp(Layout(32));
    // Width and height stand at offsets 18 and 22. The rows would need 4 * (2^31 - 1)^2 bytes,
    // just under 2^64 and so beyond a signed 64-bit number.
    for (const int at : {18, 22}) huge.replace(at, 4, QByteArray("\xff\xff\xff\x7f", 4));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"rle8", cuttest::MakeBmp(rle)},
        {"truncated", cuttest::MakeBmp(truncated)},
        {"declared size overflows", huge},
        {"rows start inside the masks", insideMasks},
        {"indexed with a 56-byte header", cuttest::MakeBmp(Layout(4, 56))},
        {"bit fields with a 52-byte header",
         cuttest::MakeBmp(Masks(Layout(16, 52), 0xF800, 0x07E0, 0x001F))},
        {"not a bmp", QByteArray("GIF89a and more bytes than a header needs to hold here....")},
        {"empty", QByteArray()},
        {"header only", cuttest::MakeBmp(Layout(24)).left(30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("x.bmp"));
        cuttest::WriteFile(path, c.bytes);
        EXPECT_EQ(parketon::engine::ProbeStreamableBmp(path), nullptr);
    }
    EXPECT_EQ(parketon::engine::ProbeStreamableBmp(dir.filePath(QStringLiteral("missing.bmp"))),
              nullptr);
}

// Files with rows the band reader could read but which the window refuses: the cut refuses
// them too, in the window's words.
TEST(ProbeStreamableBmp, LeavesFilesTheWindowRefusesToIt) {
    // Overwrites as many bytes as it is given, so the file keeps its length and only the patched
    // field is wrong. Offset 46 is the number of colours (0x012C = 300, where 8 bits allow 256),
    // 22 the planes of a core header, and 66 the alpha mask of a version 4 header.
    const auto patched = [](const BmpLayout& layout, int at, QByteArray bytes) {
        QByteArray file = cuttest::MakeBmp(layout);
        file.replace(at, bytes.size(), bytes);
        return file;
    };
    const QByteArray allBits("\xff\xff\xff\xff", 4);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"300 colours for 8-bit pixels", patched(Layout(8), 46, QByteArray("\x2c\x01\0\0", 4))},
        {"core header with 2 planes", patched(Layout(24, 12), 22, QByteArray("\x02\0", 2))},
        {"v4 alpha mask of all bits",
         patched(Masks(Layout(32, 108), 0xFF0000, 0xFF00, 0xFF), 66, allBits)},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.bmp"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cuttest::WriteFile(path, c.bytes);
        EXPECT_EQ(parketon::engine::ProbeStreamableBmp(path), nullptr);
        try {
            // The null from the probe must lead to the whole-picture loader, whose refusal comes
            // out as the exception. ADD_FAILURE throws nothing itself, so an accepted file is
            // reported and the next case still runs.
            parketon::engine::OpenPictureBands(path);
            ADD_FAILURE() << "a file the window refuses was opened";
        } catch (const parketon::EInvalidGraphic& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Bitmap image is not valid"));
        }
    }
}

}  // namespace

#include "engine/codecs/tileencoder.h"
#include "engine/sources/imagebands.h"

#include "core/errors.h"
#include "engine/crew/gridcut.h"
#include "engine/sources/bmpbands.h"
#include "tests/support/cutfixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

namespace {

using namespace parketon::engine;

// Pixels as the cutter hands them to an encoder: top-down BGR rows, packed.
struct Tile {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;

    // The result points into `bgr`, so the tile has to outlive it and keep its vector unchanged
    // while it is in use.
    BgrPixels pixels() const { return {bgr.data(), width, height, std::ptrdiff_t(width) * 3}; }
    // The same pixels stored bottom-up, as in a BMP file, and read with a negative stride.
    std::vector<std::uint8_t> bottomUp() const {
        // Row y lands at height - 1 - y, so the top row ends up last. A reader starts at that last
        // row and steps backwards to see the picture the right way up.
        std::vector<std::uint8_t> rows(bgr.size());
        const auto stride = std::size_t(width) * 3;
        for (int y = 0; y < height; ++y)
            std::copy_n(bgr.begin() + std::ptrdiff_t(stride * std::size_t(y)), stride,
                        rows.begin() + std::ptrdiff_t(stride * std::size_t(height - 1 - y)));
        return rows;
    }
    // qRgb sets alpha to 255, as QImage::pixel reports for an opaque picture, so the two values
    // can be compared whole.
    QRgb at(int x, int y) const {
        const std::uint8_t* p = &bgr[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
        return qRgb(p[2], p[1], p[0]);
    }
};

// QImage::pixel resolves palettes and grey formats to RGB, so pictures of different formats can
// come in. Alpha is dropped.
Tile FromImage(const QImage& image) {
    Tile tile{image.width(), image.height(), {}};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            tile.bgr.insert(tile.bgr.end(), {std::uint8_t(qBlue(p)), std::uint8_t(qGreen(p)),
                                             std::uint8_t(qRed(p))});
        }
    }
    return tile;
}

// `colours` distinct colours (all grey when `grey`) scattered at random.
Tile FewColours(int width, int height, int colours, bool grey, unsigned seed = 7) {
    std::minstd_rand random(seed);
    std::vector<QRgb> palette;
    // Levels are spread from 0 to 255, and the maximum of 1 avoids a division by zero for a single
    // colour. The colours stay distinct at 257: numbers 0 and 256 share red 0 and blue 13 but have
    // green 0 and 255.
    for (int i = 0; i < colours; ++i) {
        const int level = i * 255 / std::max(colours - 1, 1);
        palette.push_back(grey ? qRgb(level, level, level)
                               : qRgb(i * 37 % 256, level, (i * 101 + 13) % 256));
    }
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, palette[random() % palette.size()]);
    return FromImage(image);
}

// The grey conversion leaves the three channels of a pixel equal, with more shades than a small
// palette holds.
Tile GreyPhoto(int width, int height) {
    const QImage photo = cuttest::PhotoLike(width, height);
    return FromImage(photo.convertToFormat(QImage::Format_Grayscale8));
}

// With no format given, Qt recognises the file by its content. A file it cannot read gives a null
// image, which then fails the callers' size checks.
QImage Decode(std::span<const std::uint8_t> bytes) {
    QImage image;
    image.loadFromData(bytes.data(), int(bytes.size()));
    return image;
}

// IHDR's bit depth and colour type.
std::pair<int, int> PngDepthAndType(std::span<const std::uint8_t> png) {
    // After the 8-byte signature come the chunk's length and name, then width and height at 16 and
    // 20, which puts the depth at 24 and the colour type at 25. The 33 bytes are the signature
    // plus the whole IHDR chunk with its checksum. EXPECT is used because ASSERT cannot return
    // from a function with a result.
    EXPECT_GE(png.size(), 33u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data()) + 12, 4), "IHDR");
    return {png[24], png[25]};
}

// Stops at the first differing pixel to keep the report short. A failure leaves this function but
// not the calling test, which goes on to its next check.
void ExpectSamePixels(const QImage& decoded, const Tile& tile) {
    ASSERT_EQ(decoded.size(), QSize(tile.width, tile.height));
    for (int y = 0; y < tile.height; ++y) {
        for (int x = 0; x < tile.width; ++x) {
            if (decoded.pixel(x, y) != tile.at(x, y)) {
                FAIL() << "differs at " << x << "," << y << ": " << std::hex << decoded.pixel(x, y)
                       << " instead of " << tile.at(x, y);
            }
        }
    }
}

// The mean absolute difference per channel between a decoded tile and its source.
double MeanError(const QImage& decoded, const Tile& tile) {
    EXPECT_EQ(decoded.size(), QSize(tile.width, tile.height));
    double sum = 0;
    for (int y = 0; y < tile.height; ++y) {
        for (int x = 0; x < tile.width; ++x) {
            const QRgb a = decoded.pixel(x, y), b = tile.at(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b));
        }
    }
    // The sum covers three channels per pixel, so a 256 x 256 tile divides by 196608.
    return sum / (3.0 * tile.width * tile.height);
}

TEST(TileEncoder, PngIsLosslessInTheSmallestFittingPixelType) {
    const struct {
        // The cases sit on the edges of the choice: 2, 4, 16 and 256 colours are the most that 1,
        // 2, 4 and 8 bits can index. With 17 greys an index would need 8 bits anyway, so plain
        // 8-bit grey is expected, while 257 colours overflow a palette and give RGB.
        const char* name;
        Tile tile;
        int depth, colourType;  // 2 RGB, 0 grey, 3 paletted
    } cases[] = {
        {"photo", FromImage(cuttest::PhotoLike(61, 37)), 8, 2},
        {"grey_photo", GreyPhoto(61, 37), 8, 0},
        {"one_colour", FewColours(9, 5, 1, false), 1, 3},
        {"two_colours", FewColours(45, 7, 2, false), 1, 3},
        {"four_colours", FewColours(13, 11, 4, false), 2, 3},
        {"sixteen_greys", FewColours(33, 9, 16, true), 4, 3},
        {"seventeen_greys", FewColours(33, 9, 17, true), 8, 0},
        {"256_colours", FewColours(64, 64, 256, false), 8, 3},
        {"257_colours", FewColours(64, 64, 257, false), 8, 2},
        {"one_pixel", FromImage(cuttest::PhotoLike(1, 1)), 1, 3},
    };
    // One encoder takes the cases in turn, so the pixel type has to be chosen afresh for each
    // tile: a paletted tile follows a grey one and RGB follows a palette.
    TileEncoder encoder(TileFormat::Png, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto png = encoder.encode(c.tile.pixels());
        EXPECT_EQ(PngDepthAndType(png), std::make_pair(c.depth, c.colourType));
        ExpectSamePixels(Decode(png), c.tile);
    }
}

TEST(TileEncoder, EveryPngLevelIsLosslessAndHigherLevelsAreSmaller) {
    const Tile tile = FromImage(cuttest::PhotoLike(200, 120));
    std::vector<std::size_t> sizes;
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        EncoderSettings settings;
        settings.pngCompression = level;
        // The level is part of the settings given to the constructor, hence a new encoder for each
        // one.
        TileEncoder encoder(TileFormat::Png, settings);
        const auto png = encoder.encode(tile.pixels());
        ExpectSamePixels(Decode(png), tile);
        sizes.push_back(png.size());
    }
    // Level 0 stores the rows uncompressed: 120 rows of 601 bytes are 72120, and the PNG and zlib
    // framing comes on top.
    EXPECT_GT(sizes[0], std::size_t(120 * (200 * 3 + 1)));  // stored: rows and filter bytes
    EXPECT_LT(sizes[9], sizes[1]);
    EXPECT_LT(sizes[1], sizes[0] * 3 / 4);
}

// A photo's grain: smooth gradients plus noise of +-`grain` drawn for each channel on its own,
// which leaves the filtered rows mostly noise.
Tile Grainy(int width, int height, int grain, unsigned seed = 11) {
    std::minstd_rand random(seed);
    Tile tile{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int base[3] = {x * 255 / width, y * 255 / height,
                                 (x + y) * 127 / (width + height)};
            for (const int b : base) {
                // With a grain of 12 the remainder runs from 0 to 24, so the noise runs evenly
                // from -12 to 12. Clamping keeps the sum in a byte near black and white, where a
                // wrap would turn a small step into a jump.
                const int n = int(random() % unsigned(2 * grain + 1)) - grain;
                tile.bgr.push_back(std::uint8_t(std::clamp(b + n, 0, 255)));
            }
        }
    }
    return tile;
}

// A patch of 29 x 17 random colours repeated: more than 256 colours, so RGB, and rows that
// string matching codes far better than runs.
Tile Repeating(int width, int height) {
    std::minstd_rand random(5);
    std::vector<std::uint8_t> patch(29 * 17 * 3);
    for (auto& byte : patch) byte = std::uint8_t(random());
    Tile tile{width, height, {}};
    // In a tile 256 wide a row has 769 bytes with its filter byte, so the pattern returns after 17
    // rows, or 13073 bytes. That lies inside deflate's 32 KB window, where a match can reach it.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                tile.bgr.push_back(patch[std::size_t((y % 17 * 29 + x % 29) * 3 + c)]);
    return tile;
}

// The PNG's IDAT chunks, joined: its zlib stream.
std::vector<std::uint8_t> ZlibStream(std::span<const std::uint8_t> png) {
    std::vector<std::uint8_t> stream;
    // Starts past the signature. A chunk is a big-endian length, a 4-byte name, the data and a
    // 4-byte checksum, so 12 bytes surround the data and the next chunk begins at 12 + size.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t size = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16 |
                                 std::size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0)
            stream.insert(stream.end(), png.begin() + std::ptrdiff_t(at + 8),
                          png.begin() + std::ptrdiff_t(at + 8 + size));
        at += 12 + size;
    }
    return stream;
}

// Recompresses rows taken from a PNG to give the size that string matching would reach. It can
// equal the encoder's stream only if `level` is the level the encoder used. The bound leaves room
// for the worst case; libdeflate returns 0 when its output does not fit.
std::size_t LibdeflateSize(const std::vector<std::uint8_t>& rows, int level) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor, rows.size()));
    const std::size_t size =
        libdeflate_zlib_compress(compressor, rows.data(), rows.size(), out.data(), out.size());
    libdeflate_free_compressor(compressor);
    return size;
}

// zlib coding runs of one byte only (Z_RLE), at its usual settings.
std::size_t RunsSize(const std::vector<std::uint8_t>& rows) {
    // Zeroing the struct leaves the allocator hooks null, which tells zlib to use its own.
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15, 8, Z_RLE), Z_OK);
    // With a buffer of deflateBound bytes, a single Z_FINISH call completes the stream, so no
    // output loop is needed.
    std::vector<std::uint8_t> out(deflateBound(&stream, uLong(rows.size())));
    stream.next_in = const_cast<Bytef*>(rows.data());
    stream.avail_in = uInt(rows.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    const std::size_t size = stream.total_out;
    deflateEnd(&stream);
    return size;
}

// A tile's filtered rows are deflated by one of two coders: string matching (libdeflate) or
// runs of one byte (zlib). Rows of 32 KB and more are tried both ways on their first 8 KB and
// go to the smaller; shorter rows (small tiles) go to string matching untried. Whichever codes
// the tile, it decodes to its pixels and its stream is exactly that coder's on the same rows.
TEST(TileEncoder, PngRowsGoToTheCoderThatWinsTheirTrial) {
    // kRuns and kMatches demand the size of that one coder, while kEither accepts the size of
    // either, for a tile where the trial's winner is not fixed by the test.
    enum Coder { kRuns, kMatches, kEither };
    const struct {
        const char* name;
        Tile tile;
        Coder coder;
    } cases[] = {
        {"grainy_256", Grainy(256, 256, 12), kRuns},
        {"repeating_256", Repeating(256, 256), kMatches},
        {"grainy_40_untried", Grainy(40, 40, 12), kMatches},
        {"grainy_rows_under_32_kb", Grainy(5, 2047, 12), kMatches},  // rows of 1 + 15 bytes
        {"grainy_rows_of_32_kb", Grainy(5, 2048, 12), kRuns},
        {"white_noise_256", Grainy(256, 256, 255), kEither},  // incompressible
    };
    // Default settings, so that the comparison below can use kDefaultPngCompression.
    TileEncoder encoder(TileFormat::Png, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto png = encoder.encode(c.tile.pixels());
        ASSERT_EQ(PngDepthAndType(png), std::make_pair(8, 2));
        ExpectSamePixels(Decode(png), c.tile);

        const std::vector<std::uint8_t> stream = ZlibStream(png);
        // Unpacking the PNG's own stream yields the filtered rows the coder was given.
        // Recompressing those bytes compares the coders without repeating the filter choice here.
        // An RGB row takes three bytes a pixel plus its filter byte: 2047 rows of 16 bytes are
        // 32752, just under 32 KB, and 2048 rows are exactly 32768.
        std::vector<std::uint8_t> rows(std::size_t(c.tile.height) *
                                       (3 * std::size_t(c.tile.width) + 1));
        // uncompress reads the buffer's capacity from this variable and writes back the length it
        // produced, which is why it is checked again afterwards.
        uLongf rowsSize = uLongf(rows.size());
        ASSERT_EQ(uncompress(rows.data(), &rowsSize, stream.data(), uLong(stream.size())), Z_OK);
        ASSERT_EQ(rowsSize, rows.size());
        const std::size_t matched = LibdeflateSize(rows, EncoderSettings::kDefaultPngCompression);
        const std::size_t ran = RunsSize(rows);
        switch (c.coder) {
            case kRuns:
                // Confirms that runs really are smaller on these rows; with equal sizes the next
                // check could not tell the coders apart. kMatches has no such check, because small
                // tiles go to string matching even where runs might win.
                EXPECT_LT(ran, matched);
                EXPECT_EQ(stream.size(), ran);
                break;
            case kMatches:
                EXPECT_EQ(stream.size(), matched);
                break;
            case kEither:
                EXPECT_TRUE(stream.size() == ran || stream.size() == matched);
                break;
        }
    }
}

// Tiles built so that one row filter fits them best: each decodes to its pixels, and that
// filter is the one most rows carry (every filter's arithmetic is then checked by the decode).
TEST(TileEncoder, PngRowsTakeTheFilterThatFitsThem) {
    constexpr int kWidth = 64, kHeight = 40;
    std::minstd_rand random(3);
    auto noise = [&](int spread) { return int(random() % unsigned(2 * spread + 1)) - spread; };
    // Fills a tile in reading order, so `left` and `up` are finished values of the same channel
    // when `value` asks for them. Outside the tile they are 0, as PNG's filters assume. For a grey
    // tile `value` runs for the first channel alone and the other two copy it, so random draws
    // cannot make the channels differ.
    auto make = [&](bool grey, auto&& value) {  // value(x, y, channel, left, up)
        Tile tile{kWidth, kHeight, std::vector<std::uint8_t>(kWidth * kHeight * 3)};
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                for (int c = 0; c < 3; ++c) {
                    auto at = [&](int px, int py) -> std::uint8_t& {
                        return tile.bgr[std::size_t((py * kWidth + px) * 3 + c)];
                    };
                    const int left = x > 0 ? at(x - 1, y) : 0, up = y > 0 ? at(x, y - 1) : 0;
                    at(x, y) = grey && c > 0
                                   ? at(x, y) = tile.bgr[std::size_t((y * kWidth + x) * 3)]
                                   : std::uint8_t(std::clamp(value(x, y, c, left, up), 0, 255));
                }
            }
        }
        return tile;
    };
    // One random value for each byte of a row, and one for each channel of a row. They are filled
    // before the case table because make() calls the lambdas while the table is being built.
    std::vector<int> column(kWidth * 3), row(kHeight * 3);
    for (int& v : column) v = int(random() % 256);
    for (int& v : row) v = int(random() % 256);
    // In the first case 32 of the 40 rows are black. A black row below another black one becomes
    // zeros under all five filters, so this case also settles that such a tie goes to None.
    const struct {
        const char* name;
        Tile tile;
        int colourType, filter;  // 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth
    } cases[] = {
        {"rows_of_black_under_colours",
         make(false, [&](int, int y, int, int, int) { return y < 8 ? int(random() % 256) : 0; }), 2,
         0},
        {"one_wavy_row_far_from_the_next",
         make(false,
              [&](int x, int y, int c, int, int) {
                  // Neighbouring rows lie about 100 apart, which spoils prediction from above.
                  // Along a row the y terms are constant and cancel, and the column term is at
                  // most 31, so the left neighbour predicts best.
                  return 60 + y % 2 * 100 + y % 7 + column[std::size_t(x * 3 + c)] % 3 * x / 4;
              }),
         2, 1},
        {"columns",
         make(false, [&](int x, int y, int c, int,
                         int) { return column[std::size_t(x * 3 + c)] / 2 + y % 5; }),
         2, 2},
        {"mean_of_left_and_up",
         make(false,
              [&](int x, int y, int c, int left, int up) {
                  // The first row and column start the pattern and the rest follows the mean of
                  // its neighbours. Average predicts that same rounded-down mean, leaving just the
                  // noise of at most 16 either way, unless clamping shortens it.
                  return x == 0 || y == 0 ? 128 + 40 * c + noise(30) : (left + up) / 2 + noise(16);
              }),
         2, 3},
        {"grey_mean_of_left_and_up",
         make(true,
              [&](int x, int y, int, int left, int up) {
                  return x == 0 || y == 0 ? 128 + noise(60) : (left + up) / 2 + noise(16);
              }),
         0, 3},
        {"columns_left_rows_right",
         make(false,
              [&](int x, int y, int c, int, int) {
                  // In the left half the pixel above is off by 1, or by 4 where y % 5 wraps; in
                  // the right half the same holds for the pixel to the left. Paeth picks the
                  // neighbour nearest to left + up - upper left, so it can follow both halves
                  // within one row, where Sub or Up suits just one of them.
                  return x < kWidth / 2 ? column[std::size_t(x * 3 + c)] / 2 + y % 5
                                        : row[std::size_t(y * 3 + c)] / 2 + x % 5;
              }),
         2, 4},
    };
    TileEncoder encoder(TileFormat::Png, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto png = encoder.encode(c.tile.pixels());
        ASSERT_EQ(PngDepthAndType(png), std::make_pair(8, c.colourType));
        ExpectSamePixels(Decode(png), c.tile);
        // Each unpacked row begins with its filter byte: 64 x 3 + 1 = 193 bytes for RGB and 65 for
        // grey.
        const std::size_t rowBytes = std::size_t(kWidth) * (c.colourType == 2 ? 3 : 1) + 1;
        std::vector<std::uint8_t> rows(rowBytes * kHeight);
        uLongf rowsSize = uLongf(rows.size());
        const std::vector<std::uint8_t> stream = ZlibStream(png);
        ASSERT_EQ(uncompress(rows.data(), &rowsSize, stream.data(), uLong(stream.size())), Z_OK);
        int uses[5] = {};
        for (int y = 0; y < kHeight; ++y) {
            // Guards the index into `uses`, which has one slot for each of PNG's five filters.
            ASSERT_LT(rows[rowBytes * std::size_t(y)], 5);
            ++uses[rows[rowBytes * std::size_t(y)]];
        }
        // max_element returns the first of equal counts, so a draw goes to the lower filter
        // number.
        EXPECT_EQ(std::max_element(uses, uses + 5) - uses, c.filter)
            << uses[0] << " " << uses[1] << " " << uses[2] << " " << uses[3] << " " << uses[4];
    }
}

// Bottom-up rows read with a negative stride give the same file, and an encoder's scratch
// from one tile never reaches the next.
TEST(TileEncoder, SameFileWhateverTheRowOrderAndTheTilesBefore) {
    // The tiles differ in size and in number of colours. Encoding photo, few, photo, few with one
    // encoder makes it both shrink and grow between tiles, and for PNG switch between RGB and a
    // palette.
    const Tile photo = FromImage(cuttest::PhotoLike(50, 30));
    const Tile few = FewColours(20, 10, 3, false);
    for (const TileFormat format :
         {TileFormat::Bmp, TileFormat::Png, TileFormat::Jpg, TileFormat::Webp}) {
        SCOPED_TRACE(TileFormatExtension(format).toStdString());
        for (const bool lossless : {false, true}) {
            EncoderSettings settings;
            settings.lossless = lossless;
            TileEncoder encoder(format, settings);
            const auto firstSpan = encoder.encode(photo.pixels());
            // Copied before the next encode, because the span shows the encoder's storage and that
            // call may overwrite it.
            const std::vector<std::uint8_t> first(firstSpan.begin(), firstSpan.end());
            const auto fewSpan = encoder.encode(few.pixels());
            const std::vector<std::uint8_t> fewFile(fewSpan.begin(), fewSpan.end());
            const auto rows = photo.bottomUp();
            // The pointer addresses the last stored row, which is the picture's top one: for 50 x
            // 30 that is byte 150 x 29 = 4350, with a stride of -150.
            const auto again = encoder.encode(
                {rows.data() + std::size_t(photo.width) * 3 * std::size_t(photo.height - 1),
                 photo.width, photo.height, -std::ptrdiff_t(photo.width) * 3});
            EXPECT_EQ(std::vector<std::uint8_t>(again.begin(), again.end()), first);
            const auto fewAgain = encoder.encode(few.pixels());
            EXPECT_EQ(std::vector<std::uint8_t>(fewAgain.begin(), fewAgain.end()), fewFile);
            // Two equal files could both be broken, so the file is also decoded to show that it is
            // a picture of the right size.
            EXPECT_EQ(Decode(first).size(), QSize(photo.width, photo.height));
        }
    }
}

TEST(TileEncoder, BmpAndLosslessWebpKeepEveryPixel) {
    // A row of 77 pixels has 231 bytes and needs one byte of BMP padding; a row of 8 pixels has 24
    // and needs none.
    for (const Tile& tile : {FromImage(cuttest::PhotoLike(77, 33)), FewColours(8, 3, 2, false)}) {
        EncoderSettings settings;
        settings.lossless = true;
        TileEncoder webp(TileFormat::Webp, settings);
        ExpectSamePixels(Decode(webp.encode(tile.pixels())), tile);
        TileEncoder bmp(TileFormat::Bmp, settings);
        ExpectSamePixels(Decode(bmp.encode(tile.pixels())), tile);
    }
}

// Lossy tiles: a photo-like tile (gradients and noise of +-4) comes back with a mean error of
// at most 3 per channel at the default quality 75 and at most 1.5 at 100; quality 1 makes
// the smallest file.
TEST(TileEncoder, LossyFormatsStayWithinTheirTolerance) {
    const Tile tile = FromImage(cuttest::PhotoLike(256, 256));
    for (const TileFormat format : {TileFormat::Jpg, TileFormat::Webp}) {
        SCOPED_TRACE(TileFormatExtension(format).toStdString());
        std::size_t sizes[3] = {};
        double errors[3] = {};
        int k = 0;
        // The order fixes what the slots mean below: 0 is quality 1, 1 is the default and 2 is
        // quality 100.
        for (const int quality : {1, EncoderSettings::kDefaultQuality, 100}) {
            EncoderSettings settings;
            settings.quality = quality;
            TileEncoder encoder(format, settings);
            const auto bytes = encoder.encode(tile.pixels());
            sizes[k] = bytes.size();
            errors[k++] = MeanError(Decode(bytes), tile);
        }
        EXPECT_LE(errors[1], 3.0);
        EXPECT_LE(errors[2], 1.5);
        // Shows that the quality setting reaches the codec: a tolerance alone would also pass if
        // it were ignored.
        EXPECT_GT(errors[0], errors[1]);
        EXPECT_LT(sizes[0], sizes[1]);
        EXPECT_LT(sizes[1], sizes[2]);
    }
}

// vips jpegsave's rule, read back from the files: subsample-mode auto halves the colour below
// quality 90 only, on always, off never; the names are vips's.
TEST(TileEncoder, JpegSubsamplingByQualityAndMode) {
    const Tile tile = FromImage(cuttest::PhotoLike(40, 24));
    const std::string halved = "2x2,1x1,1x1";
    const std::string full = "1x1,1x1,1x1";
    const struct {
        int quality;
        const char16_t* mode;
        std::string factors;
    } cases[] = {
        {1, u"auto", halved}, {75, u"auto", halved}, {89, u"auto", halved}, {90, u"AUTO", full},
        {100, u"auto", full}, {1, u"on", halved},    {90, u"on", halved},   {100, u"On", halved},
        {1, u"off", full},    {75, u"off", full},    {89, u"off", full},    {100, u"off", full},
    };
    for (const auto& c : cases) {
        const QString mode = QString::fromUtf16(c.mode);
        SCOPED_TRACE(std::to_string(c.quality) + " " + mode.toStdString());
        EncoderSettings settings;
        settings.quality = c.quality;
        ASSERT_TRUE(ValueNamed(kJpegSubsampleNames, mode).has_value());
        settings.subsample = *ValueNamed(kJpegSubsampleNames, mode);
        TileEncoder encoder(TileFormat::Jpg, settings);
        const auto bytes = encoder.encode(tile.pixels());
        EXPECT_EQ(cuttest::JpegSamplingFactors(QByteArray(
                      reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))),
                  c.factors);
        EXPECT_EQ(Decode(bytes).size(), QSize(tile.width, tile.height));
    }
    EXPECT_EQ(EncoderSettings{}.subsample, JpegSubsample::Auto);
    EXPECT_EQ(ValueNamed(kJpegSubsampleNames, u"420"), std::nullopt);
}

// Random samples of a grey layout, rows `stride` bytes apart (more than a row): greys over the
// whole range, and where there is alpha every alpha, clear and opaque pixels among them.
struct GreyTile {
    PixelLayout layout;
    int width, height;
    std::ptrdiff_t stride;
    std::vector<std::uint8_t> rows;

    GreyTile(PixelLayout layout, int width, int height, unsigned seed)
        : layout(layout),
          width(width),
          height(height),
          stride(std::ptrdiff_t(BytesPerPixel(layout)) * width + 5),
          rows(std::size_t(stride) * std::size_t(height), 0xEE) {
        std::minstd_rand random(seed);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int s = 0; s < Channels(layout); ++s) {
                    const int kind = random() % 4;
                    const unsigned full = IsWide(layout) ? 65535 : 255;
                    const unsigned v = s == 1 && kind < 2 ? (kind == 0 ? 0 : full)
                                                          : unsigned(random()) % (full + 1);
                    set(x, y, s, v);
                }
            }
        }
    }
    DeepPixels pixels() const { return {rows.data(), width, height, stride, layout}; }
    std::uint8_t* at(int x, int y) {
        return rows.data() + stride * y + std::ptrdiff_t(BytesPerPixel(layout)) * x;
    }
    unsigned sample(int x, int y, int s) const {
        const std::uint8_t* p = const_cast<GreyTile*>(this)->at(x, y);
        if (!IsWide(layout)) return p[s];
        std::uint16_t v;
        std::memcpy(&v, p + 2 * s, 2);
        return v;
    }
    void set(int x, int y, int s, unsigned v) {
        if (IsWide(layout)) {
            const auto w = std::uint16_t(v);
            std::memcpy(at(x, y) + 2 * s, &w, 2);
        } else {
            at(x, y)[s] = std::uint8_t(v);
        }
    }
};

// Grey pixels become grey PNG of their layout's depth (never a palette), and Qt decodes every
// sample back, transparent pixels' greys too.
TEST(TileEncoder, GreyLayoutsBecomeGreyPngOfTheirDepth) {
    const struct {
        PixelLayout layout;
        int depth, colourType;
    } cases[] = {{PixelLayout::Grey8, 8, 0},
                 {PixelLayout::GreyA8, 8, 4},
                 {PixelLayout::Grey16, 16, 0},
                 {PixelLayout::GreyA16, 16, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.layout));
        // A tile of many greys, and one of two (which BGR pixels would make a 1-bit palette).
        GreyTile few(c.layout, 9, 4, 3);
        for (int y = 0; y < few.height; ++y)
            for (int x = 0; x < few.width; ++x) few.set(x, y, 0, x % 2 == 0 ? 0 : 7);
        for (const GreyTile& tile : {GreyTile(c.layout, 37, 19, 11), few}) {
            for (const int level : {0, 2, 9}) {
                EncoderSettings settings;
                settings.pngCompression = level;
                TileEncoder encoder(TileFormat::Png, settings);
                const auto bytes = encoder.encodeDeep(tile.pixels());
                EXPECT_EQ(PngDepthAndType(bytes), std::make_pair(c.depth, c.colourType));
                const QImage decoded = Decode(bytes);
                ASSERT_EQ(decoded.size(), QSize(tile.width, tile.height));
                const int scale = c.depth == 8 ? 257 : 1;
                for (int y = 0; y < tile.height; ++y) {
                    for (int x = 0; x < tile.width; ++x) {
                        const QRgba64 p = decoded.pixelColor(x, y).rgba64();
                        const unsigned grey = tile.sample(x, y, 0) * scale;
                        const unsigned alpha =
                            HasAlpha(c.layout) ? tile.sample(x, y, 1) * scale : 65535;
                        ASSERT_TRUE(p.red() == grey && p.green() == grey && p.blue() == grey &&
                                    p.alpha() == alpha)
                            << "level " << level << ", pixel " << x << "," << y;
                    }
                }
            }
        }
    }
}

// A format without grey takes grey pixels as the BGR (or BGRA) pixels they stand for: the file
// is the one made of the widened pixels, byte for byte. Layouts whose alpha or depth the
// format does not keep are refused as colour ones are.
TEST(TileEncoder, GreyIntoAFormatWithoutGreyIsTheFileOfItsColourTwin) {
    EncoderSettings lossless;
    lossless.lossless = true;
    EncoderSettings fine;
    fine.quality = 95;
    const struct {
        TileFormat format;
        EncoderSettings settings;
        PixelLayout layout;
    } cases[] = {{TileFormat::Bmp, {}, PixelLayout::Grey8},
                 {TileFormat::Jpg, {}, PixelLayout::Grey8},
                 {TileFormat::Jpg, fine, PixelLayout::Grey8},
                 {TileFormat::Webp, {}, PixelLayout::Grey8},
                 {TileFormat::Webp, lossless, PixelLayout::Grey8},
                 {TileFormat::Webp, lossless, PixelLayout::GreyA8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(TileFormatExtension(c.format).toStdString() + " " +
                     std::to_string(int(c.layout)));
        const GreyTile tile(c.layout, 45, 21, 5);
        const bool alpha = HasAlpha(c.layout);
        const std::size_t bpp = alpha ? 4 : 3;
        std::vector<std::uint8_t> colour;
        for (int y = 0; y < tile.height; ++y) {
            for (int x = 0; x < tile.width; ++x) {
                const auto grey = std::uint8_t(tile.sample(x, y, 0));
                colour.insert(colour.end(), {grey, grey, grey});
                if (alpha) colour.push_back(std::uint8_t(tile.sample(x, y, 1)));
            }
        }
        const auto stride = std::ptrdiff_t(bpp) * tile.width;
        TileEncoder twin(c.format, c.settings);
        const auto twinBytes = alpha
                                   ? twin.encodeDeep({colour.data(), tile.width, tile.height,
                                                      stride, PixelLayout::Bgra8})
                                   : twin.encode({colour.data(), tile.width, tile.height, stride});
        const std::vector<std::uint8_t> expected(twinBytes.begin(), twinBytes.end());
        TileEncoder encoder(c.format, c.settings);
        const auto bytes = encoder.encodeDeep(tile.pixels());
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
    }
    const struct {
        TileFormat format;
        EncoderSettings settings;
        PixelLayout layout;
    } refused[] = {{TileFormat::Bmp, {}, PixelLayout::GreyA8},
                   {TileFormat::Jpg, {}, PixelLayout::Grey16},
                   {TileFormat::Webp, {}, PixelLayout::GreyA8},
                   {TileFormat::Webp, lossless, PixelLayout::Grey16},
                   {TileFormat::Webp, lossless, PixelLayout::GreyA16}};
    for (const auto& c : refused) {
        const GreyTile tile(c.layout, 4, 3, 1);
        TileEncoder encoder(c.format, c.settings);
        EXPECT_THROW(encoder.encodeDeep(tile.pixels()), std::logic_error) << int(c.layout);
    }
}

// 65501 is one past libjpeg's limit of 65500 and 16384 is one past WebP's 16383. The PNG case has
// no width at all.
TEST(TileEncoder, SizesAFormatCannotHoldAreRefused) {
    const std::uint8_t pixel[3] = {1, 2, 3};
    const struct {
        TileFormat format;
        int width, height;
    } cases[] = {
        {TileFormat::Jpg, 65501, 1},
        {TileFormat::Jpg, 1, 65501},
        {TileFormat::Webp, 16384, 1},
        {TileFormat::Png, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TileFormatExtension(c.format).toStdString() + " " + std::to_string(c.width) +
                     "x" + std::to_string(c.height));
        TileEncoder encoder(c.format, {});
        try {
            // Just one pixel stands behind the pointer, while a width of 65501 claims 196503
            // bytes, so the refusal has to come before the pixels are read. ADD_FAILURE is reached
            // only if encode returns.
            encoder.encode({pixel, c.width, c.height, 0});
            ADD_FAILURE() << "accepted";
        } catch (const parketon::EOutOfResources& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Out of system resources"));
        }
    }
}

TEST(TileEncoder, FormatNamesAndExtensions) {
    EXPECT_EQ(TileFormatNamed(u"WebP"), TileFormat::Webp);
    EXPECT_EQ(TileFormatNamed(u"jpeg"), TileFormat::Jpg);
    EXPECT_EQ(TileFormatNamed(u"PNG"), TileFormat::Png);
    EXPECT_EQ(TileFormatNamed(u"gif"), std::nullopt);
    // Each extension is itself an accepted name, so a format survives the trip through its
    // extension.
    for (const TileFormat format :
         {TileFormat::Bmp, TileFormat::Png, TileFormat::Jpg, TileFormat::Webp})
        EXPECT_EQ(TileFormatNamed(TileFormatExtension(format)), format);
}

// Whole cuts: every tile of a 24-bit, a paletted, a grey and a 1-bit picture, padded (with a
// colour) or kept at the edges, decodes to exactly the picture's pixels and the background.
TEST(TileFiles, LosslessTilesHoldExactlyThePictureAndThePadding) {
    QImage paletted(100, 50, QImage::Format_Indexed8);
    QImage mono(100, 50, QImage::Format_Mono);
    {
        std::minstd_rand random(3);
        QList<QRgb> colours;
        for (int i = 0; i < 200; ++i) colours.push_back(qRgb(i, 255 - i, (i * 7) % 256));
        // The table is set before the pixels because QImage rejects an index that lies beyond it,
        // and the pixel would keep its old value.
        paletted.setColorTable(colours);
        // Neither colour is black or white, so a cut that ignored the palette of the 1-bit picture
        // would be noticed.
        mono.setColorTable({qRgb(10, 20, 30), qRgb(250, 240, 5)});
        for (int y = 0; y < 50; ++y) {
            for (int x = 0; x < 100; ++x) {
                paletted.setPixel(x, y, unsigned(random() % 200));
                mono.setPixel(x, y, unsigned(random() % 2));
            }
        }
    }
    const struct {
        const char* name;
        QImage picture;
    } pictures[] = {
        {"24-bit", cuttest::PhotoLike(100, 50)},
        {"paletted", paletted},
        {"grey", cuttest::PhotoLike(100, 50).convertToFormat(QImage::Format_Grayscale8)},
        {"1-bit", mono},
    };
    // Three different channel values, so that swapped red and blue would show in the padding.
    const QRgb background = qRgb(0x33, 0x66, 0x99);
    for (const auto& p : pictures) {
        for (const TileFormat format : {TileFormat::Png, TileFormat::Webp}) {
            for (const EdgeMode edge : {EdgeMode::Pad, EdgeMode::Keep}) {
                SCOPED_TRACE(std::string(p.name) + " " + TileFormatExtension(format).toStdString() +
                             (edge == EdgeMode::Pad ? " pad" : " keep"));
                // A new directory for each combination, removed when it goes out of scope. The
                // four pictures produce the same file names, so a tile left from the previous one
                // could otherwise stand in for one that was not written.
                QTemporaryDir dir;
                CutSettings settings;
                settings.outDir = dir.path();
                settings.jobs = 2;
                settings.format = format;
                settings.encoder.lossless = true;
                settings.background = background;
                // The extension comes without its dot, so the template supplies it. The
                // placeholders are replaced by hand below to find the files again.
                settings.nameTemplate =
                    QStringLiteral("{col}-{row}.") + TileFormatExtension(format);
                const CutPlan plan = MakePlan(100, 50, {44, 44}, edge);
                auto source = ImageBands(p.picture);
                // Steps of 44 over 100 x 50 give 3 columns, the last with 12 pixels of picture,
                // and 2 rows, the last with 6 lines, hence 6 tiles.
                ASSERT_EQ(CutTiles(*source, plan, settings).written, 6);
                for (int col = 0; col < plan.columns; ++col) {
                    for (int row = 0; row < plan.rows; ++row) {
                        const TileInfo info = PlanTile(plan, col, row);
                        const QImage tile(
                            dir.filePath(settings.nameTemplate)
                                .replace(QStringLiteral("{col}"), QString::number(col))
                                .replace(QStringLiteral("{row}"), QString::number(row)));
                        ASSERT_EQ(tile.size(), QSize(info.width, info.height));
                        for (int y = 0; y < info.height; ++y) {
                            for (int x = 0; x < info.width; ++x) {
                                // Turns a position in the tile into one in the picture. In a
                                // padded tile, points past the right or bottom edge fall outside
                                // the picture's rectangle and are expected to hold the background.
                                const QPoint at(info.x + x, info.y + y);
                                const QRgb expected = p.picture.rect().contains(at)
                                                          ? p.picture.pixel(at)
                                                          : background;
                                // Forcing alpha to 255 leaves the comparison to the colour of an
                                // opaque tile.
                                ASSERT_EQ(tile.pixel(x, y), expected | 0xff000000u)
                                    << "tile " << col << "-" << row << " at " << x << "," << y;
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace

/*
 * Builds small picture files (bitmaps, icons, enhanced and placeable metafiles) as byte arrays,
 * appending little-endian fields in file order. Lengths and offsets are taken from parts already
 * put together, so the pixel data or records are built before the fields that measure them. For
 * bitmaps, the colour at a position depends on the layout and coordinates alone, so a test can ask
 * FixtureColour for the expected pixel while MakeBmp writes its rows from the same functions. No
 * state is kept between calls, and layouts must use the values listed in the header.
 */
#include "tests/support/picturefixtures.h"

#include <QFile>

#include <gtest/gtest.h>

namespace parketon::testing {

namespace {

// Appends the low 16 bits, low byte first. Higher bits are dropped and a negative value comes out
// in two's complement: -2 becomes FE FF.
void Put16(QByteArray& b, int v) {
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}
void Put32(QByteArray& b, quint32 v) {
    Put16(b, int(v & 0xffff));
    Put16(b, int(v >> 16));
}
// Overwrites four bytes that must already be in the array, for a field whose place is known before
// its value.
void Set32(QByteArray& b, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
}

int PaletteSize(const BmpLayout& l) {
    return l.bitCount <= 8 ? 1 << l.bitCount : 0;
}
// Needs an indexed layout, as a palette size of 0 would divide by zero. Neighbours in a row differ
// by one modulo the palette size; with 4 bits, (5, 4) gives 17 % 16 = 1.
int FixtureIndex(const BmpLayout& l, int x, int y) {
    return (x + 3 * y) % PaletteSize(l);
}
// 37 is odd and shares no factor with 256, so the red values of indices 0 to 255 all differ. Entry
// 1 is (48, 98, 154).
QColor PaletteColour(int i) {
    return QColor((i * 37 + 11) % 256, (i * 91 + 7) % 256, (i * 53 + 101) % 256);
}

// Channel masks: standard BGRX for 32 bits, but the 108/124-byte headers swap red and blue so
// that the masks are really read.
struct Masks {
    quint32 r, g, b;
};
// Used both for the mask fields and for packing the pixels, so the two agree. The 16-bit case is
// decided first and keeps red in the high bits even with a 108-byte header.
Masks MasksFor(const BmpLayout& l) {
    if (l.bitCount == 16)
        return l.rgb565 ? Masks{0xF800, 0x07E0, 0x001F} : Masks{0x7C00, 0x03E0, 0x001F};
    if (l.headerSize >= 108) return Masks{0x000000FF, 0x0000FF00, 0x00FF0000};
    return Masks{0x00FF0000, 0x0000FF00, 0x000000FF};
}

// Scales 0..255 to the channel's width, rounding down, and moves it into place. The mask must be
// one unbroken run of set bits and not 0, which has no lowest bit to find. For 0x07E0 the shift is
// 5 and max is 63, so 128 becomes 31 << 5 = 0x03E0.
quint32 Pack(quint32 mask, int value8) {
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const quint32 max = mask >> shift;
    return (quint32(value8) * max / 255) << shift;
}

QByteArray PixelRow(const BmpLayout& l, int width, int y) {
    QByteArray row;
    if (l.bitCount <= 8) {
        int bits = 0, acc = 0;
        for (int x = 0; x < width; ++x) {
            // Pixels enter from the right, so the leftmost ends up in the highest bits. 1, 4 and 8
            // divide 8, so no pixel straddles two bytes.
            acc = (acc << l.bitCount) | FixtureIndex(l, x, y);
            bits += l.bitCount;
            if (bits == 8) {
                row.append(char(acc));
                bits = acc = 0;
            }
        }
        // An unfilled last byte is moved up to the high bits: five 1-bit pixels 0 1 0 1 0 are
        // written as 0x50.
        if (bits) row.append(char(acc << (8 - bits)));
    } else {
        const Masks m = MasksFor(l);
        for (int x = 0; x < width; ++x) {
            const QColor c = FixtureColour(l, x, y);
            if (l.bitCount == 24) {
                row.append(char(c.blue())).append(char(c.green())).append(char(c.red()));
            } else {
                const quint32 v = Pack(m.r, c.red()) | Pack(m.g, c.green()) | Pack(m.b, c.blue());
                if (l.bitCount == 16)
                    Put16(row, int(v));
                else
                    Put32(row, v);
            }
        }
    }
    while (row.size() % 4) row.append('\0');
    return row;
}

// Run-length encodes one row of indices: runs of equal pixels, then end of line.
QByteArray RleRow(const BmpLayout& l, int width, int y) {
    QByteArray out;
    int x = 0;
    while (x < width) {
        int run = 1;
        const int index = FixtureIndex(l, x, y);
        // The count must fit in one byte, hence the limit of 255. Neighbouring fixture indices
        // differ, so runs here are one pixel long: three pixels of row 0 give 01 00, 01 01, 01 02.
        if (l.bitCount == 8) {
            while (x + run < width && run < 255 && FixtureIndex(l, x + run, y) == index) ++run;
            out.append(char(run)).append(char(index));
        } else {
            // RLE4 runs alternate two indices; use pairs of the fixture's neighbours.
            const int next = x + 1 < width ? FixtureIndex(l, x + 1, y) : 0;
            // The count is in pixels, so an odd width ends with a run of 1 whose low half byte is
            // 0: width 3 in row 0 gives 02 01, 01 20.
            run = std::min(2, width - x);
            out.append(char(run)).append(char(index << 4 | next));
        }
        x += run;
    }
    out.append('\0').append('\0');
    return out;
}

}  // namespace

QColor FixtureColour(const BmpLayout& l, int x, int y) {
    if (l.bitCount <= 8) return PaletteColour(FixtureIndex(l, x, y));
    if (l.bitCount == 16) {
        // The bits of k switch red, green and blue between 0 and 255, values that survive scaling
        // to 5 or 6 bits and back. (2, 1) gives k = 3, yellow.
        const int k = (x + y) % 8;
        return QColor(k & 1 ? 255 : 0, k & 2 ? 255 : 0, k & 4 ? 255 : 0);
    }
    return QColor((x * 40 + y * 7) % 256, (y * 60 + x * 3) % 256, (x * y * 13 + 5) % 256);
}

QByteArray MakeBmp(const BmpLayout& l, int width, int height) {
    QByteArray header;
    // The 12-byte header has 16-bit dimensions, no compression or image size field, and palette
    // entries of three bytes instead of four.
    const bool core = l.headerSize == 12;
    Put32(header, quint32(l.headerSize));
    if (core) {
        Put16(header, width);
        Put16(header, height);
        Put16(header, 1);
        Put16(header, l.bitCount);
    } else {
        Put32(header, quint32(width));
        // A negative height marks rows stored from the top down; the cast keeps its two's
        // complement bits.
        Put32(header, quint32(l.topDown ? -height : height));
        Put16(header, 1);
        Put16(header, l.bitCount);
        Put32(header, quint32(l.compression));
        Put32(header, 0);  // image size, patched below
        Put32(header, 3780);
        Put32(header, 3780);
        Put32(header, 0);
        Put32(header, 0);
        // The longer headers hold the masks themselves, right after their first 40 bytes.
        if (l.headerSize >= 108) {
            const Masks m = MasksFor(l);
            Put32(header, m.r);
            Put32(header, m.g);
            Put32(header, m.b);
            Put32(header, 0);
            Put32(header, 0x73524742);  // "sRGB"
            while (header.size() < l.headerSize) header.append('\0');
        }
    }
    QByteArray extra;  // masks after a 40-byte header, then the palette
    if (l.headerSize == 40 && l.compression == 3) {
        const Masks m = MasksFor(l);
        Put32(extra, m.r);
        Put32(extra, m.g);
        Put32(extra, m.b);
    }
    for (int i = 0; i < PaletteSize(l); ++i) {
        const QColor c = PaletteColour(i);
        extra.append(char(c.blue())).append(char(c.green())).append(char(c.red()));
        if (!core) extra.append('\0');
    }
    QByteArray pixels;
    for (int r = 0; r < height; ++r) {
        const int y = l.topDown ? r : height - 1 - r;
        pixels += (l.compression == 1 || l.compression == 2) ? RleRow(l, width, y)
                                                             : PixelRow(l, width, y);
    }
    if (l.compression == 1 || l.compression == 2) pixels.append('\0').append('\1');
    // The image size field lies after 4 + 4 + 4 + 2 + 2 + 4 = 20 bytes, and its value is known
    // once the rows are encoded.
    if (!core) Set32(header, 20, quint32(pixels.size()));

    QByteArray file("BM");
    // The file header takes 14 bytes: two letters and three 32-bit fields. An 8-bit bitmap with a
    // 40-byte header gets 14 + 40 + 256 * 4 = 1078.
    const quint32 offset = quint32(14 + header.size() + extra.size());
    Put32(file, offset + quint32(pixels.size()));
    Put32(file, 0);
    Put32(file, offset);
    return file + header + extra + pixels;
}

// Repaints a default bitmap in place. The pixel offset of 54 is 14 + 40 bytes of headers, so it
// depends on BmpLayout's defaults staying 24-bit and uncompressed with a 40-byte header.
QByteArray MakeSolidBmp(int width, int height, QColor colour) {
    QByteArray file = MakeBmp({}, width, height);
    // Rows are rounded up to four bytes: width 3 has 9 colour bytes and a stride of 12.
    const qsizetype stride = (width * 3 + 3) / 4 * 4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const qsizetype at = 54 + y * stride + x * 3;
            file[at] = char(colour.blue());
            file[at + 1] = char(colour.green());
            file[at + 2] = char(colour.red());
        }
    }
    return file;
}

QByteArray MakeIcon(const std::vector<IconImage>& images, int type) {
    QByteArray dir;
    Put16(dir, 0);
    Put16(dir, type);
    Put16(dir, int(images.size()));
    QByteArray bodies;
    const int firstOffset = 6 + 16 * int(images.size());
    for (const IconImage& image : images) {
        QByteArray body;
        Put32(body, 40);
        Put32(body, quint32(image.size));
        Put32(body, quint32(image.size * 2));  // colour rows plus mask rows
        Put16(body, 1);
        Put16(body, 32);
        for (int i = 0; i < 6; ++i) Put32(body, 0);
        for (int i = 0; i < image.size * image.size; ++i) {
            body.append(char(image.colour.blue())).append(char(image.colour.green()));
            body.append(char(image.colour.red())).append(char(0xff));
        }
        // One mask bit per pixel in rows padded to 32 bits: size 16 needs 4 bytes a row, 64 in
        // total. Zero bits let the colour show.
        body.append(QByteArray((image.size + 31) / 32 * 4 * image.size, '\0'));
        // A byte cannot hold 256, which the format writes as 0.
        dir.append(char(image.size >= 256 ? 0 : image.size));
        dir.append(char(image.size >= 256 ? 0 : image.size));
        dir.append('\0').append('\0');
        Put16(dir, 1);
        // Goes into the directory alone, while the body says 32, so a test can make the two
        // disagree.
        Put16(dir, image.declaredBits);
        Put32(dir, quint32(body.size()));
        // Must come before the body is added: until then the size of bodies is where this image
        // starts. With two images the first starts at 38.
        Put32(dir, quint32(firstOffset + bodies.size()));
        bodies += body;
    }
    return dir + bodies;
}

QByteArray MakeEmf(int widthPx, int heightPx, QColor colour) {
    auto record = [](quint32 type, std::initializer_list<quint32> params) {
        QByteArray r;
        Put32(r, type);
        // The length is in bytes and includes the type and length fields: four parameters make 24.
        Put32(r, quint32(8 + 4 * params.size()));
        for (quint32 p : params) Put32(r, p);
        return r;
    };
    const quint32 colorref =
        quint32(colour.red()) | quint32(colour.green()) << 8 | quint32(colour.blue()) << 16;
    QByteArray body;
    if (colour.isValid()) {
        // The brush takes handle 1 because handle 0 stands for the metafile itself, which is why
        // the header counts two.
        body += record(39, {1, 0, colorref, 0});  // EMR_CREATEBRUSHINDIRECT, solid
        body += record(37, {1});                  // EMR_SELECTOBJECT brush
    }
    body += record(37, {0x80000008});                                 // EMR_SELECTOBJECT NULL_PEN
    body += record(43, {0, 0, quint32(widthPx), quint32(heightPx)});  // EMR_RECTANGLE
    body += record(14, {0, 16, 20});                                  // EMR_EOF

    QByteArray header;
    Put32(header, 1);
    Put32(header, 88);
    // Bounds include their last pixel, hence the - 1. The frame that follows is in hundredths of a
    // millimetre, 2540 for 96 pixels.
    for (quint32 v : {0u, 0u, quint32(widthPx - 1), quint32(heightPx - 1)}) Put32(header, v);
    const auto frame = [](int px) { return quint32(qRound(px * 2540.0 / 96.0)); };
    for (quint32 v : {0u, 0u, frame(widthPx), frame(heightPx)}) Put32(header, v);
    Put32(header, 0x464D4520);
    Put32(header, 0x10000);
    Put32(header, quint32(88 + body.size()));
    // The header counts as a record too, added to five in the body with a brush or three without.
    Put32(header, colour.isValid() ? 6 : 4);  // records
    Put16(header, 2);                         // handles
    Put16(header, 0);
    Put32(header, 0);
    Put32(header, 0);
    Put32(header, 0);
    // The device in pixels, then in millimetres: 1920 pixels over 508 mm is 96 dpi, the same scale
    // as the frame.
    Put32(header, 1920);
    Put32(header, 1080);
    Put32(header, 508);
    Put32(header, 286);
    return header + body;
}

QByteArray MakePlaceableWmf(int width, int height, int unitsPerInch, QColor colour,
                            const QByteArray& text) {
    return MakePlaceableWmf(QRect(0, 0, width, height), unitsPerInch, QRect(0, 0, width, height),
                            colour, text);
}

QByteArray MakePlaceableWmf(QRect frame, int unitsPerInch, QRect drawn, QColor colour,
                            const QByteArray& text) {
    const int width = frame.width();
    const int height = frame.height();
    QByteArray records;
    auto record = [&records](int function, const QByteArray& params) {
        // Counted in 16-bit words, including three for size and function, so params must have an
        // even length.
        Put32(records, quint32(3 + params.size() / 2));
        Put16(records, function);
        records += params;
    };
    auto words = [](std::initializer_list<int> ws) {
        QByteArray b;
        for (int w : ws) Put16(b, w);
        return b;
    };
    const int colorLow = colour.red() | colour.green() << 8;
    const int colorHigh = colour.blue();
    record(0x020B, words({frame.top(), frame.left()}));  // SETWINDOWORG y, x
    record(0x020C, words({height, width}));              // SETWINDOWEXT y, x
    // Objects are numbered in order of creation, brush 0 and pen 1, and the selections below rely
    // on that.
    record(0x02FC, words({0, colorLow, colorHigh, 0}));  // CREATEBRUSHINDIRECT solid
    record(0x012D, words({0}));                          // SELECTOBJECT brush
    record(0x02FA, words({5, 0, 0, 0, 0}));              // CREATEPENINDIRECT PS_NULL
    record(0x012D, words({1}));                          // SELECTOBJECT pen
    // Adding the height and width gives the far edge; QRect's bottom() and right() are one less.
    record(0x041B, words({drawn.top() + drawn.height(), drawn.left() + drawn.width(), drawn.top(),
                          drawn.left()}));  // RECTANGLE b, r, t, l
    if (!text.isEmpty()) {
        // The length leaves out the padding byte, which keeps the record in whole words: "abc"
        // takes 2 + 3 + 1 + 4 = 10 bytes, a record of 8 words.
        QByteArray params = words({int(text.size())});
        params += text;
        if (params.size() % 2) params.append('\0');
        params += words({frame.top() + height / 2, frame.left()});
        record(0x0521, params);  // TEXTOUT
    }
    record(0x0000, {});  // EOF

    QByteArray meta;
    Put16(meta, 1);
    Put16(meta, 9);
    Put16(meta, 0x0300);
    // Covers this 18-byte header and the records, in words, but not the placeable header in front.
    Put32(meta, quint32((18 + records.size()) / 2));
    Put16(meta, 2);
    Put32(meta, 8);
    Put16(meta, 0);

    QByteArray placeable;
    Put32(placeable, 0x9AC6CDD7);
    Put16(placeable, 0);
    for (int v : {frame.left(), frame.top(), frame.left() + width, frame.top() + height})
        Put16(placeable, v);
    Put16(placeable, unitsPerInch);
    Put32(placeable, 0);
    int checksum = 0;
    // XOR of the ten words before it, so it comes after the other fields are set. uchar stops
    // bytes from 0x80 up from being sign-extended into the high byte.
    for (int i = 0; i < 20; i += 2) checksum ^= uchar(placeable[i]) | uchar(placeable[i + 1]) << 8;
    Put16(placeable, checksum);
    return placeable + meta + records;
}

// A failed ASSERT returns from this function alone; the calling test runs on unless it checks for
// the failure.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace parketon::testing

/*
 * Builds test input and inspects output for tests that cut pictures. MakeBmp puts together a BMP
 * byte by byte, so that header sizes, palettes, run lengths, masks and truncation can be chosen
 * freely; PhotoLike draws a smooth picture with light noise. Both take their numbers from the
 * small Noise generator and so repeat exactly. The rest writes and reads files, lists a folder and
 * reads the sampling factors from a JPEG header.
 */
#include "tests/support/cutfixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace cuttest {

namespace {

// Low byte first, as BMP stores numbers: 0x1234 becomes 34 12. The array must already reach past
// the last byte written.
void Put16(QByteArray& b, int at, std::uint32_t v) {
    b[at] = char(v & 0xff);
    b[at + 1] = char((v >> 8) & 0xff);
}
void Put32(QByteArray& b, int at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = char((v >> (8 * k)) & 0xff);
}

// An xorshift generator. The state must not be 0, since shifting and xoring would keep it 0 for
// good.
struct Noise {
    std::uint32_t state;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

}  // namespace

// The pixels draw from the noise before the palette does, so changing that order changes the file
// for a given seed. rle8 needs at most 8 bits per pixel, because without a palette the index would
// be taken modulo 0.
QByteArray MakeBmp(const BmpLayout& layout, std::uint32_t seed) {
    // The + 1 gives seed 0 a usable state.
    Noise noise{seed * 2654435761u + 1};
    const int bpp = layout.bitsPerPixel;
    // A count of 0 means the full palette, 256 entries at 8 bits; above 8 bits there is none.
    const int colours = bpp <= 8 ? (layout.colours > 0 ? layout.colours : 1 << bpp) : 0;
    const int entrySize = layout.headerSize == 12 ? 3 : 4;
    // A 40 byte header has no room for the three masks, so they follow it and push the palette
    // back by 12 bytes. Larger headers contain them.
    const int masksAfterHeader = layout.bitFields && layout.headerSize == 40 ? 12 : 0;
    const int paletteAt = 14 + layout.headerSize + masksAfterHeader;
    const int pixelAt = paletteAt + colours * entrySize;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 15 bytes and take 16.
    const int stride = ((layout.width * bpp + 31) / 32) * 4;

    QByteArray pixels;
    if (layout.rle8) {
        // Each row as runs of up to 255 equal indices, then end of line; end of bitmap last.
        for (int y = 0; y < layout.height; ++y) {
            int x = 0;
            while (x < layout.width) {
                // From 1 to 7 pixels, cut at the row's end: with 3 left and 6 drawn the run is 3.
                // It must not be 0, which in RLE8 starts an escape code.
                const int run = std::min<int>(layout.width - x, 1 + int(noise.next() % 7));
                pixels += char(run);
                pixels += char(noise.next() % std::uint32_t(colours));
                x += run;
            }
            pixels += '\0';
            pixels += '\0';
        }
        pixels += '\0';
        pixels += '\1';
    } else {
        pixels = QByteArray(stride * layout.height, '\0');
        for (int y = 0; y < layout.height; ++y) {
            char* row = pixels.data() + y * stride;
            if (bpp <= 8) {
                const int perByte = 8 / bpp;
                for (int x = 0; x < layout.width; ++x) {
                    const std::uint32_t index = noise.next() % std::uint32_t(colours);
                    // The leftmost pixel sits in the highest bits: at 4 bits per pixel x = 0
                    // shifts by 4 and x = 1 by 0.
                    const int shift = 8 - bpp * (x % perByte + 1);
                    row[x / perByte] = char(std::uint8_t(row[x / perByte]) | (index << shift));
                }
            } else {
                for (int k = 0; k < layout.width * bpp / 8; ++k) row[k] = char(noise.next());
            }
        }
    }

    // Starts zeroed, so header fields not set below stay 0.
    QByteArray file(pixelAt, '\0');
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, std::uint32_t(pixelAt + pixels.size()));
    Put32(file, 10, std::uint32_t(pixelAt));
    Put32(file, 14, std::uint32_t(layout.headerSize));
    // The 12 byte header has 16 bit sizes and no place for top-down order, compression or a colour
    // count, so those settings leave no trace in its header.
    if (layout.headerSize == 12) {
        Put16(file, 18, std::uint32_t(layout.width));
        Put16(file, 20, std::uint32_t(layout.height));
        Put16(file, 22, 1);
        Put16(file, 24, std::uint32_t(bpp));
    } else {
        Put32(file, 18, std::uint32_t(layout.width));
        // A negative height marks rows stored from the top down.
        Put32(file, 22, std::uint32_t(layout.topDown ? -layout.height : layout.height));
        Put16(file, 26, 1);
        Put16(file, 28, std::uint32_t(bpp));
        Put32(file, 30, layout.rle8 ? 1u : layout.bitFields ? 3u : 0u);
        Put32(file, 34, std::uint32_t(pixels.size()));
        Put32(file, 46, std::uint32_t(layout.colours));
        if (layout.bitFields) {
            // Offset 54 is right for both cases: just after a 40 byte header, or inside a larger
            // one.
            for (int k = 0; k < 3; ++k) Put32(file, 14 + 40 + 4 * k, layout.masks[k]);
        }
        if (layout.headerSize >= 108) Put32(file, 14 + 56, 0x73524742);  // 'sRGB'
    }
    for (int k = 0; k < colours; ++k) {
        const std::uint32_t rgb = noise.next() & 0xffffff;
        const int at = paletteAt + k * entrySize;
        // Entries are stored blue, green, red; a fourth byte, where there is one, stays 0.
        file[at] = char(rgb & 0xff);
        file[at + 1] = char((rgb >> 8) & 0xff);
        file[at + 2] = char((rgb >> 16) & 0xff);
    }
    file += pixels;
    // Cut last, so the sizes in the header still describe the whole file.
    file.chop(layout.truncateBy);
    return file;
}

QImage PhotoLike(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    Noise noise{12345};
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // One offset from -4 to 4 shared by the three channels, so the noise changes
            // brightness more than hue.
            const int n = int(noise.next() % 9) - 4;
            row[3 * x] = uchar(std::clamp((x * 255) / std::max(width, 1) + n, 0, 255));
            row[3 * x + 1] = uchar(std::clamp((y * 255) / std::max(height, 1) + n, 0, 255));
            row[3 * x + 2] =
                uchar(std::clamp(((x + y) * 128) / std::max(width + height, 1) + n, 0, 255));
        }
    }
    return image;
}

// A failed ASSERT returns to the caller, which carries on unless it checks for the failure.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Hidden and system entries are listed too, so leftovers show up in a comparison; subfolders are
// not entered.
QMap<QString, QByteArray> FolderFiles(const QString& folder) {
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        files.insert(name, ReadFile(dir.filePath(name)));
    }
    return files;
}

// Walks the segments up to the baseline frame header and gives, for example, "2x2,1x1,1x1", where
// a sampling byte of 0x22 reads as 2x2. Other frame types are stepped over, so a progressive file
// gives an empty string.
std::string JpegSamplingFactors(const QByteArray& jpeg) {
    // Reads 0 past the end, so a cut-off header is not read out of bounds.
    const auto byte = [&jpeg](qsizetype at) {
        return at < jpeg.size() ? static_cast<unsigned>(static_cast<std::uint8_t>(jpeg[at])) : 0u;
    };
    qsizetype at = 2;  // past SOI
    while (at + 4 <= jpeg.size() && byte(at) == 0xff) {
        const unsigned marker = byte(at + 1);
        const qsizetype length = qsizetype(byte(at + 2) << 8 | byte(at + 3));
        if (marker == 0xc0) {
            std::string factors;
            // The component count follows marker, length, precision, height and width, 9 bytes in;
            // each component then takes 3 bytes, with its sampling in the second.
            const unsigned components = byte(at + 9);
            for (unsigned k = 0; k < components; ++k) {
                const unsigned sampling = byte(at + 11 + 3 * qsizetype(k));
                if (k > 0) factors += ',';
                factors += std::to_string(sampling >> 4) + "x" + std::to_string(sampling & 15);
            }
            return factors;
        }
        // The length includes its own two bytes but not the two of the marker.
        at += 2 + length;
    }
    return {};
}

}  // namespace cuttest

#pragma once

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QString>

#include <cstdint>

#include <ostream>
#include <string>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace cuttest {

/** How a fixture BMP stores its pixels. */
struct BmpLayout {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 24;
    int headerSize = 40;  // 12, 40, 108 or 124
    bool topDown = false;
    bool bitFields = false;  // compression 3 with `masks`
    std::uint32_t masks[3] = {0, 0, 0};
    int colours = 0;     // palette entries written for <= 8 bits (0: 2^bits)
    bool rle8 = false;   // 8-bit RLE instead of plain rows
    int truncateBy = 0;  // bytes cut off the end of the file
};

/**
 * A BMP in the given layout filled with deterministic noise (`seed`): indices within the
 * palette, every bit of 16- and 32-bit pixels. Returns the file's bytes.
 */
QByteArray MakeBmp(const BmpLayout& layout, std::uint32_t seed = 1);

/** A photo-like 24-bit top-down picture: smooth gradients with a little noise. */
QImage PhotoLike(int width, int height);

void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);

/** Every regular file of a folder (not recursive) by name, with its bytes. */
QMap<QString, QByteArray> FolderFiles(const QString& folder);

/**
 * The sampling factors of a baseline JPEG's components, from its SOF0 segment, written as
 * ImageMagick's identify prints them ("2x2,1x1,1x1" for 4:2:0); empty without a SOF0.
 */
std::string JpegSamplingFactors(const QByteArray& jpeg);

}  // namespace cuttest

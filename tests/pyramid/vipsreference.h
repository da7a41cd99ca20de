#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace parketon::engine::test {

/** A picture of random pixels (a fixed seed), rows of B, G, R, or of B, G, R, A. */
struct TestPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;
    int pixelBytes = 3;
    const std::uint8_t* pixel(int x, int y) const {
        return bgr.data() + (static_cast<std::size_t>(y) * width + x) * pixelBytes;
    }
    std::ptrdiff_t stride() const { return std::ptrdiff_t{pixelBytes} * width; }
};
TestPicture RandomPicture(int width, int height, unsigned seed);

/**
 * A picture of random B, G, R, A pixels: a quarter of them opaque, a quarter transparent
 * (their colours random all the same), the rest of any alpha.
 */
TestPicture RandomPictureWithAlpha(int width, int height, unsigned seed);

/** The picture as a QImage that shares its pixels (Format_BGR888 or Format_ARGB32). */
QImage ImageOf(const TestPicture& picture);

/** Writes the picture as a binary PPM (which vips reads). */
void WritePpm(const TestPicture& picture, const QString& path);

/**
 * Runs `vips dzsave PICTURE DIR/BASE ARGS...` and returns every file it wrote, by path
 * relative to DIR. Fails the test when vips fails.
 */
std::map<QString, QByteArray> RunDzsave(const QString& picture, const QString& dir,
                                        const QString& base, const QStringList& args);

/**
 * The part of a IIIF pyramid's files that vips dzsave writes too: without the whole-picture
 * images and the tiles' second names (the paths with a "/full/" in them), and info.json without
 * its sizes, maxWidth and maxHeight and without the smallest level's scale factor, which
 * vips leaves out. Other files, and other layouts' files, as they are.
 */
std::map<QString, QByteArray> VipsPartOf(const std::map<QString, QByteArray>& files);
QByteArray VipsPartOfInfoJson(QByteArray info);

}  // namespace parketon::engine::test

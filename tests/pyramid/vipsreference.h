#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace parketon::engine::test {

/** A picture of random pixels (a fixed seed), rows of B, G, R. */
struct TestPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;
    const std::uint8_t* pixel(int x, int y) const {
        return bgr.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    }
};
TestPicture RandomPicture(int width, int height, unsigned seed);

/** Writes the picture as a binary PPM (which vips reads). */
void WritePpm(const TestPicture& picture, const QString& path);

/**
 * Runs `vips dzsave PICTURE DIR/BASE ARGS...` and returns every file it wrote, by path
 * relative to DIR. Fails the test when vips fails.
 */
std::map<QString, QByteArray> RunDzsave(const QString& picture, const QString& dir,
                                        const QString& base, const QStringList& args);

}  // namespace parketon::engine::test

#include "tests/pyramid/vipsreference.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <random>

namespace parketon::engine::test {

TestPicture RandomPicture(int width, int height, unsigned seed) {
    TestPicture picture{width, height, {}};
    std::mt19937 random(seed);
    // The cast comes first, so that the product is worked out in size_t and not in int.
    picture.bgr.resize(static_cast<std::size_t>(width) * height * 3);
    for (auto& byte : picture.bgr) byte = static_cast<std::uint8_t>(random() & 0xff);
    return picture;
}

TestPicture RandomPictureWithAlpha(int width, int height, unsigned seed) {
    TestPicture picture{width, height, {}, 4};
    std::mt19937 random(seed);
    picture.bgr.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t k = 0; k < picture.bgr.size(); k += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            picture.bgr[k + c] = static_cast<std::uint8_t>(random() & 0xff);
        }
        // Two of the four kinds draw a further number for alpha, so how many numbers a pixel uses
        // depends on its kind.
        const auto kind = random() % 4;
        picture.bgr[k + 3] = kind == 0   ? 255
                             : kind == 1 ? 0
                                         : static_cast<std::uint8_t>(random() & 0xff);
    }
    return picture;
}

// The picture must outlive the image, which does not copy the pixels. Format_ARGB32 matches the B,
// G, R, A byte order on little-endian machines.
QImage ImageOf(const TestPicture& picture) {
    return QImage(picture.bgr.data(), picture.width, picture.height, picture.stride(),
                  picture.pixelBytes == 4 ? QImage::Format_ARGB32 : QImage::Format_BGR888);
}

void WritePpm(const TestPicture& picture, const QString& path) {
    // A failed ASSERT leaves only this function; the calling test runs on.
    ASSERT_EQ(picture.pixelBytes, 3);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        QStringLiteral("P6\n%1 %2\n255\n").arg(picture.width).arg(picture.height).toLatin1());
    // PPM wants R, G, B without row padding, so the first and third byte of each pixel change
    // places.
    QByteArray rgb(static_cast<qsizetype>(picture.bgr.size()), 0);
    for (std::size_t k = 0; k < picture.bgr.size(); k += 3) {
        rgb[static_cast<qsizetype>(k)] = static_cast<char>(picture.bgr[k + 2]);
        rgb[static_cast<qsizetype>(k + 1)] = static_cast<char>(picture.bgr[k + 1]);
        rgb[static_cast<qsizetype>(k + 2)] = static_cast<char>(picture.bgr[k]);
    }
    file.write(rgb);
}

std::map<QString, QByteArray> RunDzsave(const QString& picture, const QString& dir,
                                        const QString& base, const QStringList& args) {
    QProcess vips;
    vips.start(
        QStringLiteral("vips"),
        QStringList{QStringLiteral("dzsave"), picture, dir + QLatin1Char('/') + base} + args);
    // Waits up to a minute; false also covers a vips that could not be started. The check is not
    // fatal, because ASSERT cannot be used in a function that returns a value.
    const bool ran = vips.waitForFinished(60000);
    EXPECT_TRUE(ran && vips.exitCode() == 0) << vips.readAllStandardError().toStdString();
    std::map<QString, QByteArray> files;
    const QDir root(dir);
    // Everything under dir counts as written by vips, so dir should be empty before the run.
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // An unreadable file is left out of the map, so to the caller it looks as if it had not
        // been written.
        if (!file.open(QIODevice::ReadOnly)) continue;
        files[root.relativeFilePath(path)] = file.readAll();
    }
    return files;
}

QByteArray VipsPartOfInfoJson(QByteArray info) {
    QString text = QString::fromUtf8(info);
    text.remove(QRegularExpression(QStringLiteral("  \"sizes\": \\[\n(    .*\n)*  \\],\n")));
    text.remove(
        QRegularExpression(QStringLiteral(",\n *\"maxWidth\": \\d+,\n *\"maxHeight\": \\d+")));
    // The last scale factor, of one or of several.
    const QRegularExpression last(QStringLiteral(",\n        \\d+\n      \\]"));
    if (text.contains(last)) {
        text.replace(last, QStringLiteral("\n      ]"));
    } else {
        text.replace(QRegularExpression(QStringLiteral("\\[\n        \\d+\n      \\]")),
                     QStringLiteral("[\n      ]"));
    }
    return text.toUtf8();
}

std::map<QString, QByteArray> VipsPartOf(const std::map<QString, QByteArray>& files) {
    std::map<QString, QByteArray> part;
    for (const auto& [path, bytes] : files) {
        if (path.contains(QStringLiteral("/full/"))) continue;
        part[path] =
            path.endsWith(QStringLiteral("/info.json")) ? VipsPartOfInfoJson(bytes) : bytes;
    }
    return part;
}

}  // namespace parketon::engine::test

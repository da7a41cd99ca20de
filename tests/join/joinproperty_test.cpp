// Cut and join as a property over random cuts: for random pictures, tile sizes, overlaps,
// edge modes and splits, the tiles join back into the picture bit for bit and verify against
// it; with one byte of one tile's pixels changed, verify fails and names that tile. The cases
// come from a fixed seed, so a failure is reproduced by its case number.

#include "cut/cutapp.h"
#include "engine/codecs/bmp.h"
#include "engine/manifest/manifest.h"
#include "join/joinapp.h"
#include "jointool.h"
#include "tests/support/cutfixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <random>

namespace {

using cuttest::BmpBytes;
using cuttest::Cut;
using cuttest::Join;
using cuttest::ToolRun;

// A random picture: noise, or (for --skip-blank) noise with a block of the background colour
// large enough to leave some tiles blank.
QImage RandomPicture(std::mt19937& random, int width, int height, QRgb background, bool withBlank) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) row[x] = 0xff000000u | (random() & 0xffffffu);
    }
    if (withBlank) {
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = width / 3; x < width; ++x) row[x] = background;
        }
    }
    return picture;
}

int Uniform(std::mt19937& random, int least, int most) {
    return std::uniform_int_distribution<int>(least, most)(random);
}

// Scratch space in memory when there is some: the cases write thousands of small files.
QString ScratchTemplate() {
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        return QStringLiteral("/dev/shm/parketon-joinproperty-XXXXXX");
    return QDir::tempPath() + QStringLiteral("/parketon-joinproperty-XXXXXX");
}

TEST(JoinProperty, RandomCutsJoinBackAndAChangedByteIsFound) {
    constexpr int kCases = 300;
    std::mt19937 random(20261214);
    QTemporaryDir scratch(ScratchTemplate());
    ASSERT_TRUE(scratch.isValid());
    // What the cases reached, so that a change of the generator cannot leave a path untried.
    int changedTiles = 0, withBlankTiles = 0, overlapping = 0, splits = 0, drops = 0;
    for (int n = 0; n < kCases; ++n) {
        const int width = Uniform(random, 1, 48);
        const int height = Uniform(random, 1, 48);
        const QRgb background = 0xff000000u | (random() & 0xffffffu);
        const bool skipBlank = Uniform(random, 0, 3) == 0;
        const bool split = Uniform(random, 0, 5) == 0;
        const char* const edges[] = {"pad", "keep", "drop"};
        const char* const edge = edges[Uniform(random, 0, 2)];
        // Tiles of at least an eighth of the picture: at most a few dozen files a case.
        const int tileWidth = Uniform(random, std::max(1, width / 8), width + 4);
        const int tileHeight = Uniform(random, std::max(1, height / 8), height + 4);
        // Overlaps of any size below the tile, small ones more often.
        int overlapX = Uniform(random, 0, tileWidth - 1);
        overlapX /= Uniform(random, 1, 3);
        int overlapY = Uniform(random, 0, tileHeight - 1);
        overlapY /= Uniform(random, 1, 3);
        const int splitColumns = Uniform(random, 1, std::min(width, 6));
        const int splitRows = Uniform(random, 1, std::min(height, 6));
        const bool csv = Uniform(random, 0, 1) == 0;

        QStringList options;
        if (split) {
            options << QStringLiteral("--split")
                    << QStringLiteral("%1x%2").arg(splitColumns).arg(splitRows);
        } else {
            options << QStringLiteral("--tile")
                    << QStringLiteral("%1x%2").arg(tileWidth).arg(tileHeight)
                    << QStringLiteral("--overlap")
                    << QStringLiteral("%1x%2").arg(overlapX).arg(overlapY)
                    << QStringLiteral("--edge") << QString::fromLatin1(edge);
        }
        options << QStringLiteral("--background")
                << QStringLiteral("#%1").arg(background & 0xffffffu, 6, 16, QLatin1Char('0'));
        if (skipBlank) options << QStringLiteral("--skip-blank");
        SCOPED_TRACE(QStringLiteral("case %1: %2 x %3 picture, %4")
                         .arg(n)
                         .arg(width)
                         .arg(height)
                         .arg(options.join(u' '))
                         .toStdString());

        const QString dir = scratch.filePath(QString::number(n));
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString picture = dir + QStringLiteral("/p.bmp");
        const QImage image = RandomPicture(random, width, height, background, skipBlank);
        const QByteArray original = BmpBytes(image);
        cuttest::WriteFile(picture, original);
        const QString manifest = dir + (csv ? QStringLiteral("/m.csv") : QStringLiteral("/m.json"));
        const ToolRun cut =
            Cut(options + QStringList{picture, QStringLiteral("--out"), dir + QStringLiteral("/t"),
                                      QStringLiteral("--manifest"), manifest,
                                      QStringLiteral("--quiet")});
        ASSERT_EQ(cut.status, 0) << cut.err.toStdString();

        // Joined: the picture where tiles cover it, the background where none does (drop).
        const parketon::engine::Manifest read = parketon::engine::ReadManifest(manifest);
        QImage expected(width, height, QImage::Format_RGB32);
        expected.fill(background);
        for (const auto& tile : read.tiles) {
            const auto& t = tile.info;
            for (int y = t.y; y < t.y + t.height - t.padBottom; ++y) {
                std::memcpy(expected.scanLine(y) + 4 * t.x, image.constScanLine(y) + 4 * t.x,
                            4 * static_cast<std::size_t>(t.width - t.padRight));
            }
        }
        const QString back = dir + QStringLiteral("/back.bmp");
        const ToolRun join =
            Join({manifest, QStringLiteral("--out"), back, QStringLiteral("--quiet")});
        ASSERT_EQ(join.status, 0) << join.err.toStdString();
        ASSERT_TRUE(cuttest::ReadFile(back) == BmpBytes(expected));
        if (QString::fromLatin1(edge) != u"drop" || split) {
            ASSERT_TRUE(expected == image);
        }

        const ToolRun verify =
            Join({manifest, QStringLiteral("--verify"), picture, QStringLiteral("--quiet")});
        ASSERT_EQ(verify.status, 0) << verify.err.toStdString();

        // One byte of one written tile's pixels (padding included) changed.
        std::vector<const parketon::engine::ManifestTile*> written;
        for (const auto& tile : read.tiles) {
            if (!tile.blank) written.push_back(&tile);
        }
        overlapping += !split && (overlapX > 0 || overlapY > 0) ? 1 : 0;
        splits += split ? 1 : 0;
        drops += !split && QString::fromLatin1(edge) == u"drop" ? 1 : 0;
        withBlankTiles += written.size() < read.tiles.size() ? 1 : 0;
        if (written.empty()) continue;
        ++changedTiles;
        const auto& victim =
            *written[static_cast<std::size_t>(Uniform(random, 0, int(written.size()) - 1))];
        const QString file =
            QFileInfo(dir + QStringLiteral("/t/") + victim.file).absoluteFilePath();
        QByteArray bytes = cuttest::ReadFile(file);
        const int x = Uniform(random, 0, victim.info.width - 1);
        const int y = Uniform(random, 0, victim.info.height - 1);
        const auto stride = static_cast<qsizetype>(
            parketon::engine::BmpRowStride(static_cast<std::uint32_t>(victim.info.width)));
        const qsizetype at = qsizetype{parketon::engine::kBmpHeaderSize} +
                             stride * (victim.info.height - 1 - y) + 3 * x + Uniform(random, 0, 2);
        ASSERT_LT(at, bytes.size());
        bytes[at] = static_cast<char>(bytes[at] ^ Uniform(random, 1, 255));
        cuttest::WriteFile(file, bytes);
        const ToolRun changed =
            Join({manifest, QStringLiteral("--verify"), picture, QStringLiteral("--quiet")});
        EXPECT_EQ(changed.status, 1);
        EXPECT_TRUE(changed.err.contains(
            QStringLiteral("Tile \"%1\" differs at its pixel (%2, %3)").arg(file).arg(x).arg(y)))
            << changed.err.toStdString();
        QDir(dir).removeRecursively();
    }
    EXPECT_GT(changedTiles, kCases * 3 / 4);
    EXPECT_GT(withBlankTiles, 10);
    EXPECT_GT(overlapping, 50);
    EXPECT_GT(splits, 20);
    EXPECT_GT(drops, 50);
    std::printf(
        "%d cases: %d with a tile changed, %d with blank tiles, %d overlapping, %d splits, "
        "%d dropping edges\n",
        kCases, changedTiles, withBlankTiles, overlapping, splits, drops);
}

}  // namespace

// parketon-join: tiles back into the picture, and the proof that they hold it.

#include "cut/cutapp.h"
#include "engine/codecs/bmp.h"
#include "engine/job/windowexport.h"
#include "engine/join/joiner.h"
#include "engine/manifest/manifest.h"
#include "engine/output/archivesink.h"
#include "join/joinapp.h"
#include "jointool.h"
#include "tests/support/childprocess.h"
#include "tests/support/cutfixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <random>
#include <span>
#include <tuple>

namespace {

using cuttest::BmpBytes;
using cuttest::Cut;
using cuttest::Join;
using cuttest::ToolRun;

// A photo-like picture with a white right part, where --skip-blank finds tiles to leave out.
QImage Picture(int width, int height) {
    // The white part begins at width / 2 rounded down: in a picture 101 wide it covers columns 50
    // to 100, in one 64 wide columns 32 to 63. Tests that count blank tiles depend on this
    // boundary.
    QImage picture = cuttest::PhotoLike(width, height);
    QPainter painter(&picture);
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::white);
    // QImage's == treats pictures of different formats as different, so the result is brought to
    // RGB32, the format a rebuilt picture is converted to before the two are compared.
    return picture.convertToFormat(QImage::Format_RGB32);
}

// The mean absolute difference per channel between two pictures of the same size.
double MeanError(const QImage& a, const QImage& b) {
    // The function returns a value, so a fatal ASSERT cannot be used here. The mismatch is
    // recorded without stopping, and 255, the largest mean a channel can differ by, is returned so
    // that a caller's bound fails as well.
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size()) return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // Sums the absolute differences of red, green and blue; alpha is left out. Pixels (10,
            // 20, 30) and (13, 20, 28) add 3 + 0 + 2 = 5.
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    }
    // The 3.0 makes the whole product floating point, so the division keeps its fraction. If each
    // pixel differed by 3 in a single channel, the result would be 1.0.
    return sum / (3.0 * a.width() * a.height());
}

// Cuts one picture in eight ways. For each cut the tiles are first verified against the original,
// then joined into a BMP that must equal the original file byte for byte, then joined into six
// other outputs that are compared by pixels. Verifying first separates a fault in the tiles from
// one in the rebuilding.
TEST(JoinRoundTrip, GivesBackThePictureBitForBit) {
    const struct {
        const char* name;
        QStringList cutOptions;
    } cases[] = {
        {"plain", {}},
        {"png tiles, csv",
         {QStringLiteral("--format"), QStringLiteral("png"), QStringLiteral("--manifest-csv")}},
        {"overlap pad",
         {QStringLiteral("--tile"), QStringLiteral("20x16"), QStringLiteral("--overlap"),
          QStringLiteral("7x5")}},
        {"overlap keep png",
         {QStringLiteral("--tile"), QStringLiteral("20"), QStringLiteral("--overlap"),
          QStringLiteral("3"), QStringLiteral("--edge"), QStringLiteral("keep"),
          QStringLiteral("--format"), QStringLiteral("png")}},
        {"blank tiles",
         {QStringLiteral("--tile"), QStringLiteral("16"), QStringLiteral("--background"),
          QStringLiteral("white"), QStringLiteral("--skip-blank")}},
        {"blank tiles with overlap",
         {QStringLiteral("--tile"), QStringLiteral("16"), QStringLiteral("--overlap"),
          QStringLiteral("4"), QStringLiteral("--background"), QStringLiteral("white"),
          QStringLiteral("--skip-blank"), QStringLiteral("--manifest-csv")}},
        {"split", {QStringLiteral("--split"), QStringLiteral("7x3")}},
        {"name template",
         {QStringLiteral("--name"), QStringLiteral("t_{i:04}.png"), QStringLiteral("--tile"),
          QStringLiteral("9x31")}},
    };
    // The outputs besides BMP. A maxMeanError of 0 selects exact comparison of the pixels; another
    // value is an upper bound for MeanError, since a lossy encoder cannot give the same pixels
    // back.
    const struct {
        const char* name;
        QString extension;
        QStringList options;
        double maxMeanError;  // per channel; 0: bit for bit
    } rebuiltFormats[] = {
        {"png", QStringLiteral("png"), {}, 0},
        {"png, most compressed",
         QStringLiteral("png"),
         {QStringLiteral("--compression"), QStringLiteral("9")},
         0},
        {"lossless webp", QStringLiteral("webp"), {QStringLiteral("--lossless")}, 0},
        {"tiff", QStringLiteral("tif"), {}, 0},
        // JPEG at the default quality, as the encoder's own tests bound it.
        {"jpeg", QStringLiteral("jpg"), {}, 3.0},
        {"lossy webp",
         QStringLiteral("webp"),
         {QStringLiteral("--quality"), QStringLiteral("90")},
         3.0},
    };
    // 101 and 47 are both prime, so a grid of fixed tiles ends with cut-off tiles at the right and
    // at the bottom. A 24-bit row of 101 pixels takes 303 bytes and is padded to 304, so the byte
    // comparison covers row padding too.
    const QImage image = Picture(101, 47);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("p.bmp"));
        // The bytes are kept in memory, so the rebuilt file is compared with what was written here
        // and not with a file the tools had access to in between.
        const QByteArray original = BmpBytes(image);
        cuttest::WriteFile(picture, original);
        QStringList cutArgs = c.cutOptions;
        // In this table --manifest-csv is just a marker: it is taken out before the arguments
        // reach Cut, and its presence picks m.csv over m.json. The manifest's format thus follows
        // from the extension of its name.
        const bool csv = cutArgs.removeAll(QStringLiteral("--manifest-csv")) > 0;
        const QString manifest =
            dir.filePath(csv ? QStringLiteral("m.csv") : QStringLiteral("m.json"));
        cutArgs << picture << QStringLiteral("--out") << dir.filePath(QStringLiteral("tiles"))
                << QStringLiteral("--manifest") << manifest;
        const ToolRun cut = Cut(cutArgs);
        // Without tiles nothing below can work, so a failed cut ends the whole test, the remaining
        // cases included. The verify after it is an EXPECT, so the join is still tried when that
        // one fails.
        ASSERT_EQ(cut.status, 0) << cut.err.toStdString();

        const ToolRun verify = Join({manifest, QStringLiteral("--verify"), picture});
        EXPECT_EQ(verify.status, 0) << verify.err.toStdString();

        const QString rebuilt = dir.filePath(QStringLiteral("back.bmp"));
        const ToolRun join = Join({manifest, QStringLiteral("--out"), rebuilt});
        ASSERT_EQ(join.status, 0) << join.err.toStdString();
        // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print the contents
        // of both files.
        EXPECT_TRUE(cuttest::ReadFile(rebuilt) == original);

        // The other formats, PNG, JPEG and WebP through the cutter's encoders, TIFF through Qt.
        for (const auto& format : rebuiltFormats) {
            // This trace is added to the one of the outer loop, so a failure names both the way
            // the picture was cut and the format it was rebuilt in.
            SCOPED_TRACE(format.name);
            const QString out = dir.filePath(QStringLiteral("back.") + format.extension);
            const ToolRun run =
                Join(QStringList{manifest, QStringLiteral("--out"), out} + format.options);
            ASSERT_EQ(run.status, 0) << run.err.toStdString();
            // The decoder picks the format of the loaded picture by itself. Converting to RGB32
            // makes the comparison one of pixel colours, as a difference in format alone would
            // count as unequal. A file that cannot be read gives a null picture, which fails
            // either comparison.
            const QImage back = QImage(out).convertToFormat(QImage::Format_RGB32);
            if (format.maxMeanError == 0) {
                EXPECT_EQ(back, image);
            } else {
                EXPECT_LE(MeanError(back, image), format.maxMeanError);
            }
        }
    }
}

// A rebuilt picture's encoder settings reach the encoder: they change the file as they should.
TEST(JoinRoundTrip, EncoderSettingsShapeTheRebuiltPicture) {
    // One cut serves all the joins below. Sizes are compared with each other and not with fixed
    // numbers, so the test does not depend on the exact output of an encoder.
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    cuttest::WriteFile(picture, BmpBytes(Picture(101, 47)));
    const QString manifest = dir.filePath(QStringLiteral("m.json"));
    ASSERT_EQ(Cut({picture, QStringLiteral("--out"), dir.filePath(QStringLiteral("tiles")),
                   QStringLiteral("--manifest"), manifest})
                  .status,
              0);
    // Joins the same manifest into the named file and returns the file's size. The status is
    // checked with EXPECT because the lambda returns a value. Each call uses a name of its own, so
    // the two calls inside one comparison may run in either order without overwriting each other's
    // file.
    const auto size = [&](const QString& name, const QStringList& options) {
        const QString out = dir.filePath(name);
        const ToolRun run = Join(QStringList{manifest, QStringLiteral("--out"), out} + options);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        return QFileInfo(out).size();
    };
    // Level 0 stores the pixel data without compressing it, level 9 compresses hardest, so the
    // first file must be the larger one.
    EXPECT_GT(
        size(QStringLiteral("c0.png"), {QStringLiteral("--compression"), QStringLiteral("0")}),
        size(QStringLiteral("c9.png"), {QStringLiteral("--compression"), QStringLiteral("9")}));
    EXPECT_LT(
        size(QStringLiteral("q1.jpg"), {QStringLiteral("--quality"), QStringLiteral("1")}),
        size(QStringLiteral("q100.jpg"), {QStringLiteral("--quality"), QStringLiteral("100")}));
    // Lossless WebP has to keep each pixel, while quality 1 throws most detail away; if --lossless
    // had no effect on the encoder, this difference in size would not be assured.
    EXPECT_LT(size(QStringLiteral("q1.webp"), {QStringLiteral("--quality"), QStringLiteral("1")}),
              size(QStringLiteral("lossless.webp"), {QStringLiteral("--lossless")}));
}

// Follows blank tiles through the tools: they are not written as files, the manifest still lists
// them with a mark, and --verify accepts their absence because of that mark.
TEST(JoinRoundTrip, BlankTilesAreLeftOutAndFilledBack) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    // A 64 x 32 picture in tiles of 16 makes 4 x 2 = 8 tiles. The white begins at column 32,
    // exactly on a tile border, so columns 2 and 3 are white throughout and no tile is partly
    // white.
    cuttest::WriteFile(picture, BmpBytes(Picture(64, 32)));
    const QString manifest = dir.filePath(QStringLiteral("m.json"));
    ASSERT_EQ(Cut({picture, QStringLiteral("--tile"), QStringLiteral("16"),
                   QStringLiteral("--background"), QStringLiteral("white"),
                   QStringLiteral("--skip-blank"), QStringLiteral("--manifest"), manifest,
                   QStringLiteral("--out"), dir.filePath(QStringLiteral("t"))})
                  .status,
              0);
    // The right half is white: 2 of 4 columns of 2 rows are blank and not written.
    EXPECT_EQ(cuttest::FolderFiles(dir.filePath(QStringLiteral("t"))).size(), 4);
    // The manifest is read with the engine's own reader, since the missing files alone would not
    // show whether the cutter recorded why they are missing.
    const parketon::engine::Manifest read = parketon::engine::ReadManifest(manifest);
    int blank = 0;
    for (const auto& tile : read.tiles) blank += tile.blank ? 1 : 0;
    EXPECT_EQ(blank, 4);
    // The original still has to match, although four of its eight tiles exist as manifest entries
    // without a file.
    EXPECT_EQ(Join({manifest, QStringLiteral("--verify"), picture}).status, 0);
}

// With --edge drop, tiles that would reach past the picture are not made, so part of the picture
// is in no tile. The test pins down both sides: --verify does not count the uncovered part as a
// difference, and --out fills it with the background, here black as no other was asked for.
TEST(JoinRoundTrip, DroppedEdgesComeBackAsTheBackground) {
    QTemporaryDir dir;
    // This takes PhotoLike directly and not Picture, so there is no white half in the covered or
    // in the dropped part.
    const QImage image = cuttest::PhotoLike(50, 30);
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    cuttest::WriteFile(picture, BmpBytes(image));
    const QString manifest = dir.filePath(QStringLiteral("m.json"));
    ASSERT_EQ(Cut({picture, QStringLiteral("--tile"), QStringLiteral("20"),
                   QStringLiteral("--overlap"), QStringLiteral("5"), QStringLiteral("--edge"),
                   QStringLiteral("drop"), QStringLiteral("--manifest"), manifest,
                   QStringLiteral("--out"), dir.filePath(QStringLiteral("t"))})
                  .status,
              0);
    // Step 15: tiles at 0, 15 and 30 across (the last ends at 50) but only at 0 down (the
    // next would end at 35): rows from 20 on are in no tile.
    EXPECT_EQ(Join({manifest, QStringLiteral("--verify"), picture}).status, 0);
    // PNG is lossless, so the covered pixels can be compared exactly; the lossy formats would blur
    // the border at row 20.
    const QString out = dir.filePath(QStringLiteral("back.png"));
    ASSERT_EQ(Join({manifest, QStringLiteral("--out"), out}).status, 0);
    const QImage back = QImage(out).convertToFormat(QImage::Format_RGB32);
    // Checked before the loops, which read both pictures at the same coordinates. The full 30 rows
    // must be there even though the tiles end at row 20.
    ASSERT_EQ(back.size(), image.size());
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 50; ++x) {
            const bool covered = y < 20;  // columns: 0-19, 15-34, 30-49 cover every x
            // An ASSERT stops at the first wrong pixel; an EXPECT could report up to 1,500 of
            // them. The expected black carries alpha 0xff, as pixel() returns it for an RGB32
            // picture.
            ASSERT_EQ(back.pixel(x, y), covered ? image.pixel(x, y) : 0xff000000u) << x << "," << y;
        }
    }
}

// Cuts a 60 x 40 picture into 20 x 20 tiles with 4 pixels of overlap; returns the manifest.
QString CutOverlapping(const QTemporaryDir& dir, const QString& picture) {
    // The step is 20 - 4 = 16. Columns start at 0, 16, 32 and 48, rows at 0, 16 and 32, which
    // gives 4 x 3 tiles. The last column reaches 8 pixels past the picture and the last row 12, so
    // those tiles have padding. Many expected messages below are worked out from these numbers, so
    // changing the sizes here means recalculating them.
    cuttest::WriteFile(picture, BmpBytes(cuttest::PhotoLike(60, 40)));
    const QString manifest = dir.filePath(QStringLiteral("m.json"));
    const ToolRun cut =
        Cut({picture, QStringLiteral("--tile"), QStringLiteral("20"), QStringLiteral("--overlap"),
             QStringLiteral("4"), QStringLiteral("--manifest"), manifest, QStringLiteral("--out"),
             dir.filePath(QStringLiteral("t"))});
    // As the function returns a string, the failure is recorded without stopping the caller. The
    // path is returned even then, and the caller's own checks run into the missing manifest.
    EXPECT_EQ(cut.status, 0) << cut.err.toStdString();
    return manifest;
}

// Changes one byte of a BMP tile's pixel (x, y), counted from the top.
void ChangePixel(const QString& tile, int x, int y) {
    QByteArray bytes = cuttest::ReadFile(tile);
    // The tile size is fixed to what CutOverlapping makes. A BMP tile of another size would have
    // the wrong byte changed.
    const int width = 20, height = 20;
    const auto stride = static_cast<int>(parketon::engine::BmpRowStride(width));
    // The 54 bytes are the two headers, rows are stored bottom-up, and a pixel is blue, green,
    // red, so + 1 reaches the green byte. For pixel (10, 5) with a stride of 60 this is 54 + 60 *
    // 14 + 30 + 1 = 925.
    const int at = 54 + stride * (height - 1 - y) + 3 * x + 1;
    // Flipping the lowest bit changes green by exactly 1, the smallest difference there is, and
    // leaves the file's length and headers as they were.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    cuttest::WriteFile(tile, bytes);
}

// Sets apart what the two modes can notice. --verify holds each tile against the original, so a
// change anywhere in a tile is found. --out has no original and can compare tiles just where they
// overlap, so a change outside the overlaps goes into the rebuilt picture with status 0.
TEST(JoinVerify, CatchesAChangedByteAMissingTileAndDisagreeingOverlaps) {
    const struct {
        const char* name;
        int col, row, x, y;  // the tile changed and its pixel; col -1: tile 1-1 removed
        const char* verifyMessage;
        const char* joinMessage;  // nullptr: the join succeeds (nothing to compare there)
    } cases[] = {
        // Tile (1, 0) starts at x 16; its pixel (10, 5) lies in no other tile.
        {"changed byte", 1, 0, 10, 5,
         "1-0.bmp\" differs at its pixel (10, 5) (picture pixel (26, 5))", nullptr},
        // Pixel (1, 3) of tile (1, 0) is shared with tile (0, 0): the join notices too.
        {"overlap disagrees", 1, 0, 1, 3,
         "1-0.bmp\" differs at its pixel (1, 3) (picture pixel (17, 3))",
         "1-0.bmp\" disagrees with an overlapping tile at its pixel (1, 3), picture pixel (17, 3)"},
        // Pixel (5, 2) of tile (1, 1) (which starts at y 16) is shared with tile (1, 0) above.
        {"overlap disagrees down", 1, 1, 5, 2,
         "1-1.bmp\" differs at its pixel (5, 2) (picture pixel (21, 18))",
         "1-1.bmp\" disagrees with an overlapping tile at its pixel (5, 2), picture pixel (21, "
         "18)"},
        // Tile (3, 1) reaches past the picture: a change in its padding is a difference too.
        {"padding", 3, 1, 15, 19, "3-1.bmp\" differs at its pixel (15, 19) (padding)", nullptr},
        {"missing", -1, 0, 0, 0, "Cannot open file", "Cannot open file"},
    };
    // Each case damages its own fresh cut, so the damage of one case cannot be found in place of
    // the next one's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("p.bmp"));
        const QString manifest = CutOverlapping(dir, picture);
        // For the missing tile the pixel coordinates in the table are unused; the file is removed
        // and the tools must fail to open it.
        if (c.col < 0) {
            ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("t/1-1.bmp"))));
        } else {
            ChangePixel(dir.filePath(QStringLiteral("t/%1-%2.bmp").arg(c.col).arg(c.row)), c.x,
                        c.y);
        }
        const ToolRun verify = Join({manifest, QStringLiteral("--verify"), picture});
        EXPECT_EQ(verify.status, 1);
        EXPECT_TRUE(verify.err.contains(QLatin1String(c.verifyMessage)))
            << verify.err.toStdString();
        // The table's text for this case is the general part of the message, so the name of the
        // removed tile is checked separately.
        if (c.col < 0) {
            EXPECT_TRUE(verify.err.contains(QLatin1String("1-1.bmp"))) << verify.err.toStdString();
        }

        const QString out = dir.filePath(QStringLiteral("back.bmp"));
        const ToolRun join = Join({manifest, QStringLiteral("--out"), out});
        // In the padding case the tile below, 3-2.bmp, overlaps the changed place: picture row 16
        // + 19 = 35 is its row 3. The join still succeeds, because column 48 + 15 = 63 lies
        // outside the 60-pixel picture and overlaps are compared inside the picture.
        if (c.joinMessage == nullptr) {
            EXPECT_EQ(join.status, 0) << join.err.toStdString();
        } else {
            EXPECT_EQ(join.status, 1);
            EXPECT_TRUE(join.err.contains(QLatin1String(c.joinMessage))) << join.err.toStdString();
            // Nothing half-written is left, under its name or another.
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
                      QStringList({QStringLiteral("m.json"), QStringLiteral("p.bmp")}));
        }
    }
}

// An archive made by hand from the tiles of CutOverlapping (a 4 x 3 grid, t/<col>-<row>.bmp)
// and its manifest: `change` may alter the entries first; `reversed` stores them last first.
QString ArchiveOf(const QTemporaryDir& dir, const QString& manifest,
                  const std::function<void(std::map<QString, QByteArray>&)>& change,
                  bool reversed) {
    // A std::map keeps its keys sorted, so without `reversed` the tiles are stored by name:
    // 0-0.bmp, 0-1.bmp, 0-2.bmp, 1-0.bmp and so on, column by column.
    std::map<QString, QByteArray> entries;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 4; ++col) {
            const QString name = QStringLiteral("%1-%2.bmp").arg(col).arg(row);
            entries[name] = cuttest::ReadFile(dir.filePath(QStringLiteral("t/") + name));
        }
    }
    // The order is copied before the manifest is added and before `change` runs. From here on this
    // list decides the order of the entries and which names can be stored, while the map holds the
    // bytes that will be written.
    std::vector<std::pair<QString, QByteArray>> order(entries.begin(), entries.end());
    if (reversed) std::reverse(order.begin(), order.end());
    // The manifest joins the list after the reversal, so it is the last entry in either order, and
    // a reader meets the tiles before it knows what they are.
    entries[QStringLiteral("manifest.json")] = cuttest::ReadFile(manifest);
    order.emplace_back(QStringLiteral("manifest.json"), entries[QStringLiteral("manifest.json")]);
    // `change` works on the map. A name it erases is skipped below and altered bytes are picked
    // up, but an entry under a new name would not be stored, since the list does not hold it.
    if (change) change(entries);
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    parketon::engine::ArchiveSink sink(path);
    for (const auto& [name, bytes] : order) {
        if (entries.count(name) == 0) continue;
        // Looks the bytes up again, because the copy in the list still has the state before
        // `change`. The name is known to exist at this point, so [] adds nothing to the map.
        const QByteArray& now = entries[name];
        sink.add(name.toStdString(), std::span(reinterpret_cast<const std::uint8_t*>(now.data()),
                                               static_cast<std::size_t>(now.size())));
    }
    // Commits after the last entry and before the path is returned, as callers hand the archive
    // straight to the joiner.
    sink.commit();
    return path;
}

// Runs --verify and --out on intact, reordered and damaged archives. The expected paths treat the
// archive as a folder: an entry stored as 1-1.bmp in a.zip is reported as a.zip/a/1-1.bmp, with a
// folder named like the archive in between.
TEST(JoinArchive, ReadsTheTilesAndTheManifestFromTheArchive) {
    const struct {
        const char* name;
        // An empty function, written {} in the table, leaves the entries as they were cut.
        std::function<void(std::map<QString, QByteArray>&)> change;
        bool reversed;
        int status;
        const char* message;  // in the verify's and the join's messages; "{a}": the archive
        const char* joinMessage = nullptr;  // the join's, when it differs
    } cases[] = {
        {"as cut", {}, false, 0, ""},
        {"any order", {}, true, 0, ""},
        {"changed byte",
         [](auto& entries) {
             // Byte 100 is 46 bytes past the 54 of the headers. The first stored row is the bottom
             // one, y 19, and 46 = 3 * 15 + 1, so this is the green byte of pixel (15, 19). In the
             // picture that is row 16 + 19 = 35, which tile (1, 2), starting at 32, holds as its
             // row 3.
             QByteArray& tile = entries[QStringLiteral("1-1.bmp")];
             tile[100] = static_cast<char>(tile[100] ^ 0x10);
         },
         false, 1, "Tile \"{a}/a/1-1.bmp\" differs at its pixel (15, 19)",
         // The pixel's row is shared with tile (1, 2) below.
         "Tile \"{a}/a/1-2.bmp\" disagrees with an overlapping tile at its pixel (15, 3)"},
        {"missing tile", [](auto& entries) { entries.erase(QStringLiteral("2-1.bmp")); }, true, 1,
         "Cannot open file \"{a}/a/2-1.bmp\". No such file or directory"},
        {"no manifest", [](auto& entries) { entries.erase(QStringLiteral("manifest.json")); },
         false, 1, "Cannot open file \"{a}/a/manifest.json\". No such file or directory"},
        {"bad manifest",
         [](auto& entries) { entries[QStringLiteral("manifest.json")] = "{\"format\": 3}"; }, false,
         1, "Manifest \"{a}/a/manifest.json\" is not valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("p.bmp"));
        // The loose tiles stay in t/ beside the archive. A tile erased from the archive is
        // therefore still on the disk, and the expected failure shows that the joiner looked in
        // the archive.
        const QString archive = ArchiveOf(dir, CutOverlapping(dir, picture), c.change, c.reversed);
        // The temporary folder differs from case to case, so the archive's path is filled in here
        // and cannot be part of the table.
        const QString message =
            QString::fromUtf8(c.message).replace(QStringLiteral("{a}"), archive);

        const ToolRun verify = Join({archive, QStringLiteral("--verify"), picture});
        EXPECT_EQ(verify.status, c.status);
        EXPECT_TRUE(verify.err.contains(message)) << verify.err.toStdString();
        const QString out = dir.filePath(QStringLiteral("back.bmp"));
        const ToolRun join = Join({archive, QStringLiteral("--out"), out});
        EXPECT_EQ(join.status, c.status);
        // The two modes can name different tiles for the same damage: --verify names the changed
        // tile, the join names the tile that disagrees with what another one already gave.
        const QString joinMessage =
            c.joinMessage == nullptr
                ? message
                : QString::fromUtf8(c.joinMessage).replace(QStringLiteral("{a}"), archive);
        EXPECT_TRUE(join.err.contains(joinMessage)) << join.err.toStdString();
        // The loop checks the rebuilt file as well as the status: an equal copy of the original on
        // success, no file at all after a failure.
        if (c.status == 0) {
            EXPECT_TRUE(cuttest::ReadFile(out) == cuttest::ReadFile(picture));
        } else {
            EXPECT_FALSE(QFileInfo::exists(out));
        }
    }
}

// The help names every input, the tiles a tolerance is for, and what the joiner's own memory
// budget bounds; no description starts with a dash, which help2man would garble.
TEST(JoinHelp, NamesWhatTheJoinerTakesAndHelp2ManReadsItRight) {
    const ToolRun run = Join({QStringLiteral("--help")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QRegularExpression optionLine(QStringLiteral("^  (-\\S+(?: <[^>]+>)?) {2,}(\\S.*)$"));
    int options = 0;
    for (const QString& line : run.out.split(u'\n')) {
        const QRegularExpressionMatch match = optionLine.match(line);
        if (!match.hasMatch()) continue;
        ++options;
        EXPECT_FALSE(match.captured(2).startsWith(u'-')) << line.toStdString();
    }
    EXPECT_GE(options, 10) << run.out.toStdString();
    const QString oneLine = run.out.simplified();
    for (const char* text :
         {"MANIFEST... The cut's manifest(s), .json or .csv; or the .zip, .szi or .tar it wrote; "
          "or the NAME.samples.json beside its WebDataset shards; or FOLDER; or a pyramid.",
          "(lossy JPEG or WebP tiles)", "--memory <SIZE> Memory the --verify picture may take"}) {
        EXPECT_TRUE(oneLine.contains(QString::fromUtf8(text))) << text;
    }
    // The cutter's words about tiles are not the joiner's.
    EXPECT_FALSE(oneLine.contains(QStringLiteral("PNG tiles keep"))) << run.out.toStdString();
}

// Separates two kinds of failure. An archive that is missing or unreadable is a failure of the
// work and gives status 1; a readable archive combined with another manifest or with --tiles is
// wrong usage and gives status 2.
TEST(JoinArchive, NoArchiveAndBadUsage) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    const QString manifest = CutOverlapping(dir, picture);
    const QString text = dir.filePath(QStringLiteral("text.zip"));
    // The name ends in .zip while the content is plain text, so the failure has to come from
    // reading the content.
    cuttest::WriteFile(text, "not a zip at all, but long enough to be looked at as one");
    // This archive is intact, so in the two usage cases nothing but the combination of arguments
    // can be at fault.
    const QString archive = ArchiveOf(dir, manifest, {}, false);
    const struct {
        QStringList args;
        int status;
        QString message;
    } cases[] = {
        {{text, QStringLiteral("--verify"), picture},
         1,
         QStringLiteral("parketon-join: Archive \"%1\" cannot be read: ").arg(text)},
        {{dir.filePath(QStringLiteral("none.tar")), QStringLiteral("--verify"), picture},
         1,
         QStringLiteral("parketon-join: Cannot open file \"%1\". No such file or directory")
             .arg(dir.filePath(QStringLiteral("none.tar")))},
        {{archive, manifest, QStringLiteral("--verify"), picture},
         2,
         QStringLiteral("parketon-join: an archive (\"%1\") holds its own manifest and tiles: "
                        "give it alone\n")
             .arg(archive)},
        {{archive, QStringLiteral("--tiles"), dir.path(), QStringLiteral("--verify"), picture},
         2,
         QStringLiteral("parketon-join: an archive (\"%1\") holds its own manifest and tiles: "
                        "give it alone\n")
             .arg(archive)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const ToolRun run = Join(c.args);
        EXPECT_EQ(run.status, c.status);
        // The messages are compared as beginnings: for the unreadable archive the text goes on
        // after the colon with a reason that the test leaves open.
        EXPECT_TRUE(run.err.startsWith(c.message)) << run.err.toStdString();
    }
}

// A tile file that ends early is reported as truncated, by --out (which then writes nothing)
// and by --verify, for every tile format and for the window's folder of tiles.
TEST(JoinVerify, ATruncatedTileIsNamedTruncated) {
    // A single byte is the smallest possible truncation. A 44 x 44 BMP tile has 54 + 132 * 44 =
    // 5,862 bytes; taking 2,000 off the end removes the 15 topmost rows and part of the next,
    // since rows are stored bottom-up.
    const struct {
        const char* format;  // nullptr: the window's folder of tiles, no manifest
        int cutOff;          // bytes cut off the end of tile 1-0
    } cases[] = {{"bmp", 2000}, {"bmp", 1},    {"jpg", 300},
                 {"png", 100},  {"webp", 100}, {nullptr, 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.format ? c.format : "folder") << " " << c.cutOff);
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("p.bmp"));
        cuttest::WriteFile(picture, BmpBytes(cuttest::PhotoLike(100, 60)));
        const QString folder = dir.filePath(QStringLiteral("t"));
        const QString manifest = dir.filePath(QStringLiteral("m.json"));
        // The folder case has no format of its own and is cut as BMP, the format of the window's
        // tiles.
        const QString extension = QLatin1String(c.format ? c.format : "bmp");
        QStringList cut = {picture, QStringLiteral("--out"), folder, QStringLiteral("--format"),
                           extension};
        // Without a manifest the joiner has no record of the tiles' sizes, which is what the
        // folder case is about.
        if (c.format) cut << QStringLiteral("--manifest") << manifest;
        ASSERT_EQ(Cut(cut).status, 0);
        const QString tile = folder + QStringLiteral("/1-0.") + extension;
        QFile file(tile);
        // Shortens the file in place after the cut, so the headers still announce the full size
        // and the data ends too soon.
        ASSERT_TRUE(file.resize(file.size() - c.cutOff));
        // A folder carries no description of the cut, so the tile size and the picture size have
        // to be given on the command line. The 44 must agree with the size the cut above used by
        // default.
        const QStringList source =
            c.format ? QStringList{manifest}
                     : QStringList{folder, QStringLiteral("--tile"), QStringLiteral("44"),
                                   QStringLiteral("--size"), QStringLiteral("100x60")};

        const QString out = dir.filePath(QStringLiteral("back.bmp"));
        const ToolRun join = Join(source + QStringList{QStringLiteral("--out"), out});
        EXPECT_EQ(join.status, 1);
        EXPECT_TRUE(join.err.contains(QLatin1String("truncated"))) << join.err.toStdString();
        EXPECT_TRUE(join.err.contains(tile)) << join.err.toStdString();
        // The other tiles are intact and could have been joined, but a picture with a gap must not
        // be left under the requested name.
        EXPECT_FALSE(QFileInfo::exists(out));
        // Lossy tiles are verified with a tolerance: it must not hide the truncation.
        const ToolRun verify =
            Join(source + QStringList{QStringLiteral("--verify"), picture,
                                      QStringLiteral("--tolerance"), QStringLiteral("255")});
        EXPECT_EQ(verify.status, 1);
        EXPECT_TRUE(verify.err.contains(QLatin1String("truncated"))) << verify.err.toStdString();
        // The message has to name the tile by its full path, which tells the user which of the
        // files is damaged.
        EXPECT_TRUE(verify.err.contains(tile)) << verify.err.toStdString();
    }
}

// --verify proves the tile folders hold the tiles and nothing else of theirs: a file the
// cut's name template could have named that no manifest lists is a difference; other files
// (another picture's tiles in a shared folder, notes) are not the cut's.
TEST(JoinVerify, ATileFileNoManifestListsIsReported) {
    // Leading zeros still count as a name the template could have made, so 007-000.bmp is
    // reported. A prefix, a suffix before the extension or a further extension makes the name a
    // foreign one.
    const struct {
        const char* stray;  // a file added to the tile folder
        int status;
    } cases[] = {{"9-9.bmp", 1},      {"12-0.bmp", 1},  {"007-000.bmp", 1},    {"b_0-0.bmp", 0},
                 {"0-0 copy.bmp", 0}, {"notes.txt", 0}, {"0-0.bmp.partial", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stray);
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("p.bmp"));
        const QString manifest = CutOverlapping(dir, picture);
        const QString stray = dir.filePath(QStringLiteral("t/")) + QLatin1String(c.stray);
        // The stray file is a copy of a good tile, so its content gives no reason to fail; its
        // name alone decides.
        ASSERT_TRUE(QFile::copy(dir.filePath(QStringLiteral("t/0-0.bmp")), stray));
        const ToolRun verify = Join({manifest, QStringLiteral("--verify"), picture});
        EXPECT_EQ(verify.status, c.status) << verify.err.toStdString();
        if (c.status != 0) {
            // The message must name the stray file itself along with the reason, because the
            // listed tiles all match.
            EXPECT_TRUE(verify.err.contains(stray)) << verify.err.toStdString();
            EXPECT_TRUE(verify.err.contains(QLatin1String("no manifest lists")))
                << verify.err.toStdString();
        }
    }
}

// Covers the tolerance and the check of the picture's size. JPEG tiles differ from the original,
// so an exact verify fails, while a tolerance of 80 per channel accepts the same tiles.
TEST(JoinVerify, ToleranceForLossyTilesAndAnotherPicture) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    cuttest::WriteFile(picture, BmpBytes(cuttest::PhotoLike(64, 48)));
    const QString manifest = dir.filePath(QStringLiteral("m.json"));
    ASSERT_EQ(Cut({picture, QStringLiteral("--format"), QStringLiteral("jpg"),
                   QStringLiteral("--tile"), QStringLiteral("32"), QStringLiteral("--manifest"),
                   manifest, QStringLiteral("--out"), dir.filePath(QStringLiteral("t"))})
                  .status,
              0);
    EXPECT_EQ(Join({manifest, QStringLiteral("--verify"), picture}).status, 1);
    const ToolRun loose = Join({manifest, QStringLiteral("--verify"), picture,
                                QStringLiteral("--tolerance"), QStringLiteral("80")});
    EXPECT_EQ(loose.status, 0) << loose.err.toStdString();

    // One row less leaves the grid at 2 x 2 tiles of 32, since 47 and 48 both need two rows. The
    // size must therefore be compared itself; the number of tiles would not tell the two pictures
    // apart.
    const QString other = dir.filePath(QStringLiteral("other.bmp"));
    cuttest::WriteFile(other, BmpBytes(cuttest::PhotoLike(64, 47)));
    const ToolRun wrongSize = Join({manifest, QStringLiteral("--verify"), other});
    EXPECT_EQ(wrongSize.status, 1);
    EXPECT_TRUE(wrongSize.err.contains(
        QLatin1String("The picture is 64 x 47 pixels, the tiles are of a 64 x 48 picture")))
        << wrongSize.err.toStdString();
}

// Joins tiles written by the window's exporter and not by the cutter. No manifest exists, so the
// joiner works out the grid from --tile and --size and takes the tiles by their column-row names.
TEST(JoinSources, TheWindowsTilesFromAFolder) {
    QTemporaryDir dir;
    const QImage image = cuttest::PhotoLike(100, 50);
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    cuttest::WriteFile(picture, BmpBytes(image));
    parketon::engine::TileExportJob job;
    job.folder = dir.filePath(QStringLiteral("w"));
    // The folder is made here before the export, so that the tiles have a place to go.
    ASSERT_TRUE(QDir().mkdir(job.folder));
    job.size = {44, 44};
    // 100 x 50 in tiles of 44 gives 3 columns and 2 rows. Together they span 132 x 88 pixels, and
    // --size tells the joiner where the picture ends and the black padding begins.
    job.grid = parketon::engine::ComputeTileGrid(100, 50, 44, 44);
    job.bitmap = QImage(picture);
    // The empty callback means that no one is told about each finished tile.
    parketon::engine::ExportTiles(job, {});

    const QString out = dir.filePath(QStringLiteral("back.bmp"));
    const ToolRun join =
        Join({job.folder, QStringLiteral("--tile"), QStringLiteral("44x44"),
              QStringLiteral("--size"), QStringLiteral("100x50"), QStringLiteral("--out"), out});
    ASSERT_EQ(join.status, 0) << join.err.toStdString();
    // Equal files mean that the padding was cut away again and that the size in the header is the
    // picture's, not that of the tiles together.
    EXPECT_TRUE(cuttest::ReadFile(out) == cuttest::ReadFile(picture));
    // Here --tile is given as 44, above as 44x44: a single number stands for a square tile.
    EXPECT_EQ(
        Join({job.folder, QStringLiteral("--tile"), QStringLiteral("44"), QStringLiteral("--size"),
              QStringLiteral("100x50"), QStringLiteral("--verify"), picture})
            .status,
        0);
}

// Builds two share manifests by dividing the lines of a complete one. Together they must verify;
// one alone must be reported as incomplete, and a share whose background differs must be refused.
TEST(JoinSources, TheSharesOfOneCutTogether) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    cuttest::WriteFile(picture, BmpBytes(cuttest::PhotoLike(90, 30)));
    const QString whole = dir.filePath(QStringLiteral("m.csv"));
    ASSERT_EQ(Cut({picture, QStringLiteral("--tile"), QStringLiteral("30x20"),
                   QStringLiteral("--manifest"), whole, QStringLiteral("--out"),
                   dir.filePath(QStringLiteral("t"))})
                  .status,
              0);
    // Two shares: the same picture-level lines, the tiles divided between them.
    QList<QByteArray> head, tiles;
    // Lines starting with # and the column header beginning with file, belong to the picture as a
    // whole and go into both shares; the remaining lines describe one tile each. The empty piece
    // after the last line break is skipped.
    for (const QByteArray& line : cuttest::ReadFile(whole).split('\n')) {
        if (line.isEmpty()) continue;
        (line.startsWith('#') || line.startsWith("file,") ? head : tiles) << line;
    }
    // 90 x 30 in tiles of 30 x 20 is 3 columns by 2 rows. The division below relies on these six
    // lines.
    ASSERT_EQ(tiles.size(), 6);
    const QString first = dir.filePath(QStringLiteral("s1.csv")),
                  second = dir.filePath(QStringLiteral("s2.csv"));
    // The tile lines run column by column, so the first four are columns 0 and 1. That is why the
    // first tile missing from this share alone is column 2, row 0.
    cuttest::WriteFile(first, (head + tiles.mid(0, 4)).join('\n') + '\n');
    // Starting at index 3 repeats the line of tile (1, 1), which the first share holds as its
    // fourth. A tile listed twice in the same way must not be an error.
    cuttest::WriteFile(second, (head + tiles.mid(3)).join('\n') + '\n');  // one tile in both

    EXPECT_EQ(Join({first, second, QStringLiteral("--verify"), picture}).status, 0);
    const ToolRun one = Join({first, QStringLiteral("--verify"), picture});
    EXPECT_EQ(one.status, 1);
    EXPECT_TRUE(one.err.contains(QLatin1String("Tile column 2, row 0 is in none of the manifests")))
        << one.err.toStdString();

    // A share of another cut is refused.
    const QString foreign = dir.filePath(QStringLiteral("f.csv"));
    // Just the recorded background is altered; the tile lines stay valid. The replacement finds
    // its text because the cut ran with the default black, and it would change nothing if the
    // manifest recorded another colour.
    QByteArray text = cuttest::ReadFile(second);
    text.replace("# background=#000000", "# background=#ffffff");
    cuttest::WriteFile(foreign, text);
    const ToolRun mixed = Join({first, foreign, QStringLiteral("--verify"), picture});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_TRUE(mixed.err.contains(QLatin1String("are not of the same cut")))
        << mixed.err.toStdString();
}

// With more shares than rows some shares hold no tiles; each still writes its manifest, so
// the list of every share's manifest joins.
TEST(JoinSources, AnEmptyShareWritesAManifestThatJoins) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    cuttest::WriteFile(picture, BmpBytes(cuttest::PhotoLike(100, 30)));  // one row of tiles
    QStringList manifests;
    // Shares are counted from zero: 0/3, 1/3 and 2/3. All three write into the same tile folder,
    // each with a manifest of its own name.
    for (int share = 0; share < 3; ++share) {
        SCOPED_TRACE(share);
        const QString manifest = dir.filePath(QStringLiteral("share-%1.json").arg(share));
        const ToolRun cut =
            Cut({picture, QStringLiteral("--out"), dir.filePath(QStringLiteral("t")),
                 QStringLiteral("--manifest"), manifest, QStringLiteral("--shard"),
                 QStringLiteral("%1/3").arg(share)});
        // A share without tiles counts as a success, so a script that starts all the shares need
        // not treat it specially.
        ASSERT_EQ(cut.status, 0) << cut.err.toStdString();
        EXPECT_TRUE(QFileInfo::exists(manifest));
        manifests << manifest;
    }
    const ToolRun join = Join(
        manifests + QStringList{QStringLiteral("--out"), dir.filePath(QStringLiteral("back.bmp"))});
    ASSERT_EQ(join.status, 0) << join.err.toStdString();
    EXPECT_TRUE(cuttest::ReadFile(dir.filePath(QStringLiteral("back.bmp"))) ==
                cuttest::ReadFile(picture));
    // In any order, the empty ones first too.
    std::reverse(manifests.begin(), manifests.end());
    EXPECT_EQ(Join(manifests + QStringList{QStringLiteral("--verify"), picture}).status, 0);
}

// What the join is given is told apart by what it is: a manifest with a byte-order mark is
// still JSON, and a name that is not there is not there, whatever options come with it.
TEST(JoinSources, ReadsWhatItIsGiven) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    const QString manifest = CutOverlapping(dir, picture);
    const QString withMark = dir.filePath(QStringLiteral("bom.json"));
    // The three bytes EF BB BF are the UTF-8 byte-order mark. The copy lies in the same folder as
    // the original manifest, so the tiles are looked for in the same place.
    cuttest::WriteFile(withMark, QByteArray("\xef\xbb\xbf") + cuttest::ReadFile(manifest));
    const ToolRun bom = Join({withMark, QStringLiteral("--verify"), picture});
    EXPECT_EQ(bom.status, 0) << bom.err.toStdString();

    const QString missing = dir.filePath(QStringLiteral("nonexistent"));
    // --tile and --size are the options for a folder of tiles. With them the missing name might be
    // taken for a folder; the joiner must still report that it does not exist, with status 1 and
    // not as wrong usage.
    const ToolRun none = Join({missing, QStringLiteral("--tile"), QStringLiteral("44x44"),
                               QStringLiteral("--size"), QStringLiteral("317x233"),
                               QStringLiteral("--out"), dir.filePath(QStringLiteral("x.bmp"))});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.err.contains(QStringLiteral("Cannot open file \"%1\". No such file or "
                                                 "directory.")
                                      .arg(missing)))
        << none.err.toStdString();
}

// A picture with alpha, cut with a white background: BMP tiles hold it laid over white, PNG
// tiles hold its alpha. --verify reads it as each cut did (the manifest's background, or
// --background for a folder of tiles), and --out lays PNG tiles over the background as the
// BMP cut did.
TEST(JoinAlpha, VerifyAndJoinLayAlphaOverTheCutsBackground) {
    QTemporaryDir dir;
    // 88 x 44 is exactly two tiles of 44, so padding plays no part here.
    QImage image(88, 44, QImage::Format_ARGB32);
    for (int y = 0; y < 44; ++y) {
        for (int x = 0; x < 88; ++x) {
            // Alpha runs through many values, among them 0 at pixel (0, 0): laid over white that
            // pixel is white, over black it is black. The largest red is 174 and the largest green
            // 215, so the colours stay within a byte.
            image.setPixel(x, y, qRgba(x * 2, y * 5, 90, (x * 7 + y * 3) % 256));
        }
    }
    // PNG keeps the alpha channel of the original, which both cuts need to start from.
    const QString picture = dir.filePath(QStringLiteral("alpha.png"));
    ASSERT_TRUE(image.save(picture));
    const QString bmpTiles = dir.filePath(QStringLiteral("bmp"));
    const QString pngTiles = dir.filePath(QStringLiteral("png"));
    const QString bmpManifest = dir.filePath(QStringLiteral("bmp.json"));
    const QString pngManifest = dir.filePath(QStringLiteral("png.json"));
    for (const auto& [out, manifest, format] :
         {std::tuple{bmpTiles, bmpManifest, "bmp"}, std::tuple{pngTiles, pngManifest, "png"}}) {
        const ToolRun cut =
            Cut({picture, QStringLiteral("--tile"), QStringLiteral("44"),
                 QStringLiteral("--background"), QStringLiteral("white"),
                 QStringLiteral("--format"), QLatin1String(format), QStringLiteral("--out"), out,
                 QStringLiteral("--manifest"), manifest});
        ASSERT_EQ(cut.status, 0) << cut.err.toStdString();
    }
    // Makes sure that the PNG tiles really carry alpha. If the cutter had flattened them, the
    // comparison at the end of the test would pass without proving anything about the joiner.
    const QImage pngTile(QDir(pngTiles).filePath(QStringLiteral("0-0.png")));
    EXPECT_TRUE(pngTile.hasAlphaChannel());

    for (const QString& manifest : {bmpManifest, pngManifest}) {
        const ToolRun verify = Join({manifest, QStringLiteral("--verify"), picture});
        EXPECT_EQ(verify.status, 0) << manifest.toStdString() << ": " << verify.err.toStdString();
    }
    // The window's way, a folder of BMP tiles without a manifest: the background is given.
    const QStringList folder = {bmpTiles,
                                QStringLiteral("--tile"),
                                QStringLiteral("44x44"),
                                QStringLiteral("--size"),
                                QStringLiteral("88x44"),
                                QStringLiteral("--verify"),
                                picture};
    EXPECT_EQ(Join(folder + QStringList{QStringLiteral("--background"), QStringLiteral("#ffffff")})
                  .status,
              0);
    // The same folder without --background is verified over the default colour, and the
    // translucent pixels no longer match. This shows that the success just above came from the
    // option.
    const ToolRun overBlack = Join(folder);
    EXPECT_EQ(overBlack.status, 1);
    EXPECT_TRUE(overBlack.err.contains(QLatin1String("differs at its pixel")))
        << overBlack.err.toStdString();

    const QString fromBmp = dir.filePath(QStringLiteral("from-bmp.bmp"));
    const QString fromPng = dir.filePath(QStringLiteral("from-png.bmp"));
    ASSERT_EQ(Join({bmpManifest, QStringLiteral("--out"), fromBmp}).status, 0);
    ASSERT_EQ(Join({pngManifest, QStringLiteral("--out"), fromPng}).status, 0);
    // The PNG tiles are flattened by the joiner, the BMP tiles were flattened by the cutter. Equal
    // bytes mean that both lay alpha over the background with the same rounding.
    EXPECT_EQ(cuttest::ReadFile(fromPng), cuttest::ReadFile(fromBmp));
}

// The refusals of the options parketon-cut shares are in tests/cli, run against both tools.

// A program's standard output, or nothing when it fails.
QByteArray Output(const QString& program, const QStringList& args) {
    QProcess run;
    run.start(program, args);
    if (!run.waitForFinished(60000) || run.exitStatus() != QProcess::NormalExit ||
        run.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(u' ').toStdString() << ": "
                      << run.readAllStandardError().toStdString();
        return {};
    }
    return run.readAllStandardOutput();
}

// A picture as libvips reads it: its bands and sample format, and every sample.
std::pair<QByteArray, QByteArray> VipsSamples(const QString& path) {
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("raw"));
    Output(QStringLiteral("vips"), {QStringLiteral("rawsave"), path, raw});
    const QByteArray header =
        Output(QStringLiteral("vipsheader"), {QStringLiteral("-f"), QStringLiteral("bands"), path})
            .trimmed() +
        " " +
        Output(QStringLiteral("vipsheader"), {QStringLiteral("-f"), QStringLiteral("format"), path})
            .trimmed();
    return {header, cuttest::ReadFile(raw)};
}

// Grey pictures, 8 and 16 bits, with and without alpha, as libvips writes them from samples
// made here: noise over a gradient, a flat region of the background (blank tiles), and where
// there is alpha every alpha, clear pixels among them.
QString GreyPicture(const QString& dir, int bits, bool alpha) {
    const int width = 70, height = 45;
    const int bands = alpha ? 2 : 1;
    std::minstd_rand random(bits + bands);
    QByteArray raw;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool flat = x >= 48;
            const unsigned full = bits == 16 ? 65535 : 255;
            unsigned samples[2] = {
                flat ? 0x30 * (full / 255)
                     : (x * 3 + y * 5) * full / 255 % (full + 1) + unsigned(random() % 4),
                full};
            if (alpha && !flat)
                samples[1] = random() % 3 == 0 ? 0 : unsigned(random()) % (full + 1);
            for (int s = 0; s < bands; ++s) {
                const unsigned v = std::min(samples[s], full);
                raw.append(char(v & 0xFF));
                if (bits == 16) raw.append(char(v >> 8));
            }
        }
    }
    const QString name =
        QStringLiteral("%1/grey%2%3").arg(dir).arg(bits).arg(QLatin1String(alpha ? "a" : ""));
    QFile file(name + QStringLiteral(".raw"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(raw);
    file.close();
    Output(QStringLiteral("vips"),
           {QStringLiteral("rawload"), name + QStringLiteral(".raw"), name + QStringLiteral(".v"),
            QString::number(width), QString::number(height), QString::number(bands),
            QStringLiteral("--format"),
            bits == 16 ? QStringLiteral("ushort") : QStringLiteral("uchar"),
            QStringLiteral("--interpretation"),
            bits == 16 ? QStringLiteral("grey16") : QStringLiteral("b-w")});
    Output(QStringLiteral("vips"),
           {QStringLiteral("copy"), name + QStringLiteral(".v"), name + QStringLiteral(".png")});
    return name + QStringLiteral(".png");
}

// A grey cut into PNG tiles (grey, of the picture's depth) verifies against the picture and
// rebuilds into a PNG that libvips reads as the picture, sample for sample; a tile one level
// off in one sample fails the verification.
TEST(JoinGrey, VerifyAndRebuildSampleForSample) {
    QTemporaryDir dir;
    for (const int bits : {8, 16}) {
        for (const bool alpha : {false, true}) {
            const QString picture = GreyPicture(dir.path(), bits, alpha);
            const auto source = VipsSamples(picture);
            ASSERT_TRUE(source.first.startsWith(alpha ? "2 " : "1 ")) << source.first.data();
            ASSERT_TRUE(source.first.toLower().contains(bits == 16 ? "ushort" : "uchar"));
            for (const QStringList& options :
                 {QStringList{QStringLiteral("--skip-blank")},
                  QStringList{QStringLiteral("--overlap"), QStringLiteral("3"),
                              QStringLiteral("--edge"), QStringLiteral("keep")}}) {
                SCOPED_TRACE(picture.toStdString() + " " + options.join(u' ').toStdString());
                const QString cut = dir.filePath(QStringLiteral("cut"));
                QDir(cut).removeRecursively();
                const QString manifest = cut + QStringLiteral("/m.json");
                const ToolRun run =
                    Cut(QStringList{picture, QStringLiteral("--tile"), QStringLiteral("16"),
                                    QStringLiteral("--format"), QStringLiteral("png"),
                                    QStringLiteral("--background"),
                                    alpha ? QStringLiteral("#30303000") : QStringLiteral("#303030"),
                                    QStringLiteral("--out"), cut + QStringLiteral("/tiles"),
                                    QStringLiteral("--manifest"), manifest} +
                        options);
                ASSERT_EQ(run.status, 0) << run.err.toStdString();
                const QByteArray tile = cuttest::ReadFile(cut + QStringLiteral("/tiles/0-0.png"));
                ASSERT_GE(tile.size(), 26);
                EXPECT_EQ(int(uchar(tile[24])), bits);
                EXPECT_EQ(int(uchar(tile[25])), alpha ? 4 : 0);

                const ToolRun verify = Join({manifest, QStringLiteral("--verify"), picture});
                EXPECT_EQ(verify.status, 0) << verify.err.toStdString();
                const QString back = cut + QStringLiteral("/back.png");
                const ToolRun join = Join({manifest, QStringLiteral("--out"), back});
                ASSERT_EQ(join.status, 0) << join.err.toStdString();
                EXPECT_EQ(VipsSamples(back), source);

                // One level more in the grey of one pixel of one tile, rewritten by Qt.
                const QString changed = cut + QStringLiteral("/tiles/1-1.png");
                QImage image(changed);
                image = image.convertToFormat(QImage::Format_RGBA64);
                QRgba64 p = image.pixelColor(5, 6).rgba64();
                const quint16 one = bits == 16 ? 1 : 257;
                const quint16 grey = p.red() < 65535 - one ? p.red() + one : p.red() - one;
                p.setRed(grey);
                p.setGreen(grey);
                p.setBlue(grey);
                p.setAlpha(65535);
                image.setPixelColor(5, 6, QColor::fromRgba64(p));
                ASSERT_TRUE(image.save(changed));
                const ToolRun wrong = Join({manifest, QStringLiteral("--verify"), picture});
                EXPECT_EQ(wrong.status, 1);
                EXPECT_TRUE(
                    wrong.err.contains(QLatin1String("1-1.png\" differs at its pixel (5, 6)")))
                    << wrong.err.toStdString();
            }
        }
    }
}

TEST(JoinOptions, BadUsageIsStatus2) {
    QTemporaryDir dir;
    const QString m = dir.filePath(QStringLiteral("m.json"));
    // There, so that the usage is what is wrong (a name that is not there is reported first).
    cuttest::WriteFile(m, "{}");
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{m}, "give either --out PICTURE or --verify PICTURE"},
        {{m, QStringLiteral("--out"), QStringLiteral("a.bmp"), QStringLiteral("--verify"),
          QStringLiteral("b.bmp")},
         "give either"},
        {{QStringLiteral("--out"), QStringLiteral("a.bmp")}, "no manifest or folder given"},
        {{m, QStringLiteral("--out"), QStringLiteral("a.xyz")},
         "cannot write a picture of type \"xyz\""},
        {{m, QStringLiteral("--verify"), QStringLiteral("a.bmp"), QStringLiteral("--tolerance"),
          QStringLiteral("300")},
         "--tolerance wants a number from 0 to 255"},
        {{dir.path(), QStringLiteral("--out"), QStringLiteral("a.bmp")},
         "give --tile WxH and --size WxH"},
        {{dir.path(), QStringLiteral("--out"), QStringLiteral("a.bmp"), QStringLiteral("--tile"),
          QStringLiteral("0x4"), QStringLiteral("--size"), QStringLiteral("9")},
         "--tile wants WIDTHxHEIGHT"},
        {{m, QStringLiteral("--out"), QStringLiteral("a.bmp"), QStringLiteral("--tile"),
          QStringLiteral("4")},
         "a manifest knows them"},
        {{m, QStringLiteral("--verify"), QStringLiteral("a.png"), QStringLiteral("--compression"),
          QStringLiteral("5")},
         "--compression is for a PNG --out picture"},
        {{m, QStringLiteral("--verify"), QStringLiteral("a.png"), QStringLiteral("--background"),
          QStringLiteral("white")},
         "--background is for a folder of tiles; a manifest records its cut's background"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const ToolRun run = Join(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    }
    // Failures to write the picture, once the tiles are there.
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    const QString manifest = CutOverlapping(dir, picture);
    ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral("taken.bmp"))));
    const struct {
        QString out;
        const char* message;
    } unwritable[] = {
        {dir.filePath(QStringLiteral("taken.bmp")), "Is a directory"},
        {dir.filePath(QStringLiteral("no/such/x.bmp")), "No such file or directory"},
    };
    for (const auto& c : unwritable) {
        const ToolRun run = Join({manifest, QStringLiteral("--out"), c.out});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.contains(QStringLiteral("Cannot create file \"%1\"").arg(c.out)))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    }

    const ToolRun missing = Join({dir.filePath(QStringLiteral("none.json")),
                                  QStringLiteral("--out"), dir.filePath(QStringLiteral("a.bmp"))});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains(QLatin1String("Cannot open file")))
        << missing.err.toStdString();
}

// Lets writing the rebuilt picture fail after it has begun, and checks that neither the picture
// nor a temporary file is left. It calls JoinTiles directly, so the type of the exception can be
// checked and not just the printed text.
TEST(JoinOptions, AWriteThatFailsPartWayLeavesNothing) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    const QString manifest = CutOverlapping(dir, picture);  // a 60 x 40 picture: 7,254 bytes
    const QString out = dir.filePath(QStringLiteral("back.bmp"));
    using namespace parketon::testsupport;
    // The size limit and the signal setting belong to a process, so they are applied inside the
    // child. In the test process they would hold for the later tests too.
    const int status = RunInChild([&] {
        // Files may grow to 4 KB: the header and some bands go out, then a write fails.
        std::signal(SIGXFSZ, SIG_IGN);
        // Sets the soft and the hard limit. After the 54 header bytes, 4,042 remain; at 180 bytes
        // a row this is enough for 22 of the 40 rows, so the failure comes well inside the pixel
        // data.
        const rlimit limit{4096, 4096};
        // A status of its own keeps a limit that could not be set from being mistaken for a wrong
        // result of the join.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return kNoSetUp;
        return FailureStatus<parketon::EWriteError>(
            [&] {
                parketon::engine::JoinTiles(parketon::engine::TilesFromManifests({manifest}), out,
                                            0);
            },
            QStringLiteral("Stream write error"));
    });
    EXPECT_EQ(status, kFailedAsExpected) << ChildStatusLegend();
    // QDir::Files leaves out the tile folder t, so the manifest and the original are the entire
    // expected list. A leftover under a temporary name would show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList({QStringLiteral("m.json"), QStringLiteral("p.bmp")}));
}

// The same limit as in the test before, but on the real program, from its start to its exit status
// and its printed message. By default SIGXFSZ kills a process that writes past the limit, so the
// program has to deal with the signal itself.
TEST(JoinExecutable, AFileSizeLimitGivesStreamWriteErrorNotASignal) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    const QString manifest = CutOverlapping(dir, picture);  // a 60 x 40 picture: 7,254 bytes
    QProcess process;
    // The modifier runs in the new process before the program is started, so the limit does not
    // touch the tests. The signal is reset because an ignored signal stays ignored across the
    // start of a program, which would hide a program that does nothing about it.
    process.setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_DFL);  // as a shell leaves it
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(QStringLiteral(PARKETON_JOIN_EXE),
                  {manifest, QStringLiteral("--out"), dir.filePath(QStringLiteral("back.bmp"))});
    ASSERT_TRUE(process.waitForFinished(30000));
    // A process ended by a signal reports CrashExit, and its exit code then says nothing. This is
    // why the exit status is checked before the code.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "killed by a signal";
    EXPECT_EQ(process.exitCode(), 1);
    // The whole of standard error is compared, so a second message or a different wording fails
    // too. The reason at the end is the system's text for a file over the limit.
    EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardError()),
              QStringLiteral("parketon-join: Stream write error in \"%1\". File too large.\n")
                  .arg(dir.filePath(QStringLiteral("back.bmp"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("back.bmp"))));
}

// Checks the built program's statuses as a script would see them: 0 and silence when the tiles
// match, 1 with a message when they do not, 2 for an unknown option.
TEST(JoinExecutable, ExitStatusAndStreams) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    const QString manifest = CutOverlapping(dir, picture);
    // Returns the exit code and standard error together. The wait also fails when the program
    // cannot be started, so that case is reported too.
    const auto run = [](const QStringList& args) {
        QProcess process;
        process.start(QStringLiteral(PARKETON_JOIN_EXE), args);
        EXPECT_TRUE(process.waitForFinished(30000));
        return std::pair{process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    };
    EXPECT_EQ(run({manifest, QStringLiteral("--verify"), picture}), (std::pair{0, QString()}));
    // The verify before this line has shown that the cut is intact, so this one changed pixel is
    // what the next run must find.
    ChangePixel(dir.filePath(QStringLiteral("t/2-1.bmp")), 10, 10);
    const auto [status, err] = run({manifest, QStringLiteral("--verify"), picture});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(err.startsWith(QLatin1String("parketon-join: Tile \""))) << err.toStdString();
    EXPECT_EQ(run({QStringLiteral("--bogus")}).first, 2);
}

}  // namespace

namespace {

using cuttest::Join;

// --verify reads a PNG, JPEG or TIFF original band by band, as the cutter reads it: the tiles
// of each match, a changed original is caught, and an original that would be decoded whole
// beyond --memory is refused before it is read.
TEST(JoinVerify, StreamedOriginalsAndTheMemoryBudget) {
    // For PNG, JPEG and TIFF each loop cuts the saved file, verifies it and then verifies a
    // different picture. A progressive JPEG follows, as it shows the memory budget at work.
    QTemporaryDir dir;
    const QImage image = cuttest::PhotoLike(300, 130);
    for (const char* name : {"p.png", "p.jpg", "p.tif"}) {
        SCOPED_TRACE(name);
        const QString picture = dir.filePath(QString::fromLatin1(name));
        // The format follows from the name's extension. For JPEG the saved file differs from
        // `image`, but the cut and the verify both decode that same file, so no tolerance is
        // needed.
        ASSERT_TRUE(image.save(picture));
        const QString manifest = dir.filePath(QStringLiteral("m.json"));
        // The three formats share the folder t and the manifest's name. The grid is 5 x 3 each
        // time, so each cut replaces the tiles of the one before and leaves no stray tile for
        // --verify to report.
        ASSERT_EQ(cuttest::Cut({picture, QStringLiteral("--out"), dir.filePath(QStringLiteral("t")),
                                QStringLiteral("--manifest"), manifest, QStringLiteral("--tile"),
                                QStringLiteral("64")})
                      .status,
                  0);
        const cuttest::ToolRun same = Join({manifest, QStringLiteral("--verify"), picture});
        EXPECT_EQ(same.status, 0) << same.err.toStdString();
        const QString other = dir.filePath(QStringLiteral("o.png"));
        // Taking rows 1 to 130 of a taller picture gives the same 300 x 130 size. The expected
        // failure must then come from the pixels and not from the check of the size.
        ASSERT_TRUE(cuttest::PhotoLike(300, 131).copy(0, 1, 300, 130).save(other));
        EXPECT_EQ(Join({manifest, QStringLiteral("--verify"), other}).status, 1);
    }
    const QString progressive = dir.filePath(QStringLiteral("prog.jpg"));
    QImageWriter writer(progressive);
    // A progressive JPEG spreads each pixel over several scans of the whole picture, so it cannot
    // be decoded band by band and needs memory for all of it.
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(image));
    const QString manifest = dir.filePath(QStringLiteral("prog.json"));
    ASSERT_EQ(cuttest::Cut({progressive, QStringLiteral("--out"), dir.filePath(QStringLiteral("u")),
                            QStringLiteral("--manifest"), manifest})
                  .status,
              0);
    EXPECT_EQ(Join({manifest, QStringLiteral("--verify"), progressive}).status, 0);
    // 300 x 130 is 39,000 pixels; at just three bytes each they take 117,000 bytes, more than
    // 100K. The verify before this one succeeds on the same files, so the budget is the one cause
    // of the refusal.
    const cuttest::ToolRun refused = Join({manifest, QStringLiteral("--verify"), progressive,
                                           QStringLiteral("--memory"), QStringLiteral("100K")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("decoded whole; the memory budget is")))
        << refused.err.toStdString();
    // A value that is no size is wrong usage, status 2, unlike a valid budget that turns out too
    // small, which gives status 1.
    EXPECT_EQ(Join({manifest, QStringLiteral("--verify"), progressive, QStringLiteral("--memory"),
                    QStringLiteral("lots")})
                  .status,
              2);
}

}  // namespace

// parketon-cut on PNG, JPEG and TIFF pictures read band by band, and on pictures decoded whole
// within the memory budget: damaged files, the budget refusal and --memory, run as the
// executable so that anything a library prints on standard error is seen.

#include "tests/support/cutfixtures.h"
#include "tests/support/toolrun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>

namespace {

struct ExeRun {
    int status = -1;
    QString out;
    QString err;
};

ExeRun CutExe(const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(PARKETON_CUT_EXE), args);
    ExeRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void Save(const QImage& image, const QString& path, bool progressive = false) {
    QImageWriter writer(path);
    writer.setProgressiveScanWrite(progressive);
    ASSERT_TRUE(writer.write(image))
        << path.toStdString() << ": " << writer.errorString().toStdString();
}

// A truncated PNG, JPEG or TIFF fails with exit status 1 and one line of ours naming the file;
// whatever tiles it leaves are whole tiles of the rows read before the damage, byte for byte
// those of the intact picture, and a cut whose first band reaches the damage leaves none.
TEST(PictureSourceCommand, ATruncatedPictureFailsWithOneLineAndNoBrokenTile) {
    QTemporaryDir dir;
    const QImage picture = cuttest::PhotoLike(300, 200);
    const struct {
        const char* name;
        double keep;  // the share of the file kept
        const char* tile;
    } cases[] = {
        {"p.png", 0.6, "44"},  {"p.jpg", 0.6, "44"},  {"p.tif", 0.6, "44"},  {"p.png", 0.3, "400"},
        {"p.jpg", 0.3, "400"}, {"p.tif", 0.3, "400"}, {"p.png", 0.02, "44"}, {"p.jpg", 0.02, "44"},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        SCOPED_TRACE(std::string(c.name) + " keeping " + std::to_string(c.keep) + ", tile " +
                     c.tile);
        const QString intact = dir.filePath(name);
        Save(picture, intact);
        const QString whole = dir.filePath(QStringLiteral("whole"));
        ASSERT_EQ(CutExe({intact, QStringLiteral("--out"), whole, QStringLiteral("--tile"),
                          QString::fromLatin1(c.tile)})
                      .status,
                  0);
        const QByteArray bytes = Bytes(intact);
        const QString damaged = dir.filePath(QStringLiteral("t-") + name);
        Write(damaged, bytes.left(static_cast<qsizetype>(bytes.size() * c.keep)));
        const QString out = dir.filePath(QStringLiteral("out"));
        const ExeRun run = CutExe({damaged, QStringLiteral("--out"), out, QStringLiteral("--tile"),
                                   QString::fromLatin1(c.tile)});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("parketon-cut: Cannot read picture \"%1\": ")
                                           .arg(QFileInfo(damaged).absoluteFilePath())))
            << run.err.toStdString();
        EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
        const auto left = cuttest::FolderFiles(out);
        const auto expected = cuttest::FolderFiles(whole);
        for (auto file = left.begin(); file != left.end(); ++file) {
            EXPECT_EQ(file.value(), expected.value(file.key())) << file.key().toStdString();
        }
        if (QString::fromLatin1(c.tile) == u"400") {
            EXPECT_TRUE(left.isEmpty());
        }
        QDir(out).removeRecursively();
        QDir(whole).removeRecursively();
    }
}

// A picture that cannot be read band by band is decoded whole only within the budget, counted
// as its decoder holds it (a progressive JPEG's coefficients beside its pixels); one read band
// by band only if its bands fit. A header that claims more is refused before decoding, with
// the size, the need and the budget; the dry run tells the need of a whole decode and refuses
// as the run does.
TEST(PictureSourceCommand, TheMemoryBudgetRefusesWholeDecodesThatDoNotFit) {
    QTemporaryDir dir;
    const QString progressive = dir.filePath(QStringLiteral("prog.jpg"));
    Save(cuttest::PhotoLike(600, 500), progressive, true);
    // A WebP of 40 bytes whose lossless header claims 16384 x 16384 (1 GB decoded).
    QByteArray webp("RIFF", 4);
    const auto le32 = [](std::uint32_t v) {
        QByteArray bytes(4, '\0');
        for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>(v >> (8 * k) & 0xff);
        return bytes;
    };
    webp += le32(32) + QByteArray("WEBPVP8L", 8) + le32(20);
    const std::uint32_t bits = (16384 - 1) | (16384u - 1) << 14;
    webp += char(0x2f) + le32(bits) + QByteArray(15, '\0');
    ASSERT_EQ(webp.size(), 40);
    const QString hostile = dir.filePath(QStringLiteral("huge.webp"));
    Write(hostile, webp);
    // Read band by band: bands of 256 rows of 4000 pixels, two copies at 4 bytes a pixel and
    // libspng's rows, 8 MB.
    const QString wide = dir.filePath(QStringLiteral("wide.png"));
    QImage plain(4000, 300, QImage::Format_RGB32);
    plain.fill(0xff336699);
    Save(plain, wide);

    const struct {
        QString picture;
        const char* memory;
        QString message;  // empty: cut
        int tiles;
        const char* tile;
    } cases[] = {
        // 600 x 500 x 4 bytes, 925,696 bytes of 4:2:0 coefficients and the bands of 44 rows.
        {progressive, "2M",
         QStringLiteral("Picture \"%1\" is 600 x 500 and needs 3 MB decoded whole; the memory "
                        "budget is 2 MB (--memory)")
             .arg(progressive)},
        {progressive, "3M", {}, 14 * 12, "44"},
        {hostile, "512M",
         QStringLiteral("Picture \"%1\" is 16384 x 16384 and needs 1030 MB decoded whole; the "
                        "memory budget is 512 MB (--memory)")
             .arg(hostile)},
        {wide, "4M",
         QStringLiteral("Picture \"%1\" is 4000 x 300 and needs 8 MB read in bands of 256 "
                        "rows; the memory budget is 4 MB (--memory)")
             .arg(wide),
         0, "256"},
        {wide, "8M", {}, 16 * 2, "256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture.toStdString() + " " + c.memory);
        const QString out = dir.filePath(QStringLiteral("out"));
        const QStringList args = {c.picture,
                                  QStringLiteral("--out"),
                                  out,
                                  QStringLiteral("--memory"),
                                  QString::fromLatin1(c.memory),
                                  QStringLiteral("--tile"),
                                  QString::fromLatin1(c.tile ? c.tile : "44")};
        const ExeRun dry = CutExe(args + QStringList{QStringLiteral("--dry-run")});
        const ExeRun run = CutExe(args);
        if (c.message.isEmpty()) {
            EXPECT_EQ(run.status, 0) << run.err.toStdString();
            EXPECT_EQ(cuttest::FolderFiles(out).size(), c.tiles);
            EXPECT_EQ(dry.status, 0) << dry.err.toStdString();
            EXPECT_EQ(dry.out.contains(QStringLiteral("\nmemory: decoded whole, needs 3 MB\n")),
                      c.picture == progressive)
                << dry.out.toStdString();
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, QStringLiteral("parketon-cut: ") + c.message + u'\n');
            EXPECT_EQ(dry.status, run.status);
            EXPECT_EQ(dry.err, run.err);
            EXPECT_FALSE(QFileInfo::exists(out));
        }
        QDir(out).removeRecursively();
    }
}

TEST(PictureSourceCommand, MemoryOptionTakesSizesAndRefusesTheRest) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.png"));
    Save(cuttest::PhotoLike(50, 40), picture);
    const struct {
        const char* value;
        int status;
    } cases[] = {
        {"512M", 0}, {"1.5G", 0}, {"800000000", 0}, {"64MB", 0},
        {"2g", 0},   {"abc", 2},  {"0", 2},         {"1.5", 2},
        {"-1G", 2},  {"", 2},     {"5X", 2},        {"99999999999999999999", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const cuttest::ToolRun run =
            cuttest::Cut({picture, QStringLiteral("--dry-run"),
                          QStringLiteral("--memory=") + QString::fromLatin1(c.value)});
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        if (c.status == 2) {
            EXPECT_TRUE(run.err.startsWith(QStringLiteral("parketon-cut: --memory: \"%1\" is not "
                                                          "a size")
                                               .arg(QString::fromLatin1(c.value))))
                << run.err.toStdString();
        }
    }
}

// Alpha is laid over --background, and a picture read band by band is cut like the same
// pixels in a BMP.
TEST(PictureSourceCommand, AlphaIsLaidOverTheBackground) {
    QTemporaryDir dir;
    QImage picture(60, 50, QImage::Format_ARGB32);
    picture.fill(qRgba(0, 0, 0, 0));
    picture.setPixel(10, 10, qRgba(200, 100, 50, 255));
    const QString png = dir.filePath(QStringLiteral("a.png"));
    Save(picture, png);
    for (const char* background : {"white", "#102030"}) {
        SCOPED_TRACE(background);
        const QString out = dir.filePath(QStringLiteral("out"));
        ASSERT_EQ(cuttest::Cut({png, QStringLiteral("--out"), out, QStringLiteral("--background"),
                                QString::fromLatin1(background)})
                      .status,
                  0);
        const QImage tile(out + QStringLiteral("/0-0.bmp"));
        ASSERT_FALSE(tile.isNull());
        EXPECT_EQ(tile.pixel(0, 0), QColor(QString::fromLatin1(background)).rgb());
        EXPECT_EQ(tile.pixel(10, 10), qRgb(200, 100, 50));
        QDir(out).removeRecursively();
    }
}

// A fully transparent pixel is blank for --skip-blank whatever colour it stores: here black
// under a white background.
TEST(PictureSourceCommand, TransparentPixelsAreBlankWhateverTheirColour) {
    QTemporaryDir dir;
    QImage picture(60, 50, QImage::Format_ARGB32);
    picture.fill(qRgba(0, 0, 0, 0));
    picture.setPixel(50, 10, qRgba(200, 100, 50, 255));
    const QString png = dir.filePath(QStringLiteral("a.png"));
    Save(picture, png);
    const QString out = dir.filePath(QStringLiteral("out"));
    const cuttest::ToolRun run =
        cuttest::Cut({png, QStringLiteral("--out"), out, QStringLiteral("--background"),
                      QStringLiteral("white"), QStringLiteral("--skip-blank")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(cuttest::FolderFiles(out).keys(), QStringList{QStringLiteral("1-0.bmp")});
}

}  // namespace

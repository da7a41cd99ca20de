// parketon-cut as a whole: the command in-process for the files and messages, and the real
// executable for the exit status and what reaches the terminal.

#include "cut/cutapp.h"
#include "engine/schedule/windowexport.h"
#include "picture/picture.h"
#include "tests/support/cutfixtures.h"
#include "tests/support/toolrun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

namespace {

using cuttest::Cut;
using cuttest::ToolRun;

// What the window writes for a picture: its own export core, 44 x 44 tiles.
void WindowExport(const QString& picture, const QString& folder) {
    const parketon::picture::Picture loaded = parketon::picture::LoadPicture(picture);
    parketon::engine::TileExportJob job;
    job.folder = folder;
    job.size = {44, 44};
    job.grid = parketon::engine::ComputeTileGrid(loaded.width(), loaded.height(), 44, 44);
    job.bitmap = loaded.bitmap();
    parketon::engine::ExportTiles(job, {});
}

TEST(CutCommand, DefaultOutputIsTheWindowsExportByteForByte) {
    cuttest::BmpLayout rle;
    rle.width = 100;
    rle.height = 50;
    rle.bitsPerPixel = 8;
    rle.rle8 = true;  // decoded whole
    cuttest::BmpLayout indexed = rle;
    indexed.rle8 = false;  // streamed
    cuttest::BmpLayout rgb32 = indexed;
    rgb32.bitsPerPixel = 32;
    cuttest::BmpLayout topDown = indexed;
    topDown.bitsPerPixel = 24;
    topDown.topDown = true;
    topDown.width = 131;
    topDown.height = 89;
    const struct {
        const char* name;
        cuttest::BmpLayout layout;
    } cases[] = {
        {"rle8", rle}, {"indexed8", indexed}, {"rgb32", rgb32}, {"rgb24_top_down", topDown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("pic.bmp"));
        cuttest::WriteFile(picture, cuttest::MakeBmp(c.layout, 3));
        const QString window = dir.filePath(QStringLiteral("window"));
        ASSERT_TRUE(QDir().mkdir(window));
        WindowExport(picture, window);

        const ToolRun run = Cut({picture, QStringLiteral("--jobs"), QStringLiteral("2")});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.isEmpty());  // not a terminal: no progress
        const auto expected = cuttest::FolderFiles(window);
        EXPECT_EQ(expected.size(), ((c.layout.width + 43) / 44) * ((c.layout.height + 43) / 44));
        EXPECT_EQ(cuttest::FolderFiles(dir.filePath(QStringLiteral("pic"))), expected);
    }
}

TEST(CutCommand, OtherInputsAreDecodedWholeAndCutAlike) {
    QTemporaryDir dir;
    const QImage picture = cuttest::PhotoLike(90, 45);
    const QString png = dir.filePath(QStringLiteral("p.png"));
    const QString bmp = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(picture.save(png));
    ASSERT_TRUE(picture.save(bmp));
    ASSERT_EQ(Cut({png, QStringLiteral("--tile"), QStringLiteral("20x16")}).status, 0);
    ASSERT_EQ(Cut({bmp, QStringLiteral("--tile"), QStringLiteral("20x16")}).status, 0);
    const auto fromPng = cuttest::FolderFiles(dir.filePath(QStringLiteral("p")));
    EXPECT_EQ(fromPng.size(), 5 * 3);
    // Both went to the same folder: the BMP run replaced every file with identical bytes.
    QTemporaryDir other;
    ASSERT_EQ(Cut({png, QStringLiteral("--tile"), QStringLiteral("20x16"), QStringLiteral("--out"),
                   other.path()})
                  .status,
              0);
    EXPECT_EQ(cuttest::FolderFiles(other.path()), fromPng);
}

TEST(CutCommand, GridOptionChoosesTheTileSize) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 50).save(picture));
    const ToolRun run = Cut({picture, QStringLiteral("--grid"), QStringLiteral("3x2"),
                             QStringLiteral("--out"), dir.filePath(QStringLiteral("g")),
                             QStringLiteral("--name"), QStringLiteral("{x}_{y}.bmp")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const auto files = cuttest::FolderFiles(dir.filePath(QStringLiteral("g")));
    EXPECT_EQ(files.keys(),
              QStringLiteral("0_0.bmp 0_25.bmp 34_0.bmp 34_25.bmp 68_0.bmp 68_25.bmp").split(u' '));
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("g/68_25.bmp"))).size(), QSize(34, 25));
}

TEST(CutCommand, DryRunPrintsThePlanAndWritesNothing) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 50).save(picture));
    const QString out = dir.filePath(QStringLiteral("o"));
    const ToolRun dry = Cut({picture, QStringLiteral("--edge"), QStringLiteral("keep"),
                             QStringLiteral("--out"), out, QStringLiteral("--dry-run")});
    ASSERT_EQ(dry.status, 0) << dry.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
    for (const char* line : {"columns: 3\n", "rows: 2\n", "parts: 6\n", "last tile: 12 x 6\n"}) {
        EXPECT_TRUE(dry.out.contains(QString::fromUtf8(line))) << dry.out.toStdString();
    }
    // The bytes announced are the bytes a real run writes.
    ASSERT_EQ(Cut({picture, QStringLiteral("--edge"), QStringLiteral("keep"),
                   QStringLiteral("--out"), out})
                  .status,
              0);
    qint64 total = 0;
    for (const QByteArray& bytes : cuttest::FolderFiles(out)) total += bytes.size();
    EXPECT_TRUE(dry.out.contains(QStringLiteral("bytes: %1\n").arg(total)))
        << dry.out.toStdString();
}

TEST(CutCommand, FailuresAndBadUsage) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 50).save(picture));
    const QString garbage = dir.filePath(QStringLiteral("garbage.bmp"));
    cuttest::WriteFile(garbage, QByteArray(200, 'z'));
    const QString brokenPng = dir.filePath(QStringLiteral("broken.png"));
    cuttest::WriteFile(brokenPng, QByteArray(200, 'z'));
    const QString icon = dir.filePath(QStringLiteral("i.ico"));
    ASSERT_TRUE(QImageWriter(icon, "ico").write(cuttest::PhotoLike(16, 16)));
    const QString aFile = dir.filePath(QStringLiteral("plain.txt"));
    cuttest::WriteFile(aFile, QByteArray("x"));
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/0-1.bmp")));
    const QString missing = dir.filePath(QStringLiteral("missing.bmp"));

    const struct {
        QStringList args;
        int status;
        QString message;
    } cases[] = {
        {{missing},
         1,
         QStringLiteral("parketon-cut: Cannot open file \"%1\". No such file or directory.\n")
             .arg(missing)},
        {{garbage}, 1, QStringLiteral("parketon-cut: Bitmap image is not valid.\n")},
        {{brokenPng}, 1, QStringLiteral("Cannot read picture")},
        {{dir.filePath(QStringLiteral("x.xyz"))}, 1, QStringLiteral("Cannot open file")},
        {{icon},
         1,
         QStringLiteral("parketon-cut: Can only modify an image if it contains a bitmap.\n")},
        {{picture, QStringLiteral("--out"), aFile + QStringLiteral("/sub")},
         1,
         QStringLiteral("Cannot create folder \"%1/sub\". Not a directory.\n").arg(aFile)},
        {{picture, QStringLiteral("--out"), blocked},
         1,
         QStringLiteral("parketon-cut: Cannot create file \"%1/0-1.bmp\". Is a directory.\n")
             .arg(blocked)},
        {{picture, QStringLiteral("--name"), QStringLiteral("tile.bmp")},
         2,
         QStringLiteral("gives tiles of different columns one name")},
        {{picture, QStringLiteral("--tile"), QStringLiteral("1"), QStringLiteral("--name"),
          QStringLiteral("{col}{row}.bmp")},
         2,
         QStringLiteral("runs two numbers together")},
        {{picture, QStringLiteral("--tile"), QStringLiteral("0")},
         2,
         QStringLiteral("Roměry oříznutého obrázku mysí být větší než 0x0\n")},
        {{picture, QStringLiteral("--tile"), QStringLiteral("axb")},
         2,
         QStringLiteral("parketon-cut: 'a' is not a valid integer value.\n")},
        {{}, 2, QStringLiteral("Try 'parketon-cut --help'")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const ToolRun run = Cut(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    // A picture that cannot be read fails before any folder is made.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("garbage"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("i"))));
}

TEST(CutCommand, BackgroundOptionReachesThePadding) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 50).save(picture));
    const struct {
        const char* background;
        QRgb padding;
    } cases[] = {{"white", qRgb(255, 255, 255)}, {"#123456", qRgb(0x12, 0x34, 0x56)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.background);
        const QString out = dir.filePath(QString::fromLatin1(c.background).remove(u'#'));
        const ToolRun run = Cut({picture, QStringLiteral("--background"),
                                 QString::fromLatin1(c.background), QStringLiteral("--out"), out});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        // Tile 2-1 holds the picture's x 88-99, y 44-49; the rest is padding.
        const QImage tile(QDir(out).filePath(QStringLiteral("2-1.bmp")));
        ASSERT_EQ(tile.size(), QSize(44, 44));
        EXPECT_EQ(tile.pixel(30, 2), c.padding);
        EXPECT_EQ(tile.pixel(2, 30), c.padding);
        EXPECT_NE(tile.pixel(2, 2), c.padding);
    }
}

TEST(CutCommand, ManifestOption) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 50).save(picture));
    const QString manifest = dir.filePath(QStringLiteral("m.csv"));
    const ToolRun run = Cut({picture, QStringLiteral("--edge"), QStringLiteral("drop"),
                             QStringLiteral("--manifest"), manifest});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QByteArray text = cuttest::ReadFile(manifest);
    EXPECT_TRUE(text.startsWith("# format=parketon-tiles\n# version=2\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n# edge=drop\n")) << text.toStdString();
    EXPECT_TRUE(
        text.endsWith("\nfile,col,row,x,y,width,height,pad_right,pad_bottom,blank\n"
                      "0-0.bmp,0,0,0,0,44,44,0,0,0\n"
                      "1-0.bmp,1,0,44,0,44,44,0,0,0\n"))
        << text.toStdString();
    EXPECT_EQ(cuttest::FolderFiles(dir.filePath(QStringLiteral("p"))).keys(),
              QStringLiteral("0-0.bmp 1-0.bmp").split(u' '));
}

QProcess::ProcessChannelMode Separate() {
    return QProcess::SeparateChannels;
}

TEST(CutExecutable, ExitStatusAndStreams) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(50, 50).save(picture));
    const struct {
        QStringList args;
        int status;
        bool outEmpty;
        bool errEmpty;
    } cases[] = {
        {{QStringLiteral("--help")}, 0, false, true},
        {{QStringLiteral("--version")}, 0, false, true},
        {{picture}, 0, true, true},  // standard error is no terminal here: no progress
        {{picture, QStringLiteral("--tile"), QStringLiteral("-3")}, 2, true, false},
        {{dir.filePath(QStringLiteral("none.bmp"))}, 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QProcess process;
        process.setProcessChannelMode(Separate());
        process.start(QStringLiteral(PARKETON_CUT_EXE), c.args);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.status);
        EXPECT_EQ(process.readAllStandardOutput().isEmpty(), c.outEmpty);
        EXPECT_EQ(process.readAllStandardError().isEmpty(), c.errEmpty);
    }
    EXPECT_EQ(cuttest::FolderFiles(dir.filePath(QStringLiteral("p"))).size(), 4);
}

TEST(CutExecutable, APathThatIsNoRegularFileFailsAtOnce) {
    // A FIFO with no writer: opening it to read would wait for one, and the interrupt handler
    // would not end that wait.
    QTemporaryDir dir;
    const QString base = QDir(dir.path()).canonicalPath();
    for (const char* name : {"pipe.bmp", "pipe.png", "pipe.ico"}) {
        const QString fifo = base + u'/' + QLatin1String(name);
        SCOPED_TRACE(name);
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QProcess process;
        process.setProcessChannelMode(Separate());
        process.start(QStringLiteral(PARKETON_CUT_EXE), {fifo});
        const bool finished = process.waitForFinished(10000);
        if (!finished) process.kill();
        ASSERT_TRUE(finished) << "parketon-cut waits on the FIFO";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardError()),
                  QStringLiteral("parketon-cut: Cannot open file \"%1\". No such device or "
                                 "address.\n")
                      .arg(fifo));
    }
}

TEST(CutExecutable, AFileSizeLimitGivesStreamWriteErrorNotASignal) {
    // A 44 x 44 tile is 5,862 bytes: the first write past the limit raises SIGXFSZ, which the
    // program must ignore so that the write fails with EFBIG instead.
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 50).save(picture));
    QProcess process;
    process.setProcessChannelMode(Separate());
    process.setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_DFL);  // as a shell leaves it
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(QStringLiteral(PARKETON_CUT_EXE),
                  {picture, QStringLiteral("--jobs"), QStringLiteral("1")});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "killed by a signal";
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardError()),
              QStringLiteral("parketon-cut: Stream write error.\n"));
    // Nothing half-written carries a tile's name.
    EXPECT_TRUE(cuttest::FolderFiles(dir.filePath(QStringLiteral("p"))).isEmpty());
}

}  // namespace

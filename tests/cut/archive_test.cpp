// parketon-cut --out NAME.zip / NAME.tar: the files a folder output would hold, in one archive,
// with the cut's manifest; refusals; nothing left after a failed write.

#include "cut/cutapp.h"
#include "engine/output/archivereader.h"
#include "join/joinapp.h"
#include "tests/support/cutfixtures.h"
#include "tests/support/toolrun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <csignal>
#include <map>
#include <string>
#include <vector>

namespace {

using cuttest::Cut;
using cuttest::ToolRun;

// Hands over the command's own function, not the path of a program, and returns what the run gave:
// its status and its error text.
ToolRun Join(QStringList args) {
    return cuttest::RunTool(parketon::join::RunJoinCommand, QStringLiteral("parketon-join"),
                            std::move(args));
}

// Every entry of an archive by path, with its bytes, and the paths in the order stored.
std::map<std::string, QByteArray> Entries(const QString& path, std::vector<std::string>* order) {
    parketon::engine::ArchiveReader reader(path);
    std::map<std::string, QByteArray> entries;
    while (reader.next()) {
        const auto bytes = reader.readAll(std::size_t{1} << 28);
        // The order keeps a path that is stored twice, which the map would fold into one entry
        // with the later bytes.
        order->push_back(reader.entryPath());
        // This constructor copies the bytes, so the map does not depend on the buffer, which goes
        // at the end of each round.
        entries[reader.entryPath()] = QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<qsizetype>(bytes.size()));
    }
    return entries;
}

// Every file under a folder, by its path relative to the folder.
std::map<std::string, QByteArray> TreeFiles(const QString& folder) {
    std::map<std::string, QByteArray> files;
    const QDir base(folder);
    // Hidden files count too, so a dot file left in the folder would show up as a difference from
    // the archive.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative paths use forward slashes, which lets the caller compare them with entry paths
        // after putting "cut/" in front.
        files[base.relativeFilePath(path).toStdString()] = cuttest::ReadFile(path);
    }
    return files;
}

QStringList Listing(const QString& folder) {
    // One level only, folders and hidden files included, sorted by name as QDir does by default. A
    // folder that does not exist gives an empty list as well.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Each set of options is cut twice from one picture, into a folder and into an archive, and the
// folder serves as the reference for the archive. The archive must then be enough for the join
// command to check the picture and to rebuild it.
TEST(CutArchive, HoldsTheFolderOutputsFilesAndTheManifestAndJoinsBack) {
    const struct {
        const char* name;
        QStringList options;
    } cases[] = {
        {"bmp", {}},
        {"png, overlap",
         {QStringLiteral("--format"), QStringLiteral("png"), QStringLiteral("--tile"),
          QStringLiteral("20x16"), QStringLiteral("--overlap"), QStringLiteral("3x2")}},
        {"blank tiles left out",
         {QStringLiteral("--tile"), QStringLiteral("16"), QStringLiteral("--background"),
          QStringLiteral("white"), QStringLiteral("--skip-blank")}},
        {"lossless webp, name template, 3 jobs",
         {QStringLiteral("--format"), QStringLiteral("webp"), QStringLiteral("--lossless"),
          QStringLiteral("--name"), QStringLiteral("t_{i:03}.webp"), QStringLiteral("--jobs"),
          QStringLiteral("3"), QStringLiteral("--tile"), QStringLiteral("8")}},
    };
    QImage image = cuttest::PhotoLike(101, 47).convertToFormat(QImage::Format_RGB32);
    // Columns 60 to 100 turn white so that --skip-blank has something to skip: with 16-pixel
    // tiles, those starting at 64, 80 and 96 lie wholly in the white part, while the one from 48
    // to 63 is mixed.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 60; x < image.width(); ++x) image.setPixel(x, y, qRgb(255, 255, 255));
    }
    for (const auto& c : cases) {
        for (const char* kind : {"zip", "tar"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind);
            QTemporaryDir dir;
            const QString picture = dir.filePath(QStringLiteral("p.bmp"));
            ASSERT_TRUE(image.save(picture));
            const QString folder = dir.filePath(QStringLiteral("folder"));
            // The folder "sub" is not made here, so the cut has to create it. It holds nothing but
            // the archive, which is what the listing further down relies on.
            const QString archive = dir.filePath(QStringLiteral("sub/cut.") + QLatin1String(kind));
            const QString manifest = dir.filePath(QStringLiteral("m.json"));

            ToolRun run = Cut(QStringList{picture, QStringLiteral("--out"), folder} + c.options);
            ASSERT_EQ(run.status, 0) << run.err.toStdString();
            run = Cut(QStringList{picture, QStringLiteral("--out"), archive,
                                  QStringLiteral("--manifest"), manifest} +
                      c.options);
            ASSERT_EQ(run.status, 0) << run.err.toStdString();

            // The folder's files under cut/, byte for byte, and the manifest, last.
            std::vector<std::string> order;
            const auto entries = Entries(archive, &order);
            std::map<std::string, QByteArray> expected;
            for (const auto& [name, bytes] : TreeFiles(folder)) expected["cut/" + name] = bytes;
            // With no tiles, the comparison would be about the manifest alone and would prove
            // little.
            ASSERT_FALSE(expected.empty());
            expected["cut/manifest.json"] = cuttest::ReadFile(manifest);
            // Comparing whole maps catches an absent entry, an extra one and changed bytes alike.
            EXPECT_EQ(entries, expected);
            ASSERT_FALSE(order.empty());
            EXPECT_EQ(order.back(), "cut/manifest.json");
            // Nothing else beside the archive: no temporary file.
            EXPECT_EQ(Listing(dir.filePath(QStringLiteral("sub"))),
                      QStringList{QFileInfo(archive).fileName()});

            // The archive alone is enough to prove and rebuild the picture.
            run = Join({archive, QStringLiteral("--verify"), picture});
            EXPECT_EQ(run.status, 0) << run.err.toStdString();
            const QString back = dir.filePath(QStringLiteral("back.png"));
            run = Join({archive, QStringLiteral("--out"), back});
            // The next line reads the rebuilt file, so a failed join ends the test here.
            ASSERT_EQ(run.status, 0) << run.err.toStdString();
            // A PNG may load in another pixel format, so it is brought to RGB32, the format of the
            // source image, before the two are compared.
            EXPECT_EQ(QImage(back).convertToFormat(QImage::Format_RGB32), image);
        }
    }
}

// The first run, with one job, sets the reference. The second shows that four jobs give the same
// bytes, and the third that four jobs agree with themselves. The 200 x 90 picture in tiles of 10
// gives 20 x 9 = 180 tiles, enough for the jobs to finish out of turn.
TEST(CutArchive, TheSameCutGivesTheSameArchive) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(200, 90).save(picture));
    QByteArray first;
    for (const char* jobs : {"1", "4", "4"}) {
        // One name for all the runs keeps the name from being a cause of different bytes. The
        // second and third run therefore also replace an archive that is already there.
        const QString archive = dir.filePath(QStringLiteral("t.zip"));
        const ToolRun run =
            Cut({picture, QStringLiteral("--out"), archive, QStringLiteral("--tile"),
                 QStringLiteral("10"), QStringLiteral("--format"), QStringLiteral("png"),
                 QStringLiteral("--jobs"), QLatin1String(jobs)});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QByteArray bytes = cuttest::ReadFile(archive);
        if (first.isEmpty()) first = bytes;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole archives.
        EXPECT_TRUE(bytes == first) << "with " << jobs << " jobs";
    }
}

TEST(CutArchive, RefusalsAndFailures) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 50).save(picture));
    const QString archive = dir.filePath(QStringLiteral("a.zip"));
    // Both cases ask for something a single archive cannot do, and are refused as wrong usage with
    // status 2. The name "a.TAR" shows that the suffix is recognised in capitals too.
    const struct {
        QStringList args;
        int status;
        QString err;
    } cases[] = {
        {{picture, QStringLiteral("--out"), archive, QStringLiteral("--resume")},
         2,
         QStringLiteral("parketon-cut: --resume cannot add to an archive (\"%1\"): cut into a "
                        "folder to resume\n")
             .arg(archive)},
        {{picture, QStringLiteral("--out"), dir.filePath(QStringLiteral("a.TAR")),
          QStringLiteral("--shard"), QStringLiteral("1/2")},
         2,
         QStringLiteral("parketon-cut: --shard cannot share one archive (\"%1\"): cut into a "
                        "folder\n")
             .arg(dir.filePath(QStringLiteral("a.TAR")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const ToolRun run = Cut(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.err.startsWith(c.err)) << run.err.toStdString();
    }
    // Checked once after both refusals: neither may have left an archive or a temporary file
    // beside the picture.
    EXPECT_EQ(Listing(dir.path()), QStringList{QStringLiteral("p.bmp")});

    // A folder where the archive should be: it cannot take the name, and nothing is left.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("a.zip")));
    const ToolRun taken = Cut({picture, QStringLiteral("--out"), archive});
    EXPECT_EQ(taken.status, 1);
    EXPECT_TRUE(taken.err.startsWith(
        QStringLiteral("parketon-cut: Cannot create file \"%1\"").arg(archive)))
        << taken.err.toStdString();
    // The folder must still be there under its name: a failed cut may not remove or replace what
    // it found.
    EXPECT_EQ(Listing(dir.path()), QStringList({QStringLiteral("a.zip"), QStringLiteral("p.bmp")}));
    EXPECT_TRUE(Listing(archive).isEmpty());
}

TEST(CutArchive, AFileSizeLimitLeavesNoArchive) {
    // The program ignores SIGXFSZ, so the write that passes the limit fails with EFBIG, named;
    // the archive is written as an unnamed file, which goes.
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(300, 200).save(picture));  // 180,054 bytes
    for (const char* name : {"a.zip", "a.tar"}) {
        // At the default 44 x 44 the picture gives 7 x 5 = 35 tiles of 54 + 44 * 132 = 5,862
        // bytes, 205,170 in all before the archive's own headers. So even 185,000, which lies
        // above the size of the picture file, is passed during the writing, and the three limits
        // strike at an early, a middle and a late tile.
        for (const rlim_t limit : {rlim_t{4096}, rlim_t{150000}, rlim_t{185000}}) {
            SCOPED_TRACE(std::string(name) + " under " + std::to_string(limit));
            const auto run = cuttest::RunWithFileSizeLimit(
                QStringLiteral(PARKETON_CUT_EXE),
                {picture, QStringLiteral("--out"), dir.filePath(QLatin1String(name)),
                 QStringLiteral("--jobs"), QStringLiteral("2")},
                limit);
            EXPECT_EQ(run.status, 1) << "-1: killed by a signal";
            EXPECT_EQ(run.err,
                      QStringLiteral("parketon-cut: Stream write error in \"%1\". File too "
                                     "large.\n")
                          .arg(dir.filePath(QLatin1String(name))));
            // The picture is all that may be left after each round, so a leftover of one limit
            // cannot be taken for one of the next.
            EXPECT_EQ(Listing(dir.path()), QStringList{QStringLiteral("p.bmp")});
        }
    }
}

// A signal while the tiles are written ends the cut at its next safe point, status 1, with a
// line that says what is left: the tiles of a folder so far, each whole; of an archive,
// nothing, as it gets its name only once complete (and its temporary file goes).
TEST(CutArchive, ASignalMidCutSaysWhatIsLeft) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(3000, 2000).save(picture));
    // These options stretch the cut so that the signal can arrive in the middle of it: strong
    // compression, and one job for the 69 x 46 = 3,174 tiles that the default size gives.
    const QStringList slow{QStringLiteral("--format"),      QStringLiteral("png"),
                           QStringLiteral("--compression"), QStringLiteral("9"),
                           QStringLiteral("--jobs"),        QStringLiteral("1")};
    const struct {
        const char* name;
        QStringList args;  // after the picture and `slow`
        int signal;
        QString message;
        bool leavesTiles;
    } cases[] = {
        {"folder",
         {QStringLiteral("--out"), dir.filePath(QStringLiteral("t"))},
         SIGTERM,
         QStringLiteral("interrupted; the tiles written so far are complete"),
         true},
        {"zip",
         {QStringLiteral("--out"), dir.filePath(QStringLiteral("t.zip"))},
         SIGINT,
         QStringLiteral("interrupted; the archive was not made"),
         false},
        {"pyramid tar",
         {QStringLiteral("--out"), dir.filePath(QStringLiteral("t.tar")),
          QStringLiteral("--layout"), QStringLiteral("dz"), QStringLiteral("--tile"),
          QStringLiteral("64")},
         SIGTERM,
         QStringLiteral("interrupted; the archive was not made"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        // Standard error is compared in full below, so it must not be mixed with standard output.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(PARKETON_CUT_EXE), QStringList{picture} + slow + c.args);
        ASSERT_TRUE(process.waitForStarted(10000));
        // Tiles are being written once the process has written some (an archive is an unnamed
        // file until complete, so there is no file to look at).
        const auto writing = [&] {
            // Linux counts in "wchar" the bytes a process has passed to write calls, whether or
            // not the file has a name. The test therefore needs /proc.
            QFile io(QStringLiteral("/proc/%1/io").arg(process.processId()));
            // The entry cannot be opened once the process is gone. That counts as not writing, and
            // the loop below decides when to stop waiting.
            if (!io.open(QIODevice::ReadOnly)) return false;
            for (const QByteArray& line : io.readAll().split('\n')) {
                // The prefix "wchar: " is 7 characters long, and the number follows it up to the
                // end of the line.
                if (line.startsWith("wchar: ")) return line.mid(7).toLongLong() > 100'000;
            }
            return false;
        };
        QElapsedTimer waiting;
        waiting.start();
        while (!writing() && waiting.elapsed() < 60'000 && process.state() == QProcess::Running) {
            QThread::msleep(5);
        }
        ASSERT_EQ(process.state(), QProcess::Running) << "ended before it was seen writing";
        // The signal is sent directly because QProcess::terminate can send SIGTERM but not the
        // SIGINT that one case needs.
        ASSERT_EQ(::kill(pid_t(process.processId()), c.signal), 0);
        const bool finished = process.waitForFinished(60'000);
        // The process is ended before the assertion, which returns from the test when it fails.
        if (!finished) process.kill();
        ASSERT_TRUE(finished);
        // A normal exit shows that the program handled the signal and chose its own status; dying
        // from the signal would count as a crash.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        // No progress bar (no terminal), so the message is all there is: no line before it.
        EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardError()),
                  QStringLiteral("parketon-cut: ") + c.message + u'\n');
        if (c.leavesTiles) {
            EXPECT_FALSE(cuttest::FolderFiles(dir.filePath(QStringLiteral("t"))).isEmpty());
            // The tiles are removed so that the check after this block can be the same for a
            // folder and for an archive.
            ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("t"))).removeRecursively());
        }
        EXPECT_EQ(Listing(dir.path()), QStringList{QStringLiteral("p.bmp")});
    }
}

}  // namespace

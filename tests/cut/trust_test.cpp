// What a failed, damaged or killed run leaves for the next one: no tiles of a picture whose
// cut failed, no damaged tile kept by --resume, no archive's temporary file outliving its run,
// and write failures that name the file and the cause.

#include "tests/support/cutfixtures.h"
#include "tests/support/toolrun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <csignal>

namespace {

QStringList Listing(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Every file under `folder`, by its path relative to it, with its bytes.
QMap<QString, QByteArray> TreeFiles(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), cuttest::ReadFile(path));
    }
    return files;
}

QByteArray Chunk(const char* type, const QByteArray& body) {
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += char((body.size() >> shift) & 0xff);
    const QByteArray typed = QByteArray(type, 4) + body;
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()));
    bytes += typed;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += char((crc >> shift) & 0xff);
    return bytes;
}

// An 8-bit RGB PNG of `image` whose rows are stored, not compressed, so that one changed
// pixel byte decodes as a wrong pixel and only the zlib checksum at the end of the data shows
// it. With `damaged`, the byte of the first pixel of row `damagedRow` is changed and every
// chunk's CRC is still right.
QByteArray StoredPng(const QImage& image, bool damaged, int damagedRow) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray rows;
    for (int y = 0; y < rgb.height(); ++y) {
        rows += '\0';  // filter "none"
        rows += QByteArray(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    }
    QByteArray data(qsizetype(compressBound(uLong(rows.size()))), '\0');
    uLongf size = uLongf(data.size());
    compress2(reinterpret_cast<Bytef*>(data.data()), &size,
              reinterpret_cast<const Bytef*>(rows.constData()), uLong(rows.size()), 0);
    data.truncate(qsizetype(size));
    if (damaged) {
        // The zlib header (2 bytes), the first stored block's header (5), then the rows.
        const qsizetype at = 2 + 5 + qsizetype(damagedRow) * (1 + 3 * rgb.width()) + 1;
        data[at] = char(data[at] ^ 0x5a);
    }
    QByteArray header;
    for (const int side : {rgb.width(), rgb.height()}) {
        for (int shift = 24; shift >= 0; shift -= 8) header += char((side >> shift) & 0xff);
    }
    header += QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + Chunk("IDAT", data) +
           Chunk("IEND", {});
}

// A picture whose data decode to wrong pixels before its checksum fails: the cut fails, and
// none of the tiles it wrote stays for --resume, which then ends with the intact picture's
// tiles. In a batch with --keep-going the other pictures keep theirs.
TEST(FailedCut, LeavesNoTileForResumeToKeep) {
    QTemporaryDir dir;
    const QImage image = cuttest::PhotoLike(300, 200);
    const QString picture = dir.filePath(QStringLiteral("p.png"));
    const QString other = dir.filePath(QStringLiteral("q.bmp"));
    ASSERT_TRUE(image.save(other));
    const QString intact = dir.filePath(QStringLiteral("intact"));
    cuttest::WriteFile(picture, StoredPng(image, false, 0));
    const QStringList common{QStringLiteral("--tile"), QStringLiteral("44"),
                             QStringLiteral("--jobs"), QStringLiteral("2")};
    ASSERT_EQ(cuttest::Cut(QStringList{picture, QStringLiteral("--out"), intact} + common).status,
              0);
    const QString out = dir.filePath(QStringLiteral("{stem}"));
    for (const bool keepGoing : {false, true}) {
        SCOPED_TRACE(keepGoing ? "batch, --keep-going" : "one picture");
        QDir(dir.filePath(QStringLiteral("p"))).removeRecursively();
        // The damage is in the second band: its tiles are written with a wrong pixel long before
        // the checksum at the end of the data fails.
        cuttest::WriteFile(picture, StoredPng(image, true, 60));
        QStringList args = QStringList{picture, QStringLiteral("--out"), out} + common;
        if (keepGoing) args << other << QStringLiteral("--keep-going");
        const auto failed = cuttest::Cut(args);
        EXPECT_EQ(failed.status, 1);
        EXPECT_TRUE(failed.err.contains(QStringLiteral("Cannot read picture")))
            << failed.err.toStdString();
        EXPECT_TRUE(cuttest::FolderFiles(dir.filePath(QStringLiteral("p"))).isEmpty());
        if (keepGoing) {
            EXPECT_EQ(cuttest::FolderFiles(dir.filePath(QStringLiteral("q"))).size(), 35);
        }

        cuttest::WriteFile(picture, StoredPng(image, false, 0));
        const auto resumed = cuttest::Cut(args + QStringList{QStringLiteral("--resume")});
        EXPECT_EQ(resumed.status, 0) << resumed.err.toStdString();
        EXPECT_EQ(cuttest::FolderFiles(dir.filePath(QStringLiteral("p"))),
                  cuttest::FolderFiles(intact));
    }
}

// The same for a pyramid: the tiles of a failed run go, and --resume then ends with the intact
// picture's pyramid.
TEST(FailedCut, LeavesNoPyramidTileForResumeToKeep) {
    QTemporaryDir dir;
    const QImage image = cuttest::PhotoLike(300, 200);
    const QString picture = dir.filePath(QStringLiteral("p.png"));
    cuttest::WriteFile(picture, StoredPng(image, false, 0));
    const QStringList args{picture,
                           QStringLiteral("--layout"),
                           QStringLiteral("dz"),
                           QStringLiteral("--format"),
                           QStringLiteral("png"),
                           QStringLiteral("--tile"),
                           QStringLiteral("64"),
                           QStringLiteral("--jobs"),
                           QStringLiteral("2"),
                           QStringLiteral("--out")};
    const QString intact = dir.filePath(QStringLiteral("intact"));
    ASSERT_EQ(cuttest::Cut(args + QStringList{intact + QStringLiteral("/p")}).status, 0);

    const QString out = dir.filePath(QStringLiteral("out"));
    cuttest::WriteFile(picture, StoredPng(image, true, 70));
    const auto failed = cuttest::Cut(args + QStringList{out + QStringLiteral("/p")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.err.contains(QStringLiteral("Cannot read picture")))
        << failed.err.toStdString();
    EXPECT_EQ(TreeFiles(out), (QMap<QString, QByteArray>()));

    cuttest::WriteFile(picture, StoredPng(image, false, 0));
    const auto resumed =
        cuttest::Cut(args + QStringList{out + QStringLiteral("/p"), QStringLiteral("--resume")});
    EXPECT_EQ(resumed.status, 0) << resumed.err.toStdString();
    EXPECT_EQ(TreeFiles(out), TreeFiles(intact));
}

// A share (or any cut that needs only the upper rows) of a PNG damaged in those rows reads on
// to the end of the data, where the damage shows: in the checksum when the chunk's CRC was made
// right again, in the CRC when it was not. It fails and leaves no tile; the intact picture's
// share succeeds.
TEST(FailedCut, AShareReadsOnToThePngsChecks) {
    QTemporaryDir dir;
    const QImage image = cuttest::PhotoLike(300, 200);
    const QString picture = dir.filePath(QStringLiteral("p.png"));
    QByteArray badCrc = StoredPng(image, false, 0);
    const qsizetype firstPixel = 8 + 25 + 8 + 2 + 5 + 1;  // IHDR, IDAT's header, zlib's, filter
    badCrc[firstPixel] = char(badCrc[firstPixel] ^ 0x5a);
    const struct {
        const char* name;
        QByteArray png;
        int status;
    } pictures[] = {
        {"intact", StoredPng(image, false, 0), 0},
        {"damaged, CRC made right", StoredPng(image, true, 10), 1},
        {"damaged, CRC left wrong", badCrc, 1},
    };
    const QStringList layouts[] = {
        {QStringLiteral("--tile"), QStringLiteral("44")},
        {QStringLiteral("--layout"), QStringLiteral("dz"), QStringLiteral("--tile"),
         QStringLiteral("64"), QStringLiteral("--format"), QStringLiteral("png")},
    };
    for (const auto& p : pictures) {
        for (const QStringList& layout : layouts) {
            SCOPED_TRACE(std::string(p.name) + ", " + layout.join(u' ').toStdString());
            cuttest::WriteFile(picture, p.png);
            const QString out = dir.filePath(QStringLiteral("out"));
            QDir(out).removeRecursively();
            const auto run =
                cuttest::Cut(QStringList{picture, QStringLiteral("--shard"), QStringLiteral("0/3"),
                                         QStringLiteral("--out"), out + QStringLiteral("/p")} +
                             layout);
            EXPECT_EQ(run.status, p.status) << run.err.toStdString();
            EXPECT_EQ(TreeFiles(out).isEmpty(), p.status != 0);
        }
    }
}

// A run killed while it read a damaged picture leaves tiles that --resume keeps; the resumed
// run then fails on the same damage, and takes back the tiles it kept with those it wrote, so
// that a resume with the intact picture ends with the intact picture's tiles. The killed run's
// tiles are stood in for by the first row of tiles of another picture of the same size.
TEST(FailedCut, TakesBackTheTilesResumeKept) {
    QTemporaryDir dir;
    const QImage image = cuttest::PhotoLike(300, 200);
    const QString picture = dir.filePath(QStringLiteral("p.png"));
    const QString stand_in = dir.filePath(QStringLiteral("s.png"));
    cuttest::WriteFile(stand_in, StoredPng(image.mirrored(true, false), false, 0));
    const struct {
        const char* name;
        QStringList args;        // after the picture and --out
        const char* target;      // the --out under the output folder
        QRegularExpression row;  // the killed run's tiles: the first row of the deepest level
    } cases[] = {
        {"flat",
         {QStringLiteral("--tile"), QStringLiteral("44")},
         "",
         QRegularExpression(QStringLiteral("-0\\.bmp$"))},
        {"dz pyramid",
         {QStringLiteral("--layout"), QStringLiteral("dz"), QStringLiteral("--format"),
          QStringLiteral("png"), QStringLiteral("--tile"), QStringLiteral("64")},
         "/p",
         QRegularExpression(QStringLiteral("^p_files/9/\\d+_0\\.png$"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString intact = dir.filePath(QStringLiteral("intact"));
        const QString out = dir.filePath(QStringLiteral("out"));
        QDir(intact).removeRecursively();
        QDir(out).removeRecursively();
        const QString target = QString::fromLatin1(c.target);
        cuttest::WriteFile(picture, StoredPng(image, false, 0));
        ASSERT_EQ(
            cuttest::Cut(QStringList{picture, QStringLiteral("--out"), intact + target} + c.args)
                .status,
            0);
        ASSERT_EQ(
            cuttest::Cut(QStringList{stand_in, QStringLiteral("--out"), out + target} + c.args)
                .status,
            0);
        int left = 0;
        for (const QString& file : TreeFiles(out).keys()) {
            if (c.row.match(file).hasMatch()) {
                ++left;
            } else {
                ASSERT_TRUE(QFile::remove(out + u'/' + file));
            }
        }
        ASSERT_GT(left, 1);

        const QStringList resume = QStringList{picture, QStringLiteral("--out"), out + target,
                                               QStringLiteral("--resume")} +
                                   c.args;
        cuttest::WriteFile(picture, StoredPng(image, true, 60));
        const auto failed = cuttest::Cut(resume);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(TreeFiles(out).keys(), QStringList());

        cuttest::WriteFile(picture, StoredPng(image, false, 0));
        const auto resumed = cuttest::Cut(resume);
        EXPECT_EQ(resumed.status, 0) << resumed.err.toStdString();
        EXPECT_EQ(TreeFiles(out), TreeFiles(intact));
    }
}

// --resume keeps a tile only when it is whole by its format's structure: one cut off after a
// header that still gives the right size is written again, in flat cuts and pyramids alike.
TEST(Resume, RewritesATileCutOffAfterItsHeader) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(200, 150).save(picture));
    const struct {
        const char* name;
        QStringList args;  // after the picture and --out
        const char* tile;  // relative to the output
    } cases[] = {
        {"png", {QStringLiteral("--name"), QStringLiteral("{col}-{row}.png")}, "1-1.png"},
        {"jpg", {QStringLiteral("--name"), QStringLiteral("{col}-{row}.jpg")}, "1-1.jpg"},
        {"webp", {QStringLiteral("--name"), QStringLiteral("{col}-{row}.webp")}, "1-1.webp"},
        {"bmp", {}, "1-1.bmp"},
        {"dz pyramid",
         {QStringLiteral("--layout"), QStringLiteral("dz"), QStringLiteral("--tile"),
          QStringLiteral("64")},
         "t_files/8/1_1.jpeg"},
        {"google pyramid, png",
         {QStringLiteral("--layout"), QStringLiteral("google"), QStringLiteral("--tile"),
          QStringLiteral("64"), QStringLiteral("--format"), QStringLiteral("png")},
         "t/2/1/1.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir.filePath(QStringLiteral("t"));
        const QStringList args = QStringList{picture, QStringLiteral("--out"), out} + c.args;
        ASSERT_EQ(cuttest::Cut(args).status, 0);
        const bool pyramid = c.args.contains(QStringLiteral("--layout"));
        const QString root = pyramid ? dir.path() : out;
        const QMap<QString, QByteArray> whole = TreeFiles(root);
        const QString tile = root + u'/' + QLatin1String(c.tile);
        const QByteArray bytes = cuttest::ReadFile(tile);
        ASSERT_FALSE(bytes.isEmpty());
        cuttest::WriteFile(tile, bytes.left(bytes.size() * 3 / 5));

        const auto resumed = cuttest::Cut(args + QStringList{QStringLiteral("--resume")});
        EXPECT_EQ(resumed.status, 0) << resumed.err.toStdString();
        EXPECT_EQ(cuttest::ReadFile(tile), bytes);
        EXPECT_EQ(TreeFiles(root), whole);
        for (const QString& entry : Listing(dir.path())) {
            if (entry != u"p.bmp") {
                const QString path = dir.filePath(entry);
                QFileInfo(path).isDir() ? void(QDir(path).removeRecursively())
                                        : void(QFile::remove(path));
            }
        }
    }
}

// A file-size limit (EFBIG, SIGXFSZ ignored by the program) and a full disk (ENOSPC, a small
// tmpfs) name the file that could not be written and the cause, for every kind of output, and
// leave no partial file behind.
TEST(WriteFailure, NamesTheFileAndTheCause) {
    QTemporaryDir dir;
    const QString base = QDir(dir.path()).canonicalPath();
    const QString picture = base + QStringLiteral("/p.bmp");
    ASSERT_TRUE(cuttest::PhotoLike(300, 200).save(picture));
    const QString small = base + QStringLiteral("/small");
    ASSERT_TRUE(QDir().mkpath(small));
    const bool mounted =
        ::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=64k") == 0;
    const QStringList jobs1{QStringLiteral("--jobs"), QStringLiteral("1")};
    const struct {
        const char* name;
        bool fullDisk;  // on the small tmpfs instead of under a file-size limit
        QString out;
        QStringList more;
        QString file;  // the file the message names, up to its end or its "*"
        QString reason;
        bool tilesStay;  // the tiles are whole and stay (the manifest failed after them)
    } cases[] = {
        {"tile",
         false,
         base + QStringLiteral("/t"),
         {},
         base + QStringLiteral("/t/0-0.bmp"),
         QStringLiteral("File too large"),
         false},
        {"zip",
         false,
         base + QStringLiteral("/t.zip"),
         {},
         base + QStringLiteral("/t.zip"),
         QStringLiteral("File too large"),
         false},
        {"tar",
         false,
         base + QStringLiteral("/t.tar"),
         {},
         base + QStringLiteral("/t.tar"),
         QStringLiteral("File too large"),
         false},
        {"manifest",
         false,
         base + QStringLiteral("/t"),
         {QStringLiteral("--tile"), QStringLiteral("6"), QStringLiteral("--manifest"),
          base + QStringLiteral("/m.json")},
         base + QStringLiteral("/m.json"),
         QStringLiteral("File too large"),
         true},
        {"pyramid tile",
         false,
         base + QStringLiteral("/pyr"),
         {QStringLiteral("--layout"), QStringLiteral("dz"), QStringLiteral("--format"),
          QStringLiteral("png")},
         base + QStringLiteral("/pyr_files/*"),
         QStringLiteral("File too large"),
         false},
        {"tile, full disk",
         true,
         small + QStringLiteral("/t"),
         {},
         small + QStringLiteral("/t/*"),
         QStringLiteral("No space left on device"),
         false},
        {"zip, full disk",
         true,
         small + QStringLiteral("/t.zip"),
         {},
         small + QStringLiteral("/t.zip"),
         QStringLiteral("No space left on device"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The full-disk rows come last.
        if (c.fullDisk && !mounted) GTEST_SKIP() << "mounting a small tmpfs is not permitted";
        const QStringList args =
            QStringList{picture, QStringLiteral("--out"), c.out} + c.more + jobs1;
        const auto run = c.fullDisk ? cuttest::Cut(args)
                                    : cuttest::RunWithFileSizeLimit(
                                          QStringLiteral(PARKETON_CUT_EXE), args, 4096);
        EXPECT_EQ(run.status, 1) << "-1: killed by a signal";
        const QString start = QStringLiteral("parketon-cut: Stream write error in \"");
        const QString end = QStringLiteral("\". ") + c.reason + QStringLiteral(".\n");
        if (c.file.endsWith(u'*')) {
            EXPECT_TRUE(run.err.startsWith(start + c.file.chopped(1)) && run.err.endsWith(end) &&
                        run.err.count(u'\n') == 1)
                << run.err.toStdString();
        } else {
            EXPECT_EQ(run.err, start + c.file + end);
        }
        // Nothing partial, no temporary file, and no tile of the failed cut.
        const QString root = c.fullDisk ? small : base;
        QStringList files;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path != picture && !(c.tilesStay && path.startsWith(c.out + u'/'))) files << path;
        }
        EXPECT_EQ(files, QStringList());
        for (const QString& entry : Listing(c.fullDisk ? small : base)) {
            const QString path = (c.fullDisk ? small : base) + u'/' + entry;
            if (path != picture && path != small) {
                QFileInfo(path).isDir() ? void(QDir(path).removeRecursively())
                                        : void(QFile::remove(path));
            }
        }
    }
    if (mounted) ::umount2(QFile::encodeName(small).constData(), MNT_DETACH);
}

// A zip or tar cut killed outright leaves no temporary file beside its archive: the archive is
// an unnamed file until it is complete. A run also takes away the temporary files of its
// archive that a killed run on this machine left under a name (where the file system has no
// unnamed files), but not those of a live process or another machine.
TEST(KilledArchive, LeavesNoTemporaryFile) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(3000, 2000).save(picture));
    const QStringList slow{QStringLiteral("--format"),      QStringLiteral("png"),
                           QStringLiteral("--compression"), QStringLiteral("9"),
                           QStringLiteral("--jobs"),        QStringLiteral("1")};
    for (const QStringList& out :
         {QStringList{QStringLiteral("--out"), dir.filePath(QStringLiteral("t.zip"))},
          QStringList{QStringLiteral("--out"), dir.filePath(QStringLiteral("t.tar"))},
          QStringList{QStringLiteral("--out"), dir.filePath(QStringLiteral("t.zip")),
                      QStringLiteral("--layout"), QStringLiteral("dz")}}) {
        SCOPED_TRACE(out.join(u' ').toStdString());
        QProcess process;
        process.start(QStringLiteral(PARKETON_CUT_EXE), QStringList{picture} + slow + out);
        ASSERT_TRUE(process.waitForStarted(10000));
        // Killed once it has written some hundred kilobytes (the bytes its writes passed on).
        const auto written = [&] {
            QFile io(QStringLiteral("/proc/%1/io").arg(process.processId()));
            if (!io.open(QIODevice::ReadOnly)) return qint64{0};
            for (const QByteArray& line : io.readAll().split('\n')) {
                if (line.startsWith("wchar: ")) return line.mid(7).toLongLong();
            }
            return qint64{0};
        };
        QElapsedTimer waiting;
        waiting.start();
        while (written() < 300'000 && waiting.elapsed() < 60'000 &&
               process.state() == QProcess::Running) {
            QThread::msleep(5);
        }
        ASSERT_EQ(process.state(), QProcess::Running) << "ended before it was killed";
        ASSERT_EQ(::kill(pid_t(process.processId()), SIGKILL), 0);
        process.waitForFinished(30000);
        EXPECT_EQ(Listing(dir.path()), QStringList{QStringLiteral("p.bmp")});
    }

    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const QString prefix = QStringLiteral(".t.zip.");
    const QString stale = prefix + QString::fromLocal8Bit(host) + QStringLiteral("-%1-0").arg(gone);
    const QString live =
        prefix + QString::fromLocal8Bit(host) + QStringLiteral("-%1-0").arg(::getpid());
    const QString elsewhere = prefix + QStringLiteral("another-host-%1-0").arg(gone);
    for (const QString& name : {stale, live, elsewhere})
        cuttest::WriteFile(dir.filePath(name), "partial");
    const QString small = dir.filePath(QStringLiteral("s.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(50, 50).save(small));
    ASSERT_EQ(cuttest::Cut({small, QStringLiteral("--out"), dir.filePath(QStringLiteral("t.zip"))})
                  .status,
              0);
    QStringList expected{QStringLiteral("p.bmp"), QStringLiteral("s.bmp"), QStringLiteral("t.zip"),
                         live, elsewhere};
    expected.sort();
    QStringList listing = Listing(dir.path());
    listing.sort();
    EXPECT_EQ(listing, expected);
}

}  // namespace

// parketon-cut as a whole: the command in-process for the files and messages, and the real
// executable for the exit status and what reaches the terminal.

#include "cut/cutapp.h"
#include "engine/job/windowexport.h"
#include "engine/manifest/manifest.h"
#include "picture/picture.h"
#include "tests/support/cutfixtures.h"
#include "tests/support/toolrun.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <QElapsedTimer>
#include <QThread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>
#include <csignal>
#include <cstdint>

namespace {

using cuttest::Cut;
using cuttest::ToolRun;

// What the window writes for a picture: its own export core, 44 x 44 tiles.
void WindowExport(const QString& picture, const QString& folder) {
    // Reads the whole picture into memory. `loaded` stays in scope until `ExportTiles` has
    // returned, so the bitmap the job refers to is there for the entire export.
    const parketon::picture::Picture loaded = parketon::picture::LoadPicture(picture);
    parketon::engine::TileExportJob job;
    job.folder = folder;
    job.size = {44, 44};
    // The grid comes from the picture's size and the same 44 x 44 as `job.size`; the two must
    // agree. For 100 x 50 it is 3 columns by 2 rows, the last ones reaching past the picture.
    job.grid = parketon::engine::ComputeTileGrid(loaded.width(), loaded.height(), 44, 44);
    job.bitmap = loaded.bitmap();
    parketon::engine::ExportTiles(job, {});
}

// Each layout is cut twice from one BMP file, by `WindowExport` into "window" and by the command
// into its default folder, and the two folders are compared. The layouts are chosen so that both
// ways of reading a BMP, whole and streamed, have to give the window's bytes.
TEST(CutCommand, DefaultOutputIsTheWindowsExportByteForByte) {
    cuttest::BmpLayout rle;
    rle.width = 100;
    rle.height = 50;
    rle.bitsPerPixel = 8;
    rle.rle8 = true;  // decoded whole
    // The copies are chained: `rgb32` and `topDown` start from `indexed`, after `rle8` is cleared,
    // so they are streamed too. Only what differs is set on each.
    cuttest::BmpLayout indexed = rle;
    indexed.rle8 = false;  // streamed
    cuttest::BmpLayout rgb32 = indexed;
    rgb32.bitsPerPixel = 32;
    cuttest::BmpLayout topDown = indexed;
    topDown.bitsPerPixel = 24;
    topDown.topDown = true;
    // An odd size for the edges: 131 = 2 * 44 + 43 and 89 = 2 * 44 + 1, so the last column lacks
    // one pixel and the last row holds one line. At 24 bits a row is 393 bytes, which BMP pads to
    // 396.
    topDown.width = 131;
    topDown.height = 89;
    const struct {
        const char* name;
        cuttest::BmpLayout layout;
    } cases[] = {
        {"rle8", rle}, {"indexed8", indexed}, {"rgb32", rgb32}, {"rgb24_top_down", topDown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each layout, so that no tile of an earlier layout can stand in for one
        // that was not written.
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("pic.bmp"));
        cuttest::WriteFile(picture, cuttest::MakeBmp(c.layout, 3));
        const QString window = dir.filePath(QStringLiteral("window"));
        ASSERT_TRUE(QDir().mkdir(window));
        WindowExport(picture, window);

        // Without `--out` the tiles go to a folder beside the picture, named after it without its
        // extension: pic.bmp gives "pic". Two jobs are asked for because the order in which tiles
        // are finished must not show in the result.
        const ToolRun run = Cut({picture, QStringLiteral("--jobs"), QStringLiteral("2")});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.isEmpty());  // not a terminal: no progress
        const auto expected = cuttest::FolderFiles(window);
        // Two empty folders would compare equal, so the count is checked against the rounded-up
        // division first: 100 x 50 gives 3 * 2 = 6 tiles, 131 x 89 gives 3 * 3 = 9.
        EXPECT_EQ(expected.size(), ((c.layout.width + 43) / 44) * ((c.layout.height + 43) / 44));
        // The comparison covers file names as well as contents, so a tile too many, a tile missing
        // or a different name fails as a wrong byte does.
        EXPECT_EQ(cuttest::FolderFiles(dir.filePath(QStringLiteral("pic"))), expected);
    }
}

// One image saved as PNG and as BMP has to give the same tiles. Both formats are lossless, so a
// difference could come only from how the command reads or cuts them.
TEST(CutCommand, OtherInputsAreDecodedWholeAndCutAlike) {
    QTemporaryDir dir;
    const QImage picture = cuttest::PhotoLike(90, 45);
    const QString png = dir.filePath(QStringLiteral("p.png"));
    const QString bmp = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(picture.save(png));
    ASSERT_TRUE(picture.save(bmp));
    // Both pictures have the stem "p" and no `--out`, so the two runs share one default folder.
    // The order matters: what remains there is the work of the later, BMP run.
    ASSERT_EQ(Cut({png, QStringLiteral("--tile"), QStringLiteral("20x16")}).status, 0);
    ASSERT_EQ(Cut({bmp, QStringLiteral("--tile"), QStringLiteral("20x16")}).status, 0);
    const auto fromPng = cuttest::FolderFiles(dir.filePath(QStringLiteral("p")));
    // 90 / 20 rounds up to 5 columns and 45 / 16 to 3 rows.
    EXPECT_EQ(fromPng.size(), 5 * 3);
    // Both went to the same folder: the BMP run replaced every file with identical bytes.
    QTemporaryDir other;
    // The PNG is cut again into a folder of its own, which already exists and is empty. This gives
    // tiles that the BMP run has not replaced, and the comparison below is PNG against BMP.
    ASSERT_EQ(Cut({png, QStringLiteral("--tile"), QStringLiteral("20x16"), QStringLiteral("--out"),
                   other.path()})
                  .status,
              0);
    EXPECT_EQ(cuttest::FolderFiles(other.path()), fromPng);
}

// With `--grid` the counts are given and the tile size follows by rounding up: 100 / 3 gives 34
// columns of pixels and 50 / 2 gives 25 rows.
TEST(CutCommand, GridOptionChoosesTheTileSize) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 50).save(picture));
    const ToolRun run = Cut({picture, QStringLiteral("--grid"), QStringLiteral("3x2"),
                             QStringLiteral("--out"), dir.filePath(QStringLiteral("g")),
                             QStringLiteral("--name"), QStringLiteral("{x}_{y}.bmp")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const auto files = cuttest::FolderFiles(dir.filePath(QStringLiteral("g")));
    // `{x}` and `{y}` are the tile's pixel offsets, not its column and row: columns start at 0, 34
    // and 68, rows at 0 and 25. The expected names are in sorted order, as `keys()` returns them.
    EXPECT_EQ(files.keys(),
              QStringLiteral("0_0.bmp 0_25.bmp 34_0.bmp 34_25.bmp 68_0.bmp 68_25.bmp").split(u' '));
    // The last column has only 100 - 68 = 32 pixels of picture left, yet the tile keeps the full
    // width of 34: edge tiles are padded by default.
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("g/68_25.bmp"))).size(), QSize(34, 25));
}

TEST(CutCommand, DryRunPrintsThePlanAndWritesNothing) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 50).save(picture));
    const QString out = dir.filePath(QStringLiteral("o"));
    // With `--edge keep` the edge tiles are not padded, so the last one is what remains after two
    // columns and one row of 44: 100 - 88 = 12 by 50 - 44 = 6.
    const ToolRun dry = Cut({picture, QStringLiteral("--edge"), QStringLiteral("keep"),
                             QStringLiteral("--out"), out, QStringLiteral("--dry-run")});
    ASSERT_EQ(dry.status, 0) << dry.err.toStdString();
    // This has to be checked before the real run below, which makes the same folder.
    EXPECT_FALSE(QFileInfo::exists(out));
    // Each expected text ends with the line break, so that "parts: 6" cannot be satisfied by a
    // longer number such as 60.
    for (const char* line : {"columns: 3\n", "rows: 2\n", "parts: 6\n", "last tile: 12 x 6\n"}) {
        EXPECT_TRUE(dry.out.contains(QString::fromUtf8(line))) << dry.out.toStdString();
    }
    // The bytes announced are the bytes a real run writes.
    ASSERT_EQ(Cut({picture, QStringLiteral("--edge"), QStringLiteral("keep"),
                   QStringLiteral("--out"), out})
                  .status,
              0);
    // The sum is taken over the files on disk, which ties the announced figure to the edge tiles'
    // smaller sizes as well as to the full ones.
    qint64 total = 0;
    for (const QByteArray& bytes : cuttest::FolderFiles(out)) total += bytes.size();
    EXPECT_TRUE(dry.out.contains(QStringLiteral("bytes: %1\n").arg(total)))
        << dry.out.toStdString();
}

// The table fixes the two failing exit statuses: 1 when a file or folder stands in the way, 2 when
// the arguments themselves cannot be carried out. Each row also pins down the text of the message,
// and nothing may go to standard output.
TEST(CutCommand, FailuresAndBadUsage) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 50).save(picture));
    const QString garbage = dir.filePath(QStringLiteral("garbage.bmp"));
    // The same 200 bytes are written under two extensions. They are neither a BMP nor a PNG, and
    // the two rows below expect different messages, so the extension matters to how a bad picture
    // is reported.
    cuttest::WriteFile(garbage, QByteArray(200, 'z'));
    const QString brokenPng = dir.filePath(QStringLiteral("broken.png"));
    cuttest::WriteFile(brokenPng, QByteArray(200, 'z'));
    const QString icon = dir.filePath(QStringLiteral("i.ico"));
    ASSERT_TRUE(QImageWriter(icon, "ico").write(cuttest::PhotoLike(16, 16)));
    const QString aFile = dir.filePath(QStringLiteral("plain.txt"));
    cuttest::WriteFile(aFile, QByteArray("x"));
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    // A folder is put where the tile of column 0, row 1 has to go. The 100 x 50 picture has two
    // rows of 44, so that name is really used, and creating the file must fail with the system's
    // reason.
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/0-1.bmp")));
    const QString missing = dir.filePath(QStringLiteral("missing.bmp"));

    // Two rows are about names that collide. "tile.bmp" is the same for all three columns. With 1
    // x 1 tiles there are 100 columns and 50 rows, and `{col}{row}` gives "111" both for column 1,
    // row 11 and for column 11, row 1.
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
        // `contains` rather than equality, because several rows give only the telling part of the
        // message.
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    // A picture that cannot be read fails before any folder is made.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("garbage"))));
    // "i" is the default folder for i.ico, as "garbage" is for garbage.bmp.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("i"))));
}

// A file where the output's folder should be is found while planning, before any pixel is
// read: the picture here is cut off after its header, so a later check would report that
// instead, and the first picture of the batch would have been cut.
TEST(CutCommand, AFileWhereTheOutputsFolderShouldBeFailsBeforeAnyPixelIsRead) {
    QTemporaryDir dir;
    // The expected messages hold full paths. The canonical form keeps them equal even where the
    // temporary folder is reached through a symbolic link.
    const QString base = QDir(dir.path()).canonicalPath();
    const QString whole = base + QStringLiteral("/a.png");
    ASSERT_TRUE(cuttest::PhotoLike(120, 90).save(whole));
    const QByteArray bytes = cuttest::ReadFile(whole);
    const QString damaged = base + QStringLiteral("/b.png");
    // A third of the file is enough for the PNG header at its start, so the picture's size is
    // known and a plan can be made, while the pixel data ends early.
    cuttest::WriteFile(damaged, bytes.left(bytes.size() / 3));
    const QString aFile = base + QStringLiteral("/plain");
    cuttest::WriteFile(aFile, QByteArray("x"));
    // Plain files take the names that output folders need: "b" is what `{stem}` gives for b.png,
    // and "pyr_files" is where the dz layout puts its levels for an output called "pyr".
    cuttest::WriteFile(base + QStringLiteral("/b"), QByteArray("x"));
    cuttest::WriteFile(base + QStringLiteral("/pyr_files"), QByteArray("x"));
    const struct {
        const char* name;
        QStringList args;
        QString folder;  // named by the message
    } cases[] = {
        {"folder of a batch's second picture",
         {whole, damaged, QStringLiteral("--out"), base + QStringLiteral("/{stem}")},
         base + QStringLiteral("/b")},
        {"archive in a file",
         {damaged, QStringLiteral("--out"), aFile + QStringLiteral("/t.zip")},
         aFile},
        {"pyramid's tile folder",
         {damaged, QStringLiteral("--layout"), QStringLiteral("dz"), QStringLiteral("--out"),
          base + QStringLiteral("/pyr")},
         base + QStringLiteral("/pyr_files/0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Cut(c.args);
        EXPECT_EQ(run.status, 1);
        // The whole of standard error is compared, so a further line about the damaged picture
        // would fail the test too.
        EXPECT_EQ(run.err,
                  QStringLiteral("parketon-cut: Cannot create folder \"%1\". Not a directory.\n")
                      .arg(c.folder));
        // In the first case a.png is intact and comes first in the batch; had it been cut, its
        // folder "a" would exist. The whole batch is therefore planned before its first picture is
        // cut.
        EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/a")));
    }
}

// Refusals that the plan can make before anything is read past the header or written, each
// with its reason, in a dry run as well as in a cut.
TEST(CutCommand, PlanningRefusesWhatCannotBeDelivered) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(9, 10).save(picture));
    const QString wide = dir.filePath(QStringLiteral("w.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 50).save(wide));
    // A grid is accepted only if the rounded-up tile size yields exactly the counts asked for. On
    // 9 x 10, "3x5" gives 3 x 2 tiles and so 3 columns and 5 rows. "2147483647x1" gives tiles one
    // pixel wide, hence 9 columns; adding 9 to such a count before dividing would no longer fit in
    // 32 bits.
    const struct {
        QStringList args;
        int status;
        const char* message;  // nullptr: accepted
    } cases[] = {
        // Tiles of ceil(9 / 4) = 3 columns cover the 9 columns in 3: fewer than asked.
        {{picture, QStringLiteral("--grid"), QStringLiteral("4x4")}, 2, "3 x 4"},
        {{picture, QStringLiteral("--grid"), QStringLiteral("2147483647x1")}, 2, "9 x 1"},
        {{picture, QStringLiteral("--grid"), QStringLiteral("3x5")}, 0, nullptr},
        {{wide, QStringLiteral("--grid"), QStringLiteral("3x2")}, 0, nullptr},
        // A tile too large for its format.
        {{wide, QStringLiteral("--tile"), QStringLiteral("2147483647")}, 2, "4 GB"},
        {{wide, QStringLiteral("--tile"), QStringLiteral("40000x40000")}, 2, "4 GB"},
        {{wide, QStringLiteral("--tile"), QStringLiteral("65501x8"), QStringLiteral("--format"),
          QStringLiteral("jpg")},
         2,
         "65500"},
        {{wide, QStringLiteral("--tile"), QStringLiteral("16384x8"), QStringLiteral("--format"),
          QStringLiteral("webp")},
         2,
         "16383"},
        {{wide, QStringLiteral("--tile"), QStringLiteral("16383x8"), QStringLiteral("--format"),
          QStringLiteral("webp")},
         0,
         nullptr},
    };
    // For the format limits, the tile size counts and not the picture's: the picture is only 100 x
    // 50, but padded tiles have the full size. 40000 x 40000 at 3 bytes a pixel is 4,800,000,000
    // bytes, more than a BMP's 32-bit size field can hold. The JPEG and WebP rows go one past
    // 65500 and 16383, and the last row sits exactly on the WebP limit.
    for (const auto& c : cases) {
        for (const bool dry : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.args.join(u' ').toStdString() << " dry " << dry);
            const QString out = dir.filePath(QStringLiteral("o"));
            QStringList args = c.args;
            args << QStringLiteral("--out") << out;
            if (dry) args << QStringLiteral("--dry-run");
            const ToolRun run = Cut(args);
            EXPECT_EQ(run.status, c.status) << run.err.toStdString();
            if (c.message != nullptr) {
                EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
                // Holds for the real cut as for the dry run: the refusal comes before the output
                // folder is made.
                EXPECT_FALSE(QFileInfo::exists(out));
            }
            // An accepted cut leaves tiles behind. They are removed so that the next row's check
            // for a missing folder starts from nothing.
            QDir(out).removeRecursively();
        }
    }
}

// Pictures that hold nothing to cut, or less than their header promises, fail with one line
// naming the file: an empty file and a JPEG cut off before its end.
TEST(CutCommand, EmptyAndTruncatedPicturesFail) {
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.bmp"));
    cuttest::WriteFile(empty, {});
    const QString jpeg = dir.filePath(QStringLiteral("whole.jpg"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 60).save(jpeg, "JPG", 90));
    const QString truncated = dir.filePath(QStringLiteral("cut-off.jpg"));
    // Only the end is taken off, so the JPEG's header still promises 100 x 60 pixels. `chopped`
    // needs a file of at least 600 bytes.
    cuttest::WriteFile(truncated, cuttest::ReadFile(jpeg).chopped(600));
    const QString noName = dir.filePath(QStringLiteral("status"));  // no extension
    cuttest::WriteFile(noName, "Name:\tparketon\n");
    const struct {
        QString picture;
        const char* message;
    } cases[] = {
        {empty, "empty"},
        {truncated, "truncated"},
        {noName, "no extension"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture.toStdString());
        // The output folder is shared by the three cases, since none of them may put a file into
        // it.
        const QString out = dir.filePath(QStringLiteral("o"));
        const ToolRun run = Cut({c.picture, QStringLiteral("--out"), out});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.contains(c.picture)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
        // Exactly one line break means one line of message, with nothing added by an image
        // library.
        EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
        // The folder itself may have been made before the picture turned out to be incomplete;
        // what must not be there is anything inside it.
        EXPECT_FALSE(QFileInfo::exists(out) && !QDir(out).isEmpty());
    }
    // The counterpart: the same JPEG with its last 600 bytes in place is cut without complaint, so
    // the failure above is due to the missing end.
    EXPECT_EQ(Cut({jpeg, QStringLiteral("--out"), dir.filePath(QStringLiteral("o2"))}).status, 0);
}

// The manifest's folder is made as the tiles' is; a manifest that cannot be written is known
// before a tile is.
TEST(CutCommand, ManifestFolderIsMadeAndItsProblemsComeFirst) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 50).save(picture));
    // Two levels of this path do not exist yet, so the command has to make the parents as well.
    const QString manifest = dir.filePath(QStringLiteral("new/deeper/m.json"));
    const ToolRun made = Cut({picture, QStringLiteral("--out"), dir.filePath(QStringLiteral("t")),
                              QStringLiteral("--manifest"), manifest});
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    // Reading the manifest back shows that it is complete and not merely present: 3 columns by 2
    // rows are 6 parts.
    EXPECT_EQ(parketon::engine::ReadManifest(manifest).plan.parts(), 6);

    cuttest::WriteFile(dir.filePath(QStringLiteral("file")), "x");
    // The two obstacles differ: a plain file where the manifest's folder should be, and a folder
    // where the manifest itself should be. Each has its own reason in the message.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("isdir.json"))));
    for (const bool dry : {false, true}) {
        SCOPED_TRACE(dry);
        const QString out = dir.filePath(QStringLiteral("u"));
        // The manifest's path is element 4 of this list, and the second run below replaces it
        // there. Anything added before it would shift that index; `--dry-run` is appended after it
        // and stays in force for both runs.
        QStringList args = {picture, QStringLiteral("--out"), out, QStringLiteral("--manifest"),
                            dir.filePath(QStringLiteral("file/m.json"))};
        if (dry) args << QStringLiteral("--dry-run");
        const ToolRun run = Cut(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.contains(QLatin1String("Not a directory"))) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));  // no tile written first

        args[4] = dir.filePath(QStringLiteral("isdir.json"));
        const ToolRun onDir = Cut(args);
        EXPECT_EQ(onDir.status, 1);
        EXPECT_TRUE(onDir.err.contains(QLatin1String("Is a directory"))) << onDir.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

TEST(CutCommand, BackgroundOptionReachesThePadding) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 50).save(picture));
    const struct {
        const char* background;
        QRgb padding;
    } cases[] = {{"white", qRgb(255, 255, 255)},
                 {"#123456", qRgb(0x12, 0x34, 0x56)},
                 // Eight digits are #RRGGBBAA, as in CSS.
                 {"#123456ff", qRgb(0x12, 0x34, 0x56)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.background);
        // The background doubles as the folder's name, without the "#". The three names differ, so
        // each case reads only its own tiles.
        const QString out = dir.filePath(QString::fromLatin1(c.background).remove(u'#'));
        const ToolRun run = Cut({picture, QStringLiteral("--background"),
                                 QString::fromLatin1(c.background), QStringLiteral("--out"), out});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        // Tile 2-1 holds the picture's x 88-99, y 44-49; the rest is padding.
        const QImage tile(QDir(out).filePath(QStringLiteral("2-1.bmp")));
        // The picture fills 12 x 6 pixels of this tile. (30, 2) lies to the right of it, (30 >
        // 11), and (2, 30) below it, so both sides of the padding are checked; (2, 2) is inside
        // the picture and shows that the fill does not cover it.
        ASSERT_EQ(tile.size(), QSize(44, 44));
        EXPECT_EQ(tile.pixel(30, 2), c.padding);
        EXPECT_EQ(tile.pixel(2, 30), c.padding);
        EXPECT_NE(tile.pixel(2, 2), c.padding);
    }
}

// Flat JPEG tiles are vips jpegsave's at the same quality and subsampling mode: the same
// sampling factors (4:4:4 from quality 90 unless --subsample says otherwise), the same pixels.
TEST(CutCommand, JpegTilesAsVipsJpegsaveMakesThem) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.png"));
    // Saved as PNG so that both encoders start from the same exact pixels. The size equals the
    // tile size below, which gives a single tile, 0-0, with no padding to tell it from the whole
    // picture.
    ASSERT_TRUE(cuttest::PhotoLike(64, 48).save(picture));
    // The factors are listed for the three components in turn. "2x2,1x1,1x1" is 4:2:0, with colour
    // at half resolution both ways; "1x1" throughout is 4:4:4. The last two rows turn the default
    // for their quality round.
    const struct {
        const char* quality;
        const char* mode;  // null: the default, auto
        const char* sampling;
    } cases[] = {{"75", nullptr, "2x2,1x1,1x1"},
                 {"90", nullptr, "1x1,1x1,1x1"},
                 {"90", "on", "2x2,1x1,1x1"},
                 {"75", "off", "1x1,1x1,1x1"}};
    for (const auto& c : cases) {
        const QString quality = QString::fromLatin1(c.quality);
        // vips is always told its mode, while the command gets `--subsample` only when the row has
        // one. The rows without a mode thus test the command's own default against vips's auto.
        const QString mode = c.mode ? QString::fromLatin1(c.mode) : QStringLiteral("auto");
        SCOPED_TRACE((quality + u' ' + mode).toStdString());
        const QString out = dir.filePath(quality + mode);
        QStringList args{picture,
                         QStringLiteral("--tile"),
                         QStringLiteral("64x48"),
                         QStringLiteral("--format"),
                         QStringLiteral("jpg"),
                         QStringLiteral("--quality"),
                         quality,
                         QStringLiteral("--out"),
                         out};
        if (c.mode) args << QStringLiteral("--subsample") << mode;
        const ToolRun run = Cut(args);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        // Goes into the folder that the command has just made, so the cut has to run first.
        const QString theirs = out + QStringLiteral("/vips.jpg");
        QProcess vips;
        vips.start(QStringLiteral("vips"),
                   {QStringLiteral("jpegsave"), picture, theirs, QStringLiteral("--Q"), quality,
                    QStringLiteral("--subsample-mode"), mode});
        // The `vips` program has to be on the path: if it cannot be started, or takes more than a
        // minute, the test fails here instead of comparing with a file that was never written.
        ASSERT_TRUE(vips.waitForFinished(60000) && vips.exitCode() == 0)
            << vips.readAllStandardError().toStdString();
        const QByteArray ours = cuttest::ReadFile(out + QStringLiteral("/0-0.jpg"));
        const QByteArray reference = cuttest::ReadFile(theirs);
        EXPECT_EQ(cuttest::JpegSamplingFactors(ours), c.sampling);
        EXPECT_EQ(cuttest::JpegSamplingFactors(reference), c.sampling);
        // Decoded pixels are compared and not the files, whose headers and metadata may differ.
        // Both images are brought to one format first, because `QImage` equality depends on it.
        EXPECT_EQ(QImage::fromData(ours).convertToFormat(QImage::Format_RGB32),
                  QImage::fromData(reference).convertToFormat(QImage::Format_RGB32));
    }
}

// Only PNG and lossless WebP tiles have an alpha channel, flat or in a pyramid: a background
// that is not opaque is refused for the others.
TEST(CutCommand, ABackgroundThatIsNotOpaqueOnlyWhereTilesHaveAlpha) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 50).save(picture));
    struct Row {
        QStringList options;
        bool accepted;
    };
    const QString format = QStringLiteral("--format");
    // For WebP the format alone does not decide: it is refused as it stands and accepted with
    // `--lossless`. The google and dz rows apply the same rule to pyramids.
    const Row rows[] = {
        {{format, QStringLiteral("bmp")}, false},
        {{format, QStringLiteral("jpg")}, false},
        {{format, QStringLiteral("webp")}, false},
        {{format, QStringLiteral("jpg"), QStringLiteral("--layout"), QStringLiteral("google")},
         false},
        {{format, QStringLiteral("png"), QStringLiteral("--layout"), QStringLiteral("dz")}, true},
        {{format, QStringLiteral("png")}, true},
        {{format, QStringLiteral("webp"), QStringLiteral("--lossless")}, true},
    };
    for (const Row& row : rows) {
        // Three ways not to be opaque: the name, an alpha of 0xdd (221 of 255), and an alpha of 0.
        // The rule must look at the alpha value itself, so nearly opaque is refused like fully
        // transparent.
        for (const char* colour : {"transparent", "#aabbccdd", "#aabbcc00"}) {
            SCOPED_TRACE(testing::Message()
                         << row.options.join(u' ').toStdString() << " " << colour);
            // A dry run is enough, as the refusal belongs to the planning, and it leaves no tiles
            // for the next combination to meet.
            const ToolRun run =
                Cut(QStringList{picture, QStringLiteral("--background"), QLatin1String(colour),
                                QStringLiteral("--dry-run")} +
                    row.options);
            if (row.accepted) {
                EXPECT_EQ(run.status, 0) << run.err.toStdString();
            } else {
                EXPECT_EQ(run.status, 2);
                EXPECT_TRUE(run.err.contains(QLatin1String("alpha"))) << run.err.toStdString();
            }
        }
    }
}

// With `--edge drop` only complete tiles are cut, so the counts round down: 100 / 44 gives 2
// columns and 50 / 44 gives 1 row. The manifest has to list just those two.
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
    // `endsWith` takes in the column titles and both rows, so a further row for a dropped edge
    // tile would fail. The second tile's x is 44, and the padding columns are 0 because a dropped
    // edge needs none.
    EXPECT_TRUE(
        text.endsWith("\nfile,col,row,x,y,width,height,pad_right,pad_bottom,blank\n"
                      "0-0.bmp,0,0,0,0,44,44,0,0,0\n"
                      "1-0.bmp,1,0,44,0,44,44,0,0,0\n"))
        << text.toStdString();
    EXPECT_EQ(cuttest::FolderFiles(dir.filePath(QStringLiteral("p"))).keys(),
              QStringLiteral("0-0.bmp 1-0.bmp").split(u' '));
}

// Keeps standard output and standard error apart, so that the tests can tell which of the two a
// message went to.
QProcess::ProcessChannelMode Separate() {
    return QProcess::SeparateChannels;
}

// Runs the built program as a process of its own, which shows what an in-process call cannot: the
// real exit status and what is written to each stream. Help and version go to standard output,
// errors to standard error, and a successful cut says nothing.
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
        // An exit code means something only after a normal exit, so a crash has to be ruled out
        // before the code is compared.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.status);
        EXPECT_EQ(process.readAllStandardOutput().isEmpty(), c.outEmpty);
        EXPECT_EQ(process.readAllStandardError().isEmpty(), c.errEmpty);
    }
    // 50 x 50 needs two tiles of 44 each way, hence 4. They come from the plain `{picture}` row;
    // the later row with a bad tile size leaves them as they are.
    EXPECT_EQ(cuttest::FolderFiles(dir.filePath(QStringLiteral("p"))).size(), 4);
}

// A picture the image libraries cannot read gives one line on standard error, ours: the
// libraries' own lines (libpng, libtiff, Qt's image readers) do not reach the terminal.
TEST(CutExecutable, AFailureIsOneLineOfOurs) {
    QTemporaryDir dir;
    const QImage image = cuttest::PhotoLike(100, 60);
    // The cuts fall at different depths. A PNG's signature and IHDR chunk end at byte 33, so 60
    // bytes give the size and little else, whereas 120 bytes reach further into the file.
    const struct {
        const char* name;
        const char* format;
        int keep;  // bytes kept of the file
    } cases[] = {{"short.png", "PNG", 120},
                 {"header.png", "PNG", 60},
                 {"short.tif", "TIFF", 200},
                 {"short.jpg", "JPG", 900}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        // The image is encoded in memory, so that only the shortened bytes ever reach the disk
        // under the picture's name.
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(image.save(&buffer, c.format));
        const QString picture = dir.filePath(QLatin1String(c.name));
        cuttest::WriteFile(picture, bytes.left(c.keep));
        QProcess process;
        process.setProcessChannelMode(Separate());
        process.start(QStringLiteral(PARKETON_CUT_EXE),
                      {picture, QStringLiteral("--out"), dir.filePath(QStringLiteral("o"))});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // One line break, the program's own prefix and the picture's path together leave no room
        // for a library's line before or after the message.
        EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.startsWith(QStringLiteral("parketon-cut: "))) << err.toStdString();
        EXPECT_TRUE(err.contains(picture)) << err.toStdString();
    }
}

// A one-colour PNG of width x height, interlaced (so it cannot be read band by band and is
// decoded whole), that takes long to decode but little to make: in each of the seven passes
// every row after the first repeats the one above (PNG's "up" filter, all zeros), and that run
// of rows is compressed once and repeated (a full flush makes each copy stand alone).
void WriteLongToDecodePng(const QString& path, int width, int height) {
    constexpr int kRowsPerCopy = 100;
    z_stream z{};
    // Negative window bits select raw deflate, without zlib's header and checksum; both are added
    // by hand, because the stream is put together from pieces compressed separately. An `ASSERT`
    // here leaves only this function, so the caller has to check for a fatal failure.
    ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const auto deflated = [&](QByteArray input, int flush) {
        // One call to `deflate` has to take all the input. `deflateBound` gives the worst case for
        // a finished stream, and the 64 extra bytes leave space for the flush marker.
        QByteArray out(qsizetype(deflateBound(&z, uLong(input.size()))) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(input.data());
        z.avail_in = uInt(input.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        // `avail_out` is the space left over, so the difference is the number of bytes actually
        // written.
        out.truncate(out.size() - z.avail_out);
        return out;
    };
    // The zlib stream: header, each pass's rows, the final block, the rows' checksum.
    QByteArray data("\x78\x01", 2);
    uLong adler = adler32(0, nullptr, 0);
    // Takes the rows in both forms, and they must match: the checksum at the end of a zlib stream
    // is of the uncompressed bytes. A repeated piece is compressed once but has to be counted in
    // the checksum each time it is added.
    const auto add = [&](const QByteArray& rows, const QByteArray& compressed) {
        data += compressed;
        adler = adler32(adler, reinterpret_cast<const Bytef*>(rows.constData()), uInt(rows.size()));
    };
    // Adam7: each pass's first column and row, and its steps across and down.
    constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& pass : kPasses) {
        // Counts the columns first, first + step and so on that lie within the width, rounding up.
        // For width 16000 the first pass has (16000 + 7) / 8 = 2000, and the last has all 16000;
        // for height 12001 they have 1501 and 6000 rows.
        const int passWidth = width > pass[0] ? (width - pass[0] + pass[2] - 1) / pass[2] : 0;
        const int passHeight = height > pass[1] ? (height - pass[1] + pass[3] - 1) / pass[3] : 0;
        // A pass without pixels has no rows in the stream, not even filter bytes. Small pictures
        // have such passes: at a width of 4 or less the second one is empty.
        if (passWidth == 0 || passHeight == 0) continue;
        // One filter byte, then three bytes a pixel: 48,001 bytes for a row of the last pass at
        // width 16000.
        const qsizetype rowBytes = 1 + qsizetype(3) * passWidth;
        QByteArray first(rowBytes, '\x50');
        first[0] = 0;  // filter "none"
        // The pass's first row carries the colour itself, since "up" has no row above it there and
        // would give black. The full flush also clears the compressor's history, so the rows that
        // follow refer to nothing before them.
        add(first, deflated(first, Z_FULL_FLUSH));
        const auto sameRows = [&](int count) {
            QByteArray rows(rowBytes * count, '\0');
            for (int r = 0; r < count; ++r) rows[rowBytes * r] = 2;  // "up"
            return rows;
        };
        const QByteArray same = sameRows(kRowsPerCopy);
        const QByteArray repeated = deflated(same, Z_FULL_FLUSH);
        // The first row is already written, so passHeight - 1 remain. In the last pass of a
        // 12001-row picture that is 5999: 59 copies of 100 rows, and a rest of 99 that is
        // compressed separately below.
        for (int k = 0; k < (passHeight - 1) / kRowsPerCopy; ++k) add(same, repeated);
        if (const int rest = (passHeight - 1) % kRowsPerCopy; rest > 0) {
            const QByteArray rows = sameRows(rest);
            add(rows, deflated(rows, Z_FULL_FLUSH));
        }
    }
    // The pieces so far end with a flush and none is marked as the last. Finishing with no input
    // adds the closing block, without which a decoder would expect more data.
    data += deflated({}, Z_FINISH);
    deflateEnd(&z);
    // The Adler-32 checksum closes the zlib stream, highest byte first.
    for (int shift = 24; shift >= 0; shift -= 8) data += char((adler >> shift) & 0xff);

    // A PNG chunk is the length of its body, a four-letter type, the body and a CRC. The CRC
    // covers type and body but not the length, which is why those two are joined first.
    const auto chunk = [](const char* type, const QByteArray& body) {
        QByteArray bytes;
        for (int shift = 24; shift >= 0; shift -= 8) bytes += char((body.size() >> shift) & 0xff);
        QByteArray typed = QByteArray(type, 4) + body;
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()));
        bytes += typed;
        for (int shift = 24; shift >= 0; shift -= 8) bytes += char((crc >> shift) & 0xff);
        return bytes;
    };
    QByteArray header;
    // Width comes before height, each as four bytes with the highest first: 16000 is 00 00 3E 80.
    for (const int side : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) header += char((side >> shift) & 0xff);
    }
    header += QByteArray("\x08\x02\x00\x00\x01", 5);  // 8-bit RGB, Adam7 interlace
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG\r\n\x1a\n", 8);
    file.write(chunk("IHDR", header));
    file.write(chunk("IDAT", data));
    file.write(chunk("IEND", {}));
}

// Resident memory of a running process, in bytes; 0 once it is gone.
std::int64_t ResidentBytes(qint64 pid) {
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    // The second field of statm is the resident size in pages, hence the multiplication by the
    // page size.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

TEST(CutExecutable, OneSignalWhileThePictureIsDecodedEndsTheRunAtOnce) {
    // A picture decoded whole writes nothing until it is decoded, which can take many seconds;
    // schedulers send one TERM and then wait. The bound is generous: the run must not wait for
    // the decode to finish.
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("big.png"));
    // 16000 x 12001 pixels are 576,036,000 bytes at three bytes each: slow enough to decode that
    // the signal can arrive in the middle.
    WriteLongToDecodePng(picture, 16000, 12001);
    // A failed `ASSERT` in the helper returns only from the helper; without this check the test
    // would go on with a picture that is missing or incomplete.
    ASSERT_FALSE(HasFatalFailure());
    const QString tiles = dir.filePath(QStringLiteral("t"));
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QProcess process;
        process.setProcessChannelMode(Separate());
        process.start(QStringLiteral(PARKETON_CUT_EXE), {picture, QStringLiteral("--out"), tiles});
        ASSERT_TRUE(process.waitForStarted(10000));
        // The decode is under way once the picture's pixels take memory.
        QElapsedTimer waiting;
        waiting.start();
        // The threshold is well above what the program needs to start and about a third of the
        // decoded picture at three bytes a pixel. Sending the signal on a fixed delay instead
        // could hit the start-up on a slow machine or miss the decode on a fast one.
        while (ResidentBytes(process.processId()) < 200'000'000 && waiting.elapsed() < 120'000 &&
               process.state() == QProcess::Running) {
            QThread::msleep(20);
        }
        ASSERT_EQ(process.state(), QProcess::Running) << "ended before its decode was seen";
        ASSERT_LT(waiting.elapsed(), 120'000) << "no decode seen";
        QElapsedTimer ending;
        ending.start();
        // Sent directly, once, because `QProcess` has its own calls only for TERM and KILL and
        // this loop needs INT as well.
        ASSERT_EQ(::kill(pid_t(process.processId()), signal), 0);
        // The wait is much longer than the 5 seconds allowed below, so a run that ends late is
        // reported with its time, and one that does not end at all is told apart from it.
        const bool finished = process.waitForFinished(60'000);
        const qint64 took = ending.elapsed();
        // Must come before the assertion, which leaves the test and would otherwise do so with the
        // process still running.
        if (!finished) process.kill();
        ASSERT_TRUE(finished);
        EXPECT_LT(took, 5000) << "the run waited for the decode";
        // `QProcess` reports `CrashExit` for a process that a signal ended. A program that caught
        // the signal and then returned a code such as 143 would count as a normal exit and fail
        // here.
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << "ended by the signal";
        EXPECT_TRUE(QDir(tiles).isEmpty()) << "nothing is written";
    }
}

TEST(CutExecutable, APathThatIsNoRegularFileFailsAtOnce) {
    // A FIFO with no writer: opening it to read would wait for one, and the interrupt handler
    // would not end that wait.
    QTemporaryDir dir;
    const QString base = QDir(dir.path()).canonicalPath();
    // Three extensions, since BMP, PNG and ICO files are not all handled alike and each of them
    // has to refuse the FIFO before it waits.
    for (const char* name : {"pipe.bmp", "pipe.png", "pipe.ico"}) {
        const QString fifo = base + u'/' + QLatin1String(name);
        SCOPED_TRACE(name);
        // The mode lets the owner read, so the failure cannot be one of permission.
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QProcess process;
        process.setProcessChannelMode(Separate());
        process.start(QStringLiteral(PARKETON_CUT_EXE), {fifo});
        const bool finished = process.waitForFinished(10000);
        // A process stuck on the FIFO is ended before the assertion leaves the test.
        if (!finished) process.kill();
        ASSERT_TRUE(finished) << "parketon-cut waits on the FIFO";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        // The text is the system's for ENXIO, so the FIFO gets the same kind of one-line message
        // as a missing file, with its own reason.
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
    // 54 bytes of header and 44 rows of 132 bytes make the 5,862, so a limit of 4096 is passed
    // within the very first tile. One job keeps the order fixed, and the message can be expected
    // to name 0-0.bmp.
    const auto run = cuttest::RunWithFileSizeLimit(
        QStringLiteral(PARKETON_CUT_EXE), {picture, QStringLiteral("--jobs"), QStringLiteral("1")},
        4096);
    EXPECT_EQ(run.status, 1) << "-1: killed by a signal";
    EXPECT_EQ(run.err, QStringLiteral("parketon-cut: Stream write error in \"%1/p/0-0.bmp\". File "
                                      "too large.\n")
                           .arg(QDir(dir.path()).canonicalPath()));
    // Nothing half-written carries a tile's name.
    EXPECT_TRUE(cuttest::FolderFiles(dir.filePath(QStringLiteral("p"))).isEmpty());
}

}  // namespace

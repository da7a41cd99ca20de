/*
 * Writes small bitmaps, icons and metafiles into a temporary folder, loads them by path and
 * compares what comes back: kind, size and pixels on success, failure class or message otherwise.
 * The name given to a file matters as much as its bytes, since its extension selects the reader.
 * Pixels are read from the decoded bitmap or from a canvas the picture was drawn on, where a
 * colour left from the fill means nothing was drawn. Loads that could hang or exhaust memory run
 * in a child process, so that the suite goes on.
 */
#include "picture/picture.h"
#include "core/errors.h"
#include "tests/support/childprocess.h"
#include "tests/support/picturefixtures.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace parketon::picture {
namespace {

using testing::BmpLayout;

class PictureTest : public ::testing::Test {
protected:
    // The returned full path goes straight into LoadPicture. Loops reuse one name for several
    // cases, so a later call under the same name has to replace the earlier content.
    QString Put(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        testing::WriteFile(path, bytes);
        return path;
    }
    // GoogleTest builds a new fixture object for each test, so every test starts with an empty
    // folder, which goes away with the object. Tests can therefore use the same file names without
    // meeting each other's files.
    QTemporaryDir dir_;
};

// Renders a picture onto white and returns the canvas.
QImage Render(const Picture& picture, QSize canvas) {
    // The format has no alpha and the fill is white, so a pixel the picture does not cover reads
    // back as exactly white. The tests use that to find where drawing stops.
    QImage image(canvas, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    picture.draw(painter, QPoint(0, 0));
    return image;
}

// Turns a failure into text that can be compared. Only the Error family is caught: an exception of
// another type passes through and fails the test by itself.
template <typename Fn>
QString MessageOf(Fn&& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.message();
    }
    // A load that succeeds where a failure is expected gives this text, which equals no real
    // message, so the comparison fails and shows why.
    return QStringLiteral("<no failure>");
}

// --- Extension rule -------------------------------------------------------------------------

TEST(PictureExtension, TakesTheTextAfterTheLastDotUnlessASlashFollows) {
    // The last dot counts only when no slash comes after it: in "dir.d/file" the dot belongs to
    // the folder, so the result is empty. A backslash is an ordinary character here, a leading dot
    // counts like any other, and the case of the extension is kept.
    const struct {
        const char* path;
        const char* extension;
    } cases[] = {
        {"a.bmp", "bmp"},      {"/x/y/Photo.JPG", "JPG"}, {"a.b.c", "c"},
        {"noext", ""},         {"dir.d/file", ""},        {"name.", ""},
        {".hidden", "hidden"}, {"a.b\\c", "b\\c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PictureExtension(QString::fromUtf8(c.path)), QString::fromUtf8(c.extension))
            << c.path;
    }
}

// --- Bitmap layouts -------------------------------------------------------------------------

struct LayoutCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* name;
    // Filled in by position: header size, bits per pixel, then the compression code (1 for RLE8, 2
    // for RLE4, 3 for bit fields) and the flags. {40, 8, 1} is thus an RLE8 file with the 40-byte
    // header.
    BmpLayout layout;
};

// PictureTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base and make the class ambiguous.
class BitmapLayoutTest : public PictureTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(BitmapLayoutTest, DecodesEveryPixel) {
    const BmpLayout layout = GetParam().layout;
    constexpr int kWidth = 7, kHeight = 5;  // odd width: every row is padded
    const Picture picture =
        LoadPicture(Put(QStringLiteral("p.bmp"), testing::MakeBmp(layout, kWidth, kHeight)));
    ASSERT_EQ(picture.kind(), PictureKind::Bitmap);
    EXPECT_TRUE(picture.isBitmap());
    EXPECT_EQ(picture.width(), kWidth);
    EXPECT_EQ(picture.height(), kHeight);
    const QImage& bitmap = picture.bitmap();
    // Has to stop the test on a mismatch: the loops below read every position up to these sides,
    // and a smaller image has no pixel there.
    ASSERT_EQ(bitmap.size(), QSize(kWidth, kHeight));
    // A 5-bit channel widens to 8 bits by a shift, so 31 reads back as 248.
    const int tolerance = layout.bitCount == 16 ? 7 : 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const QColor actual(bitmap.pixel(x, y));
            const QColor expected = testing::FixtureColour(layout, x, y);
            // At 16 bits a channel of 255 is stored as 31 and reads back as 248, exactly 7 away,
            // the largest loss of a 5-bit channel. At the other depths the tolerance is 0 and the
            // comparison is exact.
            EXPECT_NEAR(actual.red(), expected.red(), tolerance)
                << GetParam().name << " at " << x << "," << y;
            EXPECT_NEAR(actual.green(), expected.green(), tolerance)
                << GetParam().name << " at " << x << "," << y;
            EXPECT_NEAR(actual.blue(), expected.blue(), tolerance)
                << GetParam().name << " at " << x << "," << y;
        }
    }
    // Indexed files stay indexed: the export cuts from the decoded form as it is.
    if (layout.bitCount <= 8) {
        // The bound is 8 rather than the file's own depth because QImage has no 4-bit format: a
        // 4-bit file has to be held with 8 bits per pixel.
        EXPECT_LE(bitmap.depth(), 8) << GetParam().name;
    }
}

// The list crosses the header sizes 12, 40, 108 and 124 with plain, run-length and bit-field
// pixels, and has two files whose rows run from the top down. A new layout needs only a line here,
// provided the fixture helper can write it.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BitmapLayoutTest,
    ::testing::Values(LayoutCase{"core8", {12, 8}}, LayoutCase{"core24", {12, 24}},
                      LayoutCase{"info1", {40, 1}}, LayoutCase{"info4", {40, 4}},
                      LayoutCase{"info8", {40, 8}}, LayoutCase{"info16", {40, 16}},
                      LayoutCase{"info24", {40, 24}}, LayoutCase{"info32", {40, 32}},
                      LayoutCase{"rle8", {40, 8, 1}}, LayoutCase{"rle4", {40, 4, 2}},
                      LayoutCase{"fields565", {40, 16, 3, false, true}},
                      LayoutCase{"fields32", {40, 32, 3}}, LayoutCase{"v4fields32", {108, 32, 3}},
                      LayoutCase{"v5rgb24", {124, 24}}, LayoutCase{"topdown24", {40, 24, 0, true}},
                      LayoutCase{"topdown8", {40, 8, 0, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of no bytes at all is accepted as a bitmap without size, while one that starts and then
// breaks off, such as the two bytes "BM", is a read error.
TEST_F(PictureTest, EmptyBmpFileIsAnEmptyBitmap) {
    const Picture picture = LoadPicture(Put(QStringLiteral("empty.bmp"), {}));
    EXPECT_TRUE(picture.isBitmap());
    EXPECT_EQ(picture.width(), 0);
    EXPECT_EQ(picture.height(), 0);
}

TEST_F(PictureTest, ExtensionIsComparedWithoutCase) {
    const Picture picture =
        LoadPicture(Put(QStringLiteral("UPPER.BmP"), testing::MakeSolidBmp(640, 480, Qt::red)));
    EXPECT_EQ(picture.width(), 640);
    EXPECT_EQ(picture.height(), 480);
    // Columns run from 0 to 639, so this is the last pixel of the picture, and the next check
    // looks one column further. Together they show it drawn at its own size, neither scaled nor
    // shifted.
    EXPECT_EQ(Render(picture, {700, 500}).pixel(639, 479), QColor(Qt::red).rgb());
    EXPECT_EQ(Render(picture, {700, 500}).pixel(640, 479), QColor(Qt::white).rgb());
}

TEST_F(PictureTest, CopiesShareThePixels) {
    const Picture picture =
        LoadPicture(Put(QStringLiteral("a.bmp"), testing::MakeSolidBmp(8, 8, Qt::blue)));
    const Picture copy = picture;  // NOLINT(performance-unnecessary-copy-initialization)
    // Equal addresses mean one shared buffer. constBits is used because it never detaches, whereas
    // bits() on a shared image would make the very copy this test rules out.
    EXPECT_EQ(copy.bitmap().constBits(), picture.bitmap().constBits());
}

// --- Failures -------------------------------------------------------------------------------

QByteArray Patched(QByteArray bytes, qsizetype at, std::initializer_list<uchar> values) {
    // The array came in by value, so the caller's bytes stay as they were and one good file can
    // serve many cases. Bytes are overwritten, not inserted: the length stays the same, and the
    // patched range must lie inside the array.
    for (uchar v : values) bytes[at++] = char(v);
    return bytes;
}

TEST_F(PictureTest, ReportsEachFailureWithItsMessage) {
    // Four pixels of 3 bytes make rows of 12 bytes, already a multiple of 4, so no padding is
    // needed. The single byte that truncatedpixels.bmp loses is therefore pixel data and not
    // filler.
    const QByteArray bmp = testing::MakeBmp({40, 24}, 4, 3);
    const QByteArray bitmapInvalid("Bitmap image is not valid");
    // Most bitmap cases change one little-endian header field of a good file: header size at 14,
    // width at 18, planes at 26, bit count at 28, compression at 30. Each is wrong in that one
    // way, so its refusal can be laid to that field.
    const struct {
        const char* name;
        // A literal without a length ends at its first zero byte, so content that must keep its
        // zeros, as that of noimages.ico, passes a byte count.
        QByteArray bytes;
        // Compared whole. For an unknown extension it repeats the extension in the case of the
        // file name, and a name without one leaves just the dot in the brackets.
        QByteArray message;
    } cases[] = {
        {"photo.jpg", "\xFF\xD8\xFF\xE0 jpeg", "Unknown picture file extension (.jpg)"},
        {"Photo.PNG", "png", "Unknown picture file extension (.PNG)"},
        {"noextension", "x", "Unknown picture file extension (.)"},
        {"text.bmp", "This is a text file, not a bitmap.\n", bitmapInvalid},
        {"short.bmp", "BM\x10\0\0\0", "Stream read error"},
        {"onlyfileheader.bmp", bmp.left(14), bitmapInvalid},
        {"truncatedheader.bmp", bmp.left(30), bitmapInvalid},
        {"truncatedpixels.bmp", bmp.left(bmp.size() - 1), bitmapInvalid},
        {"bits7.bmp", Patched(bmp, 28, {7, 0}), bitmapInvalid},
        {"headersize64.bmp", Patched(bmp, 14, {64, 0, 0, 0}), bitmapInvalid},
        {"zerowidth.bmp", Patched(bmp, 18, {0, 0, 0, 0}), bitmapInvalid},
        {"planes2.bmp", Patched(bmp, 26, {2, 0}), bitmapInvalid},
        {"rle8on24.bmp", Patched(bmp, 30, {1, 0, 0, 0}), bitmapInvalid},
        {"short.ico", "\0\0\1\0", "Stream read error"},
        {"cursor.ico", testing::MakeIcon({{16, Qt::red}}, 2), "Icon image is not valid"},
        {"noimages.ico", QByteArray("\0\0\1\0\0\0", 6), "Icon image is not valid"},
        {"brokenimage.ico", testing::MakeIcon({{16, Qt::red}}).left(30), "Icon image is not valid"},
        {"text.wmf", "not a metafile at all, just some text", "Metafile is not valid"},
        {"text.emf", "not a metafile at all, just some text", "Metafile is not valid"},
        {"short.emf", "\1\0", "Metafile is not valid"},
        {"badsum.wmf", Patched(testing::MakePlaceableWmf(100, 50, 96, Qt::red), 20, {0x12, 0x34}),
         "Metafile is not valid"},
        {"noplaceable.wmf", testing::MakePlaceableWmf(100, 50, 96, Qt::red).mid(22),
         "Metafile is not valid"},
    };
    for (const auto& c : cases) {
        const QString path = Put(QString::fromUtf8(c.name), c.bytes);
        EXPECT_EQ(MessageOf([&] { LoadPicture(path); }), QString::fromUtf8(c.message)) << c.name;
    }
}

// The rows of a plain 24- or 32-bit file start where the file header's offset says, which may
// be past the headers (a colour table, or a gap some writers leave).
TEST_F(PictureTest, PlainRowsStartAtThePixelOffset) {
    constexpr int kGap = 12;
    for (const int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        const QByteArray plain = testing::MakeBmp({40, bits}, 7, 5);
        QByteArray gapped = plain;
        // 54 is the 14-byte file header plus the 40-byte information header; these depths have no
        // colour table, so the rows of the plain file begin there. The filler is not zero, so a
        // reader that ignored the offset would take it for pixels and differ from the plain file.
        gapped.insert(54, QByteArray(kGap, '\x5a'));
        const auto size = quint32(gapped.size());
        // Offset 2 holds the file size, lowest byte first. Three bytes are enough for a file this
        // small, so the fourth is written as 0.
        gapped = Patched(gapped, 2, {uchar(size), uchar(size >> 8), uchar(size >> 16), 0});
        // Offset 10 holds where the rows begin, now 54 + 12 = 66. kGap has to stay constexpr: only
        // a constant known to fit may go into a list of uchar.
        gapped = Patched(gapped, 10, {54 + kGap, 0, 0, 0});
        const Picture expected = LoadPicture(Put(QStringLiteral("plain.bmp"), plain));
        const Picture picture = LoadPicture(Put(QStringLiteral("gapped.bmp"), gapped));
        ASSERT_EQ(picture.bitmap().size(), QSize(7, 5));
        EXPECT_TRUE(picture.bitmap() == expected.bitmap());
    }
}

// MessageOf catches the common base and so cannot tell the classes apart; here the type itself is
// checked. An unknown extension, a header cut short and a file that does not open each have their
// own.
TEST_F(PictureTest, FailureClassesFollowTheFailureFamily) {
    EXPECT_THROW(LoadPicture(Put(QStringLiteral("a.gif"), "GIF89a")), EInvalidGraphic);
    EXPECT_THROW(LoadPicture(Put(QStringLiteral("a.bmp"), "BM")), EReadError);
    EXPECT_THROW(LoadPicture(dir_.filePath(QStringLiteral("missing.bmp"))), EFOpenError);
}

TEST_F(PictureTest, UnopenableFileNamesTheAbsolutePathAndTheReason) {
    // A relative path is made absolute in the message.
    const QString old = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back before the comparisons,
    // and a failed change stops the test before anything relative is created elsewhere.
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    const QString missing = MessageOf([] { LoadPicture(QStringLiteral("missing.bmp")); });
    QDir().mkdir(QStringLiteral("folder.bmp"));
    const QString folder = MessageOf([] { LoadPicture(QStringLiteral("folder.bmp")); });
    QDir::setCurrent(old);
    // The temporary folder may be reached through a symbolic link, while the current folder is
    // reported with links resolved; the canonical path makes the expected text match in both
    // cases.
    const QString base = QDir(dir_.path()).canonicalPath();
    EXPECT_EQ(
        missing,
        QStringLiteral("Cannot open file \"%1/missing.bmp\". No such file or directory").arg(base));
    EXPECT_EQ(folder,
              QStringLiteral("Cannot open file \"%1/folder.bmp\". Is a directory").arg(base));
}

TEST_F(PictureTest, OnlyARegularFileIsReadAndNothingWaitsForAWriter) {
    // A FIFO with no writer would hold the open (and the window) until someone writes; a
    // device would read as an empty or endless file.
    const QString base = QDir(dir_.path()).canonicalPath();
    const QString fifoBmp = base + QStringLiteral("/pipe.bmp");
    const QString fifoWmf = base + QStringLiteral("/pipe.wmf");
    const QString device = base + QStringLiteral("/null.bmp");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoBmp).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoWmf).constData(), 0600), 0);
    // A link gives the device a name with a known extension, and creating a link needs no special
    // rights, unlike creating a device node.
    ASSERT_EQ(::symlink("/dev/null", QFile::encodeName(device).constData()), 0);
    for (const QString& path : {fifoBmp, fifoWmf, device}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(NamesExistingFile(path));  // it exists: the path turns green, then fails
        const QString expected =
            QStringLiteral("Cannot open file \"%1\". No such device or address").arg(path);
        // In a child, so that a load that waits ends by the alarm instead of hanging the suite.
        const int status = testsupport::RunInChild([&] {
            ::alarm(10);
            // Only a number crosses back from the child, so the text is compared there. A load
            // that waits is ended after 10 seconds by SIGALRM, whose default action kills the
            // process.
            return MessageOf([&] { LoadPicture(path); }) == expected ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "-1: the load waited or crashed, 1: another result";
        // Status 1 proves that the load came back, so repeating it here cannot hang, and this time
        // the failure shows both texts.
        if (status == 1) {
            EXPECT_EQ(MessageOf([&] { LoadPicture(path); }), expected);
        }
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// Runs in the death test's child: loads the file with 512 MB more address space than the
// process has now, and exits 0 when the failure is the system's allocation error.
[[noreturn]] void LoadWithLittleAddressSpace(const QString& path) {
    QFile statm(QStringLiteral("/proc/self/statm"));
    statm.open(QIODevice::ReadOnly);
    // The first field of statm is the total size of the process in pages; the limit is built on it
    // because the libraries already loaded take an amount that differs between machines.
    const rlim_t pages = statm.readAll().split(' ').first().toULongLong();
    const rlim_t limit = pages * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(512) << 20);
    const rlimit rl{limit, limit};
    // Cannot be undone for this process, since the hard limit is lowered too; that is why it runs
    // in the child only.
    setrlimit(RLIMIT_AS, &rl);
    const QString message = MessageOf([&] { LoadPicture(path); });
    // EXPECT_EXIT matches its pattern against the child's standard error, so the message has to be
    // printed as well as judged by the exit code.
    std::fprintf(stderr, "%s\n", qPrintable(message));
    std::exit(message == QStringLiteral("System Error.  Code: 12.\r\nCannot allocate memory") ? 0
                                                                                              : 1);
}
#endif

TEST_F(PictureTest, BitmapTooLargeForTheMemoryLeftIsASystemError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // A small RLE8 file that declares 40000 x 40000 pixels (1.6 GB once decoded).
    QByteArray bytes = testing::MakeBmp({40, 8, 1}, 4, 3);
    // Width is at 18 and height at 22. 40000 is 0x9C40, so the bytes written are 0x40 and 0x9C;
    // the upper two bytes of each field are already 0 because the sides were 4 and 3.
    for (qsizetype at : {18, 22}) {
        bytes[at] = char(40000 & 0xff);
        bytes[at + 1] = char(40000 >> 8);
    }
    const QString path = Put(QStringLiteral("huge.bmp"), bytes);
    // The child starts the test program anew instead of continuing a fork, which matters once Qt
    // may have started threads. It runs this test from the top and so writes its own copy of the
    // file.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LoadWithLittleAddressSpace(path), ::testing::ExitedWithCode(0), "System Error");
#endif
}

// --- Icons ----------------------------------------------------------------------------------

TEST_F(PictureTest, IconShowsItsLargestDeepestImageAtItsOwnSize) {
    // Two images are 32 wide, and the green one has the lower depth, so blue must win. The winner
    // stands neither first nor last, which rules out a choice by position.
    const Picture picture = LoadPicture(Put(
        QStringLiteral("multi.ICO"),
        testing::MakeIcon({{16, Qt::red}, {32, Qt::green, 8}, {32, Qt::blue}, {24, Qt::yellow}})));
    EXPECT_EQ(picture.kind(), PictureKind::Icon);
    EXPECT_FALSE(picture.isBitmap());
    EXPECT_TRUE(picture.bitmap().isNull());
    EXPECT_EQ(picture.width(), 32);
    EXPECT_EQ(picture.height(), 32);
    const QImage canvas = Render(picture, {40, 40});
    EXPECT_EQ(canvas.pixel(31, 31), QColor(Qt::blue).rgb());
    EXPECT_EQ(canvas.pixel(32, 32), QColor(Qt::white).rgb());
}

// The second argument is the type field of the icon's header. The failure table shows 2, a cursor,
// refused; 0 is accepted like the usual 1.
TEST_F(PictureTest, IconWithTypeZeroLoads) {
    const Picture picture =
        LoadPicture(Put(QStringLiteral("zero.ico"), testing::MakeIcon({{16, Qt::red}}, 0)));
    EXPECT_EQ(picture.width(), 16);
    EXPECT_EQ(Render(picture, {16, 16}).pixel(8, 8), QColor(Qt::red).rgb());
}

// --- Metafiles ------------------------------------------------------------------------------

TEST_F(PictureTest, EnhancedMetafileShowsAtItsFrameSize) {
    const Picture picture =
        LoadPicture(Put(QStringLiteral("pic.emf"), testing::MakeEmf(120, 60, QColor(0, 0, 255))));
    EXPECT_EQ(picture.kind(), PictureKind::Metafile);
    EXPECT_FALSE(picture.isBitmap());
    EXPECT_TRUE(picture.bitmap().isNull());
    EXPECT_EQ(picture.width(), 120);
    EXPECT_EQ(picture.height(), 60);
    const QImage canvas = Render(picture, {200, 100});
    EXPECT_EQ(canvas.pixel(60, 30), QColor(0, 0, 255).rgb());
    EXPECT_EQ(canvas.pixel(150, 80), QColor(Qt::white).rgb());  // nothing drawn outside
}

TEST_F(PictureTest, EnhancedMetafileFillsWithTheWhiteDefaultBrush) {
    // No brush selected: a metafile's device context starts with the stock white brush.
    const Picture picture =
        LoadPicture(Put(QStringLiteral("nobrush.emf"), testing::MakeEmf(120, 60, QColor())));
    // Render cannot serve here: its canvas is white, and a white fill would not show on it.
    QImage canvas(200, 100, QImage::Format_RGB32);
    canvas.fill(QColor(128, 128, 128));
    {
        QPainter painter(&canvas);
        picture.draw(painter, QPoint(0, 0));
    }
    EXPECT_EQ(canvas.pixel(60, 30), QColor(Qt::white).rgb());
    EXPECT_EQ(canvas.pixel(150, 80), QColor(128, 128, 128).rgb());  // nothing drawn outside
}

TEST_F(PictureTest, PlaceableMetafileShowsAtItsBoundsOverUnitsPerInch) {
    // 400 x 200 units at 192 units per inch is 200 x 100 pixels at 96 dpi.
    const Picture picture = LoadPicture(Put(
        QStringLiteral("pic.WMF"), testing::MakePlaceableWmf(400, 200, 192, QColor(255, 0, 0))));
    EXPECT_EQ(picture.kind(), PictureKind::Metafile);
    EXPECT_FALSE(picture.isBitmap());
    EXPECT_EQ(picture.width(), 200);
    EXPECT_EQ(picture.height(), 100);
    const QImage canvas = Render(picture, {300, 150});
    EXPECT_EQ(canvas.pixel(50, 20), QColor(255, 0, 0).rgb());
    EXPECT_EQ(canvas.pixel(250, 120), QColor(Qt::white).rgb());
}

TEST_F(PictureTest, PlaceableMetafileDrawsItsRecordsIntoTheHeadersFrame) {
    // A rectangle at 100,100-1200,600 in a frame of 1440 x 720 units at 1440 units per inch:
    // 96 x 48 pixels, the rectangle over about 7,7-80,40 and nothing around it.
    const struct {
        // At 1440 units per inch and 96 dpi a pixel is 15 units, so 1440 x 720 units give 96 x 48
        // pixels for either origin.
        QRect frame;
        // In the same units as the frame, so the frame's origin has to be subtracted. Were it
        // ignored in the second case, the rectangle would start at row 2100 / 15 = 140, below the
        // whole canvas.
        QRect drawn;
    } cases[] = {
        {QRect(0, 0, 1440, 720), QRect(100, 100, 1100, 500)},
        {QRect(1000, 2000, 1440, 720), QRect(1100, 2100, 1100, 500)},  // frame off the origin
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.left());
        const Picture picture =
            LoadPicture(Put(QStringLiteral("part.wmf"),
                            testing::MakePlaceableWmf(c.frame, 1440, c.drawn, Qt::red)));
        ASSERT_EQ(picture.width(), 96);
        ASSERT_EQ(picture.height(), 48);
        const QImage canvas = Render(picture, {96, 48});
        const QRgb red = QColor(Qt::red).rgb();
        // These points and the outside ones keep clear of the rectangle's edges, where smoothing
        // or rounding could blend the colours.
        for (const QPoint inside : {QPoint(9, 9), QPoint(78, 38), QPoint(40, 20)})
            EXPECT_EQ(canvas.pixel(inside), red) << inside.x() << "," << inside.y();
        for (const QPoint outside :
             {QPoint(2, 2), QPoint(4, 24), QPoint(85, 20), QPoint(40, 44), QPoint(94, 46)})
            EXPECT_NE(canvas.pixel(outside), red) << outside.x() << "," << outside.y();
    }
}

TEST_F(PictureTest, PlaceableMetafileWithAwkwardTextLoads) {
    // Text with markup characters and a non-ASCII byte (e-acute in Windows-1252).
    const Picture picture = LoadPicture(Put(
        QStringLiteral("text.wmf"),
        testing::MakePlaceableWmf(300, 100, 96, QColor(0, 255, 0), QByteArray("a<b & \xE9t\xE9"))));
    EXPECT_EQ(picture.width(), 300);
    // Only a point of the fill near the upper right corner is checked, not the letters, whose
    // shape depends on the fonts installed.
    EXPECT_EQ(Render(picture, {300, 100}).pixel(290, 5), QColor(0, 255, 0).rgb());
}

TEST_F(PictureTest, DrawPutsTheVisiblePartAtItsPlace) {
    const BmpLayout layout{40, 8};
    const Picture picture =
        LoadPicture(Put(QStringLiteral("p8.bmp"), testing::MakeBmp(layout, 7, 5)));
    QImage canvas(20, 20, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.setClipRect(QRect(5, 5, 4, 3));
        picture.draw(painter, QPoint(3, 4));
    }
    // The picture starts at 3,4, so canvas pixel 5,5 is its pixel 2,1 and 8,7 is its 5,3: the two
    // corners of the clip, which covers columns 5 to 8 and rows 5 to 7.
    EXPECT_EQ(canvas.pixelColor(5, 5), testing::FixtureColour(layout, 2, 1));
    EXPECT_EQ(canvas.pixelColor(8, 7), testing::FixtureColour(layout, 5, 3));
    EXPECT_EQ(canvas.pixelColor(4, 5), QColor(Qt::white));  // picture, but outside the clip
    // Still inside the picture, being its last pixel 6,4, but one step past the clip both ways.
    EXPECT_EQ(canvas.pixelColor(9, 8), QColor(Qt::white));
}

TEST_F(PictureTest, DrawScaledFitsTheTarget) {
    const Picture picture =
        LoadPicture(Put(QStringLiteral("big.bmp"), testing::MakeSolidBmp(40, 20, Qt::red)));
    QImage canvas(20, 20, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        picture.drawScaled(painter, QRectF(0, 0, 20, 10));
    }
    // The last pixel of the 20 x 10 target; unscaled, the 40 x 20 picture would also have covered
    // the white point checked next.
    EXPECT_EQ(canvas.pixel(19, 9), QColor(Qt::red).rgb());
    EXPECT_EQ(canvas.pixel(10, 15), QColor(Qt::white).rgb());
}

// --- Existence test -------------------------------------------------------------------------

TEST_F(PictureTest, ExistingFileMeansAFileNotAFolder) {
    // Two bytes that would not load as a bitmap: the test of existence does not look at the
    // content.
    const QString file = Put(QStringLiteral("x.bmp"), "BM");
    QDir(dir_.path()).mkdir(QStringLiteral("sub"));
    EXPECT_TRUE(NamesExistingFile(file));
    EXPECT_FALSE(NamesExistingFile(dir_.filePath(QStringLiteral("sub"))));
    EXPECT_FALSE(NamesExistingFile(file + u' '));                             // no trimming
    EXPECT_FALSE(NamesExistingFile(dir_.filePath(QStringLiteral("*.bmp"))));  // no wildcards
    EXPECT_FALSE(NamesExistingFile(QString()));
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    EXPECT_TRUE(NamesExistingFile(QStringLiteral("x.bmp")));
    QDir::setCurrent(old);
}

}  // namespace
}  // namespace parketon::picture

// The platform name must be in the environment before the application object is built, which reads
// it, and a value set by the user is kept. The object has to outlive the tests, as drawing text
// needs it.
int main(int argc, char** argv) {
    // No display needed: the test draws onto images only.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts and image plug-ins
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

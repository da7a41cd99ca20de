// How often a picture is opened: once for its header (ReadPictureHeader), once for its pixels
// (OpenPictureBands with that header), not at all for the dry run's memory (PictureMemory with
// the header), whatever the source does on the way (going back to the top, threads). Opens are
// counted by the kernel (inotify's IN_OPEN on the picture), not by the code under test.

#include "engine/sources/memorybudget.h"
#include "engine/sources/pictureheader.h"
#include "engine/sources/picturesource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace parketon::engine {
namespace {

const QString kFixtures = QStringLiteral(FIXTURES_DIR);

QString Fixture(const std::string& name) {
    return kFixtures + u'/' + QString::fromStdString(name);
}

// The opens of one file while it is watched.
class OpenCounter {
public:
    explicit OpenCounter(const QString& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN);
    }
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    bool valid() const { return fd_ >= 0; }

    /** The opens since the last call. */
    int take() {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int fd_;
};

// A crew of `threads` threads, the caller among them, as the cutter hands one to a source.
RunInParallel Threads(int threads) {
    return [threads](int count, const std::function<void(int)>& task) {
        std::vector<std::thread> crew;
        std::atomic<int> next{0};
        const auto work = [&] {
            for (int k = next++; k < count; k = next++) task(k);
        };
        for (int t = 1; t < threads; ++t) crew.emplace_back(work);
        work();
        for (std::thread& thread : crew) thread.join();
    };
}

// Every row, in bands of 7, then a band back at the top (a sequential decoder starts again).
void ReadEverything(BandSource& source) {
    source.decodeInParallel(Threads(3));
    const auto stride = static_cast<std::size_t>(source.width()) * BytesPerPixel(source.layout());
    std::vector<unsigned char> band(stride * 7);
    source.skipRows(0, 3);
    for (int top = 3; top < source.height(); top += 7) {
        source.readRows(top, std::min(7, source.height() - top), band.data(), stride);
    }
    source.readRows(0, 2, band.data(), stride);
    source.verifyRest();
}

TEST(PictureOpens, OnceForTheHeaderAndOnceForThePixels) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string bmp = dir.filePath(QStringLiteral("made.bmp")).toStdString();
    const std::string rle = dir.filePath(QStringLiteral("made-rle.bmp")).toStdString();
    const std::string gif = dir.filePath(QStringLiteral("made.gif")).toStdString();
    const std::string rgb = Fixture("rgb8.png").toStdString();
    ASSERT_EQ(
        std::system(("vips copy " + rgb + " " + bmp + " && convert " + rgb +
                     " -colors 16 -compress RLE BMP3:" + rle + " && convert " + rgb + " " + gif)
                        .c_str()),
        0);
    const struct {
        QString source;
        const char* name;  // as the cut is given it
        bool streamed;
    } rows[] = {
        {Fixture("rgb8.png"), "p.png", true},
        {Fixture("interlaced-rgba8.png"), "p.png", false},  // decoded whole by Qt
        {Fixture("ycc420.jpg"), "p.jpg", true},
        {Fixture("progressive.jpg"), "p.jpg", false},
        {Fixture("rgb-strips3.tif"), "p.tif", true},
        {Fixture("rgb-tiles.tif"), "p.tif", true},
        {Fixture("rgb-planar-tiles.tif"), "p.tif", true},
        {Fixture("float.tif"), "p.tif", false},
        {Fixture("alpha.webp"), "p.webp", false},
        {QString::fromStdString(bmp), "p.bmp", true},
        {QString::fromStdString(rle), "p.bmp", false},  // the window's loader
        {QString::fromStdString(gif), "p.gif", false},  // its size from Qt's reader
        {Fixture("rgb8.png"), "no-extension", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source.toStdString() + " as " + row.name);
        const QString path = dir.filePath(QString::fromLatin1(row.name));
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(row.source, path));
        OpenCounter opens(path);
        ASSERT_TRUE(opens.valid());
        SourceOptions options;
        options.bandRows = 7;
        options.background = 0x80FFFFFF;  // padding with alpha: the opaque-alpha wrapper too
        options.keep = PixelLayout::Bgra8;

        const PictureHeader header = ReadPictureHeader(path, options);
        EXPECT_EQ(opens.take(), 1) << "ReadPictureHeader";
        EXPECT_EQ(header.width, 37);
        EXPECT_EQ(header.height, 29);

        const std::optional<MemoryNeed> need = PictureMemory(path, header, options);
        EXPECT_EQ(opens.take(), 0) << "PictureMemory with the header";
        ASSERT_EQ(need.has_value(), row.name != std::string("p.bmp") || row.streamed);
        if (need) {
            EXPECT_EQ(need->whole, !row.streamed);
        }

        {
            const auto source = OpenPictureBands(path, options, header);
            ReadEverything(*source);
        }
        EXPECT_EQ(opens.take(), 1) << "OpenPictureBands with the header, and every row";

        // The entries for callers without a header open it once each, too.
        EXPECT_EQ(PictureSize(path, options), QSize(37, 29));
        EXPECT_EQ(opens.take(), 1) << "PictureSize";
        {
            const auto source = OpenPictureBands(path, options);
            ReadEverything(*source);
        }
        EXPECT_EQ(opens.take(), 1) << "OpenPictureBands";
        const std::optional<MemoryNeed> again = PictureMemory(path, options);
        EXPECT_LE(opens.take(), 1) << "PictureMemory";
        ASSERT_EQ(again.has_value(), need.has_value());
        if (need) {
            EXPECT_EQ(again->whole, need->whole);
            EXPECT_EQ(again->bytes, need->bytes);
        }
    }
}

// A picture replaced between the planner's look at its header and the cut: refused, naming
// both sizes, before a row is decoded; the same size passes.
TEST(PictureOpens, APictureReplacedAfterItsHeaderWasReadIsRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string big = Fixture("big.png").toStdString();
    const struct {
        const char* name;
        std::string replacement;  // a vips command's output of the 4000 x 3000 picture
    } rows[] = {
        {"p.png", "[compression=1]"},
        {"p.tif", "[tile,tile-width=64,tile-height=64]"},
        {"p.jpg", ""},
        {"p.bmp", ""},
        {"p.webp", ""},  // decoded whole
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QString::fromLatin1(row.name));
        const QString replacement =
            dir.filePath(QStringLiteral("new-") + QString::fromLatin1(row.name));
        ASSERT_EQ(std::system(("vips copy " + Fixture("rgb8.png").toStdString() + " " +
                               path.toStdString() + " && vips crop " + big + " " +
                               replacement.toStdString() + row.replacement + " 0 0 40 20")
                                  .c_str()),
                  0);
        const PictureHeader header = ReadPictureHeader(path);
        ASSERT_EQ(header.width, 37);
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::rename(replacement, path));
        try {
            OpenPictureBands(path, SourceOptions{}, header);
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.message().toStdString(),
                      QStringLiteral("\"%1\" is 40 x 20 pixels, not 37 x 29 as its header said")
                          .arg(QFileInfo(path).absoluteFilePath())
                          .toStdString());
        }
        EXPECT_NO_THROW(OpenPictureBands(path, SourceOptions{}, ReadPictureHeader(path)));
    }
}

}  // namespace
}  // namespace parketon::engine

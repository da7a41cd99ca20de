// A disk that fills up in the middle of an export, made real with a file-size limit: the tile
// being written fails with "Stream write error", the tiles written before it stay complete,
// an older tile of the same name stays as it was, and no partial or temporary file is left.

#include "core/errors.h"
#include "engine/job/windowexport.h"
#include "engine/plan/tilegrid.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>

namespace parketon {
namespace {

QImage Pattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(1 + x * 5 % 250, 1 + y * 3 % 250, 7));
    return image;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Lowers the file-size limit when asked and puts limit and SIGXFSZ back when it goes.
class FileSizeLimit {
public:
    FileSizeLimit() {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }
    void Lower(rlim_t bytes) {
        const rlimit limit{bytes, old_.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }

private:
    rlimit old_{};
    void (*oldSignal_)(int) = SIG_DFL;
};

TEST(ExportFaults, ADiskThatFillsMidExportKeepsEarlierTilesAndTheOlderTileWhole) {
    const QImage picture = Pattern(100, 50);  // 3 x 2 tiles of 44 x 44
    const engine::TileSize size{44, 44};
    const engine::TileExportJob reference{QString(), size, engine::ComputeTileGrid(100, 50, 44, 44),
                                          picture};

    // What a complete export writes, for comparison.
    QTemporaryDir complete;
    engine::TileExportJob full = reference;
    full.folder = complete.path();
    engine::ExportTiles(full, {});
    const QByteArray firstTile = ReadAll(complete.filePath(QStringLiteral("0-0.bmp")));
    ASSERT_GT(firstTile.size(), 4096);

    // (0, 1) is the second tile written; an older file of that name waits in the folder.
    // After the first tile the disk "fills": no file may grow past 4096 bytes any more.
    QTemporaryDir folder;
    engine::TileExportJob job = reference;
    job.folder = folder.path();
    const QByteArray older("an older tile of the same name");
    {
        QFile file(folder.filePath(QStringLiteral("0-1.bmp")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(older);
    }
    std::vector<std::pair<int, int>> written;
    {
        FileSizeLimit limit;
        try {
            engine::ExportTiles(job, [&](std::int32_t c, std::int32_t r) {
                written.emplace_back(c, r);
                limit.Lower(4096);
            });
            ADD_FAILURE() << "the export went through";
        } catch (const EWriteError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Stream write error"));
        }
    }
    EXPECT_EQ(written, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(ReadAll(folder.filePath(QStringLiteral("0-0.bmp"))), firstTile);
    EXPECT_EQ(ReadAll(folder.filePath(QStringLiteral("0-1.bmp"))), older);
    EXPECT_EQ(Entries(folder.path()),
              (QStringList{QStringLiteral("0-0.bmp"), QStringLiteral("0-1.bmp")}));
}

}  // namespace
}  // namespace parketon

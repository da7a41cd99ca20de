// Batch list files (parketon-cut --from LIST) through the whole command, on a folder of small
// pictures with awkward names: the run ends with status 0, 1 or 2 and nothing escapes; and a
// batch it cuts writes one file per tile of every listed picture, so no two pictures (nor two
// tiles) met on one file. With two shares (--shard 0/2, then 1/2) the shares together write
// exactly the tiles of the whole batch.
//
// Input: one byte choosing the output layout (bits 0-1) and whether to cut in two shares
// (bit 2), then the list file itself.

#include "core/errors.h"
#include "cut/cutapp.h"
#include "engine/codecs/bmp.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSize>

using namespace parketon;

namespace {

// The pictures a list can name, relative to the working folder, with their sizes.
const struct {
    const char* name;
    int width, height;
} kPictures[] = {
    {"a.bmp", 5, 3},       {"{col}.bmp", 2, 2}, {"sub/a.bmp", 3, 3},
    {"sub/b.c.bmp", 4, 1}, {"x y.bmp", 1, 1},
};

constexpr int kTile = 2;

// A scratch folder with the pictures, the working folder of the process; removed at exit.
class Pictures {
public:
    Pictures() {
        root_ = QStringLiteral("/dev/shm/parketon-fuzz-batch-%1").arg(::getpid());
        QDir(root_).removeRecursively();
        for (const auto& p : kPictures) {
            const QString path = root_ + u'/' + QString::fromUtf8(p.name);
            QDir().mkpath(QFileInfo(path).path());
            engine::BmpImage image(p.width, p.height);
            image.fillBlack();
            const auto bytes = image.fileBytes();
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
                    qint64(bytes.size()))
                fuzz::Fail("cannot write a picture", path);
            tiles_.insert(QFileInfo(path).canonicalFilePath(),
                          ((p.width + kTile - 1) / kTile) * ((p.height + kTile - 1) / kTile));
        }
        if (!QDir::setCurrent(root_)) fuzz::Fail("cannot enter the scratch folder", root_);
    }
    ~Pictures() { QDir(root_).removeRecursively(); }

    const QString& root() const { return root_; }
    // Tiles of a listed picture, -1 for a name that is none of them.
    int tilesOf(const QString& name) const {
        return tiles_.value(QFileInfo(name).canonicalFilePath(), -1);
    }

private:
    QString root_;
    QHash<QString, int> tiles_;
};

int Run(const QStringList& arguments) {
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    const int status = cut::RunCutCommand(QStringList{QStringLiteral("parketon-cut")} + arguments,
                                          {outStream, errStream, false, nullptr});
    PARKETON_REQUIRE(status == 0 || status == 1 || status == 2, err);
    PARKETON_REQUIRE(status == 0 || !err.isEmpty(), arguments.join(u' '));
    return status;
}

int TileFilesUnder(const QString& folder) {
    int count = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString suffix = QFileInfo(it.next()).suffix();
        if (suffix == u"bmp" || suffix == u"png") ++count;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Pictures pictures;
    static fuzz::InputFile list("list");
    if (size == 0) return 0;
    const QString& listPath = list.Write(data + 1, size - 1);
    const QString outRoot = pictures.root() + QStringLiteral("/out");
    QDir(outRoot).removeRecursively();

    QStringList arguments{QStringLiteral("--from"), listPath,
                          QStringLiteral("--tile"), QString::number(kTile),
                          QStringLiteral("--jobs"), QStringLiteral("1"),
                          QStringLiteral("--quiet")};
    switch (data[0] & 3) {
        case 0:
            arguments << QStringLiteral("--out") << QStringLiteral("out/{dir}/{stem}");
            break;
        case 1:
            arguments << QStringLiteral("--out") << QStringLiteral("out")
                      << QStringLiteral("--name") << QStringLiteral("{stem}_{col}_{row}.bmp")
                      << QStringLiteral("--manifest") << QStringLiteral("out/{stem}.json");
            break;
        case 2:
            arguments << QStringLiteral("--out") << QStringLiteral("out/{stem}")
                      << QStringLiteral("--name") << QStringLiteral("{dir}-{i}.bmp")
                      << QStringLiteral("--manifest") << QStringLiteral("out/{stem}/m.csv");
            break;
        default:
            arguments << QStringLiteral("--out") << QStringLiteral("out")
                      << QStringLiteral("--name") << QStringLiteral("{col}-{row}-{stem}.png");
            break;
    }
    const bool shares = (data[0] & 4) != 0;
    int status = 0;
    if (shares) {
        for (const char* share : {"0/2", "1/2"}) {
            status = std::max(status, Run(arguments + QStringList{QStringLiteral("--shard"),
                                                                  QString::fromLatin1(share)}));
        }
    } else {
        status = Run(arguments);
    }
    if (status != 0) return 0;

    // Cut: every listed picture is one of ours, and each of its tiles has a file of its own.
    int expected = 0;
    for (QByteArray line :
         QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)).split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) continue;
        const int tiles = pictures.tilesOf(QFile::decodeName(line));
        PARKETON_REQUIRE(tiles >= 0, QString::fromUtf8(line));
        expected += tiles;
    }
    const int written = TileFilesUnder(outRoot);
    PARKETON_REQUIRE(written == expected, QStringLiteral("%1 tile files for %2 tiles of: %3")
                                              .arg(written)
                                              .arg(expected)
                                              .arg(arguments.join(u' ')));
    return 0;
}

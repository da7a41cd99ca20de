// Grey pictures cut by parketon-cut: PNG tiles are grey PNG of the picture's depth, checked
// against the picture by libvips and Pillow (greytiles.py); BMP, JPEG and WebP tiles are the
// files of the picture's colour twin, byte for byte.

#include "tests/support/toolrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

// Runs greytiles.py with `args`; its status, and what it printed in `output`.
int Peer(const QStringList& args, QString* output) {
    QProcess peer;
    peer.setProcessChannelMode(QProcess::MergedChannels);
    peer.start(QStringLiteral(PARKETON_SYSTEM_PYTHON),
               QStringList{QStringLiteral(GREYTILES_SCRIPT)} + args);
    if (!peer.waitForFinished(120000)) return -1;
    *output = QString::fromUtf8(peer.readAll()).trimmed();
    return peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
}

// The pictures greytiles.py makes, and the background each is padded with (with alpha where
// the picture has it, so that the padding shows it).
const struct {
    const char* file;
    const char* background;
} kPictures[] = {{"grey8.png", "#404040"},  {"greya8.png", "#40404080"},
                 {"grey16.png", "#404040"}, {"greya16.png", "#40404080"},
                 {"grey.tif", "#404040"},   {"greya.tif", "#40404080"},
                 {"grey16.tif", "#404040"}, {"grey.jpg", "#404040"}};

class GreyTiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new QTemporaryDir;
        QString output;
        ASSERT_EQ(Peer({QStringLiteral("make"), folder_->path()}, &output), 0)
            << output.toStdString();
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static QString Picture(const char* name) { return folder_->filePath(QLatin1String(name)); }
    static QTemporaryDir* folder_;
};

QTemporaryDir* GreyTiles::folder_ = nullptr;

TEST_F(GreyTiles, PngTilesAreGreyOfThePicturesDepthAndHoldItsSamples) {
    for (const auto& picture : kPictures) {
        SCOPED_TRACE(picture.file);
        QTemporaryDir out;
        const QString tiles = out.filePath(QStringLiteral("tiles"));
        const QString background = QLatin1String(picture.background);
        const auto run =
            cuttest::Cut({Picture(picture.file), QStringLiteral("--tile"), QStringLiteral("16x12"),
                          QStringLiteral("--format"), QStringLiteral("png"),
                          QStringLiteral("--background"), background, QStringLiteral("--out"),
                          tiles, QStringLiteral("--jobs"), QStringLiteral("2")});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        QString output;
        EXPECT_EQ(Peer({QStringLiteral("check"), Picture(picture.file), tiles, QStringLiteral("16"),
                        QStringLiteral("12"), background},
                       &output),
                  0)
            << output.toStdString();
    }
}

// Every file under `folder`, by its path below it.
std::map<QString, QByteArray> FilesUnder(const QString& folder) {
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files[QDir(folder).relativeFilePath(path)] = file.readAll();
    }
    return files;
}

// The formats without grey are cut from BGR rows as before: a grey picture's tiles are those
// of the same samples in colour, and lossless WebP, which is cut from grey rows, widens them
// to exactly the same files.
TEST_F(GreyTiles, OtherFormatsGiveTheFilesOfTheColourTwin) {
    const QStringList formats[] = {
        {QStringLiteral("--format"), QStringLiteral("bmp")},
        {QStringLiteral("--format"), QStringLiteral("bmp"), QStringLiteral("--skip-blank=3")},
        {QStringLiteral("--format"), QStringLiteral("jpg")},
        {QStringLiteral("--format"), QStringLiteral("jpg"), QStringLiteral("--quality"),
         QStringLiteral("95")},
        {QStringLiteral("--format"), QStringLiteral("webp")},
        {QStringLiteral("--format"), QStringLiteral("webp"), QStringLiteral("--lossless")},
        {QStringLiteral("--layout"), QStringLiteral("dz"), QStringLiteral("--format"),
         QStringLiteral("jpg")}};
    int compared = 0;
    for (const auto& picture : kPictures) {
        for (const QStringList& format : formats) {
            SCOPED_TRACE(std::string(picture.file) + " " + format.join(u' ').toStdString());
            QTemporaryDir out;
            std::map<QString, QByteArray> files[2];
            for (int k = 0; k < 2; ++k) {
                const QString source = k == 0 ? Picture(picture.file)
                                              : Picture(picture.file) + QStringLiteral("-rgb.png");
                const QString folder = out.filePath(QString::number(k));
                const auto run = cuttest::Cut(
                    QStringList{source, QStringLiteral("--tile"), QStringLiteral("16"),
                                QStringLiteral("--background"),
                                QLatin1String(picture.background).left(7), QStringLiteral("--out"),
                                folder + QStringLiteral("/t")} +
                    format);
                ASSERT_EQ(run.status, 0) << run.err.toStdString();
                files[k] = FilesUnder(folder);
            }
            ASSERT_GT(files[0].size(), 1u);
            EXPECT_EQ(files[0], files[1]);
            ++compared;
        }
    }
    EXPECT_EQ(compared, 56);
}

}  // namespace

// The Exif orientation through parketon-cut and parketon-join: one asymmetric picture saved by
// Pillow under each of the eight orientations (orientation.py) gives, applied, the picture as
// Pillow shows it in every case, flat and as a pyramid; as stored, the tiles of its pixels as
// they lie in the file; no tile holds an orientation; a transposed picture larger than the
// memory budget allows decoded whole is cut band by band.

#include "tests/join/jointool.h"
#include "tests/support/toolrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

// Runs orientation.py with `args`; its status, and what it printed in `output`.
int Peer(const QStringList& args, QString* output) {
    QProcess peer;
    peer.setProcessChannelMode(QProcess::MergedChannels);
    peer.start(QStringLiteral(PARKETON_SYSTEM_PYTHON),
               QStringList{QStringLiteral(ORIENTATION_SCRIPT)} + args);
    if (!peer.waitForFinished(120000)) return -1;
    *output = QString::fromUtf8(peer.readAll()).trimmed();
    return peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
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

QJsonObject ReadJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

class Orientation : public ::testing::Test {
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
    static QString Picture(const QString& name) { return folder_->filePath(name); }
    static QString Picture(int orientation, const char* extension) {
        return Picture(QStringLiteral("o%1.%2").arg(orientation).arg(QLatin1String(extension)));
    }
    static QTemporaryDir* folder_;
};

QTemporaryDir* Orientation::folder_ = nullptr;

const QString kTile = QStringLiteral("64x48");

TEST_F(Orientation, AppliedTheFlatCutShowsThePictureAsPillowDoesUnderEachOrientation) {
    for (const char* extension : {"png", "tif", "jpg", "webp"}) {
        std::map<QString, QByteArray> upright;
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(Picture(orientation, extension).toStdString());
            QTemporaryDir out;
            const QString tiles = out.filePath(QStringLiteral("tiles"));
            const QString manifest = out.filePath(QStringLiteral("cut.json"));
            const auto run = cuttest::Cut(
                {Picture(orientation, extension), QStringLiteral("--orientation"),
                 QStringLiteral("apply"), QStringLiteral("--tile"), kTile,
                 QStringLiteral("--format"), QStringLiteral("png"), QStringLiteral("--out"), tiles,
                 QStringLiteral("--manifest"), manifest});
            ASSERT_EQ(run.status, 0) << run.err.toStdString();
            QString output;
            EXPECT_EQ(Peer({QStringLiteral("check"), Picture(orientation, extension), tiles,
                            QStringLiteral("64"), QStringLiteral("48")},
                           &output),
                      0)
                << output.toStdString();
            const QJsonObject fields = ReadJson(manifest);
            EXPECT_EQ(fields.value(QStringLiteral("picture_width")).toInt(), 523);
            EXPECT_EQ(fields.value(QStringLiteral("orientation")).toInt(1), orientation);
            EXPECT_EQ(fields.value(QStringLiteral("orientation_applied")).toInt(1), orientation);
            // The lossless files hold the same picture: the same tiles, byte for byte.
            if (QLatin1String(extension) == u"jpg") continue;
            const auto files = FilesUnder(tiles);
            if (orientation == 1) {
                upright = files;
            } else {
                EXPECT_TRUE(files == upright);
            }
        }
    }
}

TEST_F(Orientation, APyramidIsTheSameUnderEveryOrientationAndItsTilesHoldNone) {
    std::map<QString, QByteArray> upright;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        QTemporaryDir out;
        // Applied by default for a pyramid; its JPEG tiles made from the picture as shown.
        const auto run =
            cuttest::Cut({Picture(orientation, "png"), QStringLiteral("--layout"),
                          QStringLiteral("dz"), QStringLiteral("--tile"), QStringLiteral("128"),
                          QStringLiteral("--out"), out.filePath(QStringLiteral("pyramid"))});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const auto files = FilesUnder(out.path());
        ASSERT_TRUE(files.count(QStringLiteral("pyramid_files/10/4_2.jpeg")));
        if (orientation == 1) {
            upright = files;
            continue;
        }
        EXPECT_TRUE(files == upright);
        if (orientation == 6) {
            QString output;
            EXPECT_EQ(Peer({QStringLiteral("notags"), out.path()}, &output), 0)
                << output.toStdString();
        }
    }
}

TEST_F(Orientation, StoredCutsThePixelsAsTheyLieInTheFile) {
    // The tag-free file of o6's stored pixels is what a cut as stored must give.
    QTemporaryDir plain;
    ASSERT_EQ(cuttest::Cut({Picture(QStringLiteral("plain6.png")), QStringLiteral("--tile"), kTile,
                            QStringLiteral("--format"), QStringLiteral("png"),
                            QStringLiteral("--out"), plain.path()})
                  .status,
              0);
    const auto want = FilesUnder(plain.path());
    const struct {
        const char* name;
        QStringList args;
    } kCases[] = {
        {"flat by default", {}},
        {"asked for", {QStringLiteral("--orientation"), QStringLiteral("stored")}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir out;
        const QString tiles = out.filePath(QStringLiteral("tiles"));
        const QString manifest = out.filePath(QStringLiteral("cut.json"));
        const auto run = cuttest::Cut(QStringList{Picture(6, "png"), QStringLiteral("--tile"),
                                                  kTile, QStringLiteral("--format"),
                                                  QStringLiteral("png"), QStringLiteral("--out"),
                                                  tiles, QStringLiteral("--manifest"), manifest} +
                                      c.args);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(FilesUnder(tiles) == want);
        const QJsonObject fields = ReadJson(manifest);
        EXPECT_EQ(fields.value(QStringLiteral("picture_width")).toInt(), 301);
        EXPECT_EQ(fields.value(QStringLiteral("orientation")).toInt(1), 6);
        EXPECT_EQ(fields.value(QStringLiteral("orientation_applied")).toInt(1), 1);
    }
    // And a pyramid asked to keep the pixels as stored.
    QTemporaryDir a;
    QTemporaryDir b;
    const QStringList pyramid{QStringLiteral("--layout"), QStringLiteral("dz"),
                              QStringLiteral("--orientation"), QStringLiteral("stored"),
                              QStringLiteral("--out")};
    ASSERT_EQ(cuttest::Cut(QStringList{Picture(6, "png")} + pyramid +
                           QStringList{a.filePath(QStringLiteral("p"))})
                  .status,
              0);
    ASSERT_EQ(cuttest::Cut(QStringList{Picture(QStringLiteral("plain6.png"))} + pyramid +
                           QStringList{b.filePath(QStringLiteral("p"))})
                  .status,
              0);
    EXPECT_TRUE(FilesUnder(a.path()) == FilesUnder(b.path()));
}

TEST_F(Orientation, NoTileOfAnyFormatHoldsAnOrientation) {
    for (const char* format : {"jpg", "png", "webp"}) {
        SCOPED_TRACE(format);
        QTemporaryDir out;
        const auto run = cuttest::Cut({Picture(6, "jpg"), QStringLiteral("--orientation"),
                                       QStringLiteral("apply"), QStringLiteral("--tile"), kTile,
                                       QStringLiteral("--format"), QLatin1String(format),
                                       QStringLiteral("--out"), out.path()});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        QString output;
        EXPECT_EQ(Peer({QStringLiteral("notags"), out.path()}, &output), 0) << output.toStdString();
    }
}

TEST_F(Orientation, ATransposedPictureStreamsWithinABudgetThatAWholeDecodeExceeds) {
    // 3000 x 2000 as shown: 22.9 MB decoded whole at 4 bytes a pixel, against 18 MB.
    const QStringList options{
        QStringLiteral("--orientation"), QStringLiteral("apply"),    QStringLiteral("--tile"),
        QStringLiteral("256"),           QStringLiteral("--format"), QStringLiteral("png"),
        QStringLiteral("--memory"),      QStringLiteral("18M"),      QStringLiteral("--out")};
    QTemporaryDir whole;
    const auto refused = cuttest::Cut(QStringList{Picture(QStringLiteral("big6-progressive.jpg"))} +
                                      options + QStringList{whole.path()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("decoded whole; the memory budget is 18 MB")))
        << refused.err.toStdString();

    QTemporaryDir out;
    QTemporaryDir spool;
    qputenv("TMPDIR", spool.path().toLocal8Bit());
    const auto run = cuttest::Cut(QStringList{Picture(QStringLiteral("big6.png"))} + options +
                                  QStringList{out.path()});
    qunsetenv("TMPDIR");
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    QString output;
    EXPECT_EQ(Peer({QStringLiteral("check"), Picture(QStringLiteral("big6.png")), out.path(),
                    QStringLiteral("256"), QStringLiteral("256")},
                   &output),
              0)
        << output.toStdString();
    // The spooled copy had no name, and is gone.
    EXPECT_TRUE(QDir(spool.path()).isEmpty());
}

TEST_F(Orientation, ACopyThatCannotBeWrittenFailsTheCutAndLeavesNoTile) {
    // The 18 MB copy of the stored picture passes a 4 MB file size limit long before any tile.
    QTemporaryDir out;
    const QString tiles = out.filePath(QStringLiteral("tiles"));
    const auto run = cuttest::RunWithFileSizeLimit(
        QStringLiteral(PARKETON_CUT_EXE),
        {Picture(QStringLiteral("big6.png")), QStringLiteral("--orientation"),
         QStringLiteral("apply"), QStringLiteral("--tile"), QStringLiteral("256"),
         QStringLiteral("--format"), QStringLiteral("png"), QStringLiteral("--out"), tiles},
        4 << 20);
    EXPECT_EQ(run.status, 1) << "-1: killed by a signal";
    EXPECT_EQ(run.err, QStringLiteral("parketon-cut: Cannot write the temporary copy of \"%1\" to "
                                      "orient it: File too large.\n")
                           .arg(Picture(QStringLiteral("big6.png"))));
    EXPECT_TRUE(QDir(tiles).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(Orientation, JoinVerifiesTheCutAsTheManifestSaysItWasOriented) {
    QTemporaryDir out;
    const QString manifest = out.filePath(QStringLiteral("cut.json"));
    ASSERT_EQ(cuttest::Cut({Picture(6, "png"), QStringLiteral("--orientation"),
                            QStringLiteral("apply"), QStringLiteral("--tile"), kTile,
                            QStringLiteral("--format"), QStringLiteral("png"),
                            QStringLiteral("--out"), out.filePath(QStringLiteral("tiles")),
                            QStringLiteral("--manifest"), manifest})
                  .status,
              0);
    const auto verified = cuttest::Join({manifest, QStringLiteral("--verify"), Picture(6, "png")});
    EXPECT_EQ(verified.status, 0) << verified.err.toStdString();
    // Told that the tiles hold the pixels as stored, the check reads the picture so and fails.
    QFile file(manifest);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    text.replace("\"orientation_applied\": 6", "\"orientation_applied\": 1");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    const auto stored = cuttest::Join({manifest, QStringLiteral("--verify"), Picture(6, "png")});
    EXPECT_EQ(stored.status, 1) << stored.err.toStdString();
}

TEST_F(Orientation, AnUnknownChoiceIsBadUsage) {
    const auto run = cuttest::Cut(
        {Picture(6, "png"), QStringLiteral("--orientation"), QStringLiteral("sideways")});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(
        run.err.contains(QStringLiteral("--orientation is apply or stored, not \"sideways\"")))
        << run.err.toStdString();
}

}  // namespace

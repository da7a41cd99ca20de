// Masks cut with the picture's windows, overlaps given as a share of the tile, the shift edge
// and the foreground share: the tiles are checked by masktiles.py with Pillow and numpy
// against the masks themselves, the shift windows against SAHI's slicing rule.

#include "cut/cutoptions.h"
#include "engine/job/cutjob.h"
#include "engine/manifest/manifest.h"
#include "engine/masks/maskbands.h"
#include "join/joinapp.h"
#include "tests/support/toolrun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

using cuttest::Cut;
using cuttest::ToolRun;
using namespace parketon::engine;

// Runs masktiles.py with `args`; its status, and what it printed in `output`.
int Peer(const QStringList& args, QString* output) {
    QProcess peer;
    peer.setProcessChannelMode(QProcess::MergedChannels);
    peer.start(QStringLiteral(PARKETON_SYSTEM_PYTHON),
               QStringList{QStringLiteral(MASKTILES_SCRIPT)} + args);
    if (!peer.waitForFinished(120000)) return -1;
    *output = QString::fromUtf8(peer.readAll()).trimmed();
    return peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
}

ToolRun Join(QStringList args) {
    return cuttest::RunTool(parketon::join::RunJoinCommand, QStringLiteral("parketon-join"),
                            std::move(args));
}

QStringList Words(const char* text) {
    return QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
}

class MaskCut : public ::testing::Test {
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
    static QString File(const QString& name) { return folder_->filePath(name); }
    static QTemporaryDir* folder_;
};

QTemporaryDir* MaskCut::folder_ = nullptr;

TEST_F(MaskCut, TilesHoldTheMasksValuesUnderEachWindowAndRebuildEachMask) {
    // Every mask in each cut: full size with a palette, half size 16-bit, 1-bit at a quarter
    // rounded up, 4-bit palette indices a third across and a half down, the same as BMP, and
    // TIFFs of those (palette in strips and in tiles, 16-bit, 1-bit).
    const char* const masks[] = {"classes=classes.png",   "depth=depth.png", "bits=bits.png",
                                 "regions=regions.png",   "rb=regions.bmp",  "rt=regions.tif",
                                 "rtt=regions-tiled.tif", "dt=depth.tif",    "bt=bits.tif"};
    const struct {
        const char* options;
        const char* out;
        int padding;
    } cases[] = {
        {"--tile 32 --mask-padding 1", "tiles", 1},  // padded at the right and bottom
        {"--tile 32 --overlap 25% --edge shift", "tiles", 0},
        {"--tile 24x20 --overlap 7x3 --edge keep --jobs 3", "tiles.zip", 0},
        {"--tile 32 --overlap 20%x10% --format jpg", "tiles.tar", 0},
        {"--tile 100x40 --edge shift", "tiles.zip", 0},  // wider than the picture
        {"--split 4x3", "tiles", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        QTemporaryDir run;
        const QString out = run.filePath(QString::fromUtf8(c.out));
        const QString manifest = run.filePath(QStringLiteral("tiles.json"));
        QStringList args{File(QStringLiteral("pic.png")), QStringLiteral("--out"), out,
                         QStringLiteral("--manifest"), manifest};
        QStringList check{QStringLiteral("check"), manifest, out, QString::number(c.padding),
                          QStringLiteral("-")};
        for (const char* mask : masks) {
            const QString given = QString::fromUtf8(mask);
            const QString name = given.section(u'=', 0, 0);
            const QString path = File(given.section(u'=', 1));
            args << QStringLiteral("--mask") << name + u'=' + path;
            check << name + u'=' + path;
        }
        const ToolRun cut = Cut(args + Words(c.options));
        ASSERT_EQ(cut.status, 0) << cut.err.toStdString();
        QString output;
        EXPECT_EQ(Peer(check, &output), 0) << output.toStdString();
    }
}

TEST_F(MaskCut, ForegroundShareIsNumpysCountAndTheRuleLeavesTheRestOut) {
    const struct {
        const char* options;
        const char* rule;  // as masktiles.py takes it
        bool joinable;     // every tile kept, so that parketon-join can verify the cut
    } cases[] = {
        {"--tile 16 --overlap 50% --foreground classes=1,3 --min-foreground 0.4", "classes=1,3:0.4",
         false},
        // Only the pixels inside the picture count, not the padding.
        {"--tile 32 --foreground classes=0 --mask-padding 0", "classes=0:0", true},
        // A mask at half size: the share of the picture's pixels, each mask value repeated.
        {"--tile 20 --edge shift --foreground depth=0,1,2,3,4,5,6,7,8,9,10 --min-foreground 0",
         "depth=0,1,2,3,4,5,6,7,8,9,10:0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        QTemporaryDir run;
        const QString out = run.filePath(QStringLiteral("tiles"));
        const QString manifest = run.filePath(QStringLiteral("tiles.json"));
        const QString classes = QStringLiteral("classes=") + File(QStringLiteral("classes.png"));
        const QString depth = QStringLiteral("depth=") + File(QStringLiteral("depth.png"));
        const ToolRun cut =
            Cut(QStringList{File(QStringLiteral("pic.png")), QStringLiteral("--out"), out,
                            QStringLiteral("--manifest"), manifest, QStringLiteral("--mask"),
                            classes, QStringLiteral("--mask"), depth} +
                Words(c.options));
        ASSERT_EQ(cut.status, 0) << cut.err.toStdString();
        QString output;
        EXPECT_EQ(Peer({QStringLiteral("check"), manifest, out, QStringLiteral("0"),
                        QString::fromUtf8(c.rule), classes, depth},
                       &output),
                  0)
            << output.toStdString();
        // Tiles left out hold pixels no file keeps: a verify proves the others and names those
        // as not checked; a rebuild, which would need them, says so rather than fail on a file.
        const ToolRun verify =
            Join({manifest, QStringLiteral("--verify"), File(QStringLiteral("pic.png"))});
        EXPECT_EQ(verify.status, 0) << verify.err.toStdString();
        if (!c.joinable) {
            EXPECT_TRUE(
                verify.err.contains(QStringLiteral("tiles the cut left out below its "
                                                   "least share")))
                << verify.err.toStdString();
            const ToolRun rebuild =
                Join({manifest, QStringLiteral("--out"), out + QStringLiteral("-back.png")});
            EXPECT_EQ(rebuild.status, 1) << rebuild.err.toStdString();
            EXPECT_TRUE(
                rebuild.err.contains(QStringLiteral("left tiles out below its "
                                                    "--min-foreground")))
                << rebuild.err.toStdString();
        }
    }
}

TEST_F(MaskCut, JoinVerifiesEveryLayerAndRebuildsEachMaskAsItWas) {
    const char* const masks[] = {"classes=classes.png", "depth=depth.png", "bits=bits.png",
                                 "rb=regions.bmp", "rtt=regions-tiled.tif"};
    const struct {
        const char* options;
        const char* out;
    } cases[] = {
        {"--tile 32", "tiles"},
        {"--tile 32 --overlap 25% --edge shift --mask-padding 1", "tiles"},
        {"--tile 24x20 --overlap 7x3", "tiles.zip"},
        {"--tile 30 --overlap 10%", "tiles.tar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        QTemporaryDir run;
        const QString out = run.filePath(QString::fromUtf8(c.out));
        const QString manifest = run.filePath(QStringLiteral("tiles.json"));
        const QString picture = File(QStringLiteral("pic.png"));
        QStringList args{picture,
                         QStringLiteral("--out"),
                         out,
                         QStringLiteral("--manifest"),
                         manifest,
                         QStringLiteral("--format"),
                         QStringLiteral("png")};
        for (const char* mask : masks) {
            const QString given = QString::fromUtf8(mask);
            args << QStringLiteral("--mask")
                 << given.section(u'=', 0, 0) + u'=' + File(given.section(u'=', 1));
        }
        ASSERT_EQ(Cut(args + Words(c.options)).status, 0);
        const bool folder =
            !out.endsWith(QStringLiteral(".zip")) && !out.endsWith(QStringLiteral(".tar"));
        const QString tiles = folder ? manifest : out;
        const ToolRun verify = Join({tiles, QStringLiteral("--verify"), picture});
        EXPECT_EQ(verify.status, 0) << verify.err.toStdString();
        for (const char* mask : masks) {
            const QString given = QString::fromUtf8(mask);
            const QString rebuilt =
                run.filePath(given.section(u'=', 0, 0) + QStringLiteral(".png"));
            const ToolRun join =
                Join({tiles, QStringLiteral("--layer"), given.section(u'=', 0, 0),
                      QStringLiteral("--out"), rebuilt, QStringLiteral("--quiet")});
            ASSERT_EQ(join.status, 0) << join.err.toStdString();
            QString output;
            EXPECT_EQ(
                Peer({QStringLiteral("same"), rebuilt, File(given.section(u'=', 1))}, &output), 0)
                << given.toStdString() << ": " << output.toStdString();
        }
        if (!folder) continue;
        // A mask tile of each layer replaced by another of the same form and size, but other
        // values: the verify names that tile.
        for (const char* name : {"classes", "depth", "bits", "rb", "rtt"}) {
            const QString tile =
                run.filePath(QStringLiteral("tiles/1-1.%1.png").arg(QLatin1String(name)));
            const QString other =
                run.filePath(QStringLiteral("tiles/0-0.%1.png").arg(QLatin1String(name)));
            ASSERT_TRUE(QFile::rename(tile, tile + QStringLiteral(".kept")));
            ASSERT_TRUE(QFile::copy(other, tile));
            const ToolRun changed = Join({tiles, QStringLiteral("--verify"), picture});
            EXPECT_EQ(changed.status, 1) << name;
            EXPECT_TRUE(changed.err.contains(QStringLiteral("Mask tile \"%1\" holds").arg(tile)))
                << changed.err.toStdString();
            QFile::remove(tile);
            QFile::rename(tile + QStringLiteral(".kept"), tile);
        }
        // A missing mask tile too.
        const QString gone = run.filePath(QStringLiteral("tiles/0-1.depth.png"));
        QFile::remove(gone);
        const ToolRun missing = Join({tiles, QStringLiteral("--verify"), picture});
        EXPECT_EQ(missing.status, 1);
        EXPECT_TRUE(missing.err.contains(QStringLiteral("Mask tile \"%1\" is missing").arg(gone)))
            << missing.err.toStdString();
    }
}

TEST_F(MaskCut, ABatchFindsEachPicturesMaskThroughItsTemplate) {
    // Two pictures of one size, each with its own mask beside it, named after the picture.
    QTemporaryDir run;
    const QString pictures[] = {run.filePath(QStringLiteral("north.png")),
                                run.filePath(QStringLiteral("south.png"))};
    const QString masks[] = {File(QStringLiteral("classes.png")),
                             File(QStringLiteral("depth.png"))};
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(QFile::copy(File(QStringLiteral("pic.png")), pictures[k]));
        ASSERT_TRUE(QFile::copy(
            masks[k],
            QString(pictures[k]).replace(QStringLiteral(".png"), QStringLiteral(".m.png"))));
    }
    const ToolRun cut =
        Cut({pictures[0], pictures[1], QStringLiteral("--tile"), QStringLiteral("40"),
             QStringLiteral("--mask"), QStringLiteral("m={dir}/{stem}.m.png"),
             QStringLiteral("--out"), run.filePath(QStringLiteral("{stem}")),
             QStringLiteral("--manifest"), run.filePath(QStringLiteral("{stem}.json"))});
    ASSERT_EQ(cut.status, 0) << cut.err.toStdString();
    for (int k = 0; k < 2; ++k) {
        const QString stem = QFileInfo(pictures[k]).completeBaseName();
        QString output;
        EXPECT_EQ(Peer({QStringLiteral("check"), run.filePath(stem + QStringLiteral(".json")),
                        run.filePath(stem), QStringLiteral("0"), QStringLiteral("-"),
                        QStringLiteral("m=") + masks[k]},
                       &output),
                  0)
            << stem.toStdString() << ": " << output.toStdString();
    }
}

TEST_F(MaskCut, BadMasksAreRefusedInOneLineBeforeAnythingIsWritten) {
    const struct {
        const char* options;  // {} is the fixtures' folder
        int status;
        const char* message;
    } cases[] = {
        {"--mask m={}/lossy.jpg", 2, "lossy.jpg\": JPEG is lossy"},
        {"--mask m={}/lossy.webp", 2, "lossy.webp\": lossy WebP"},
        {"--mask m={}/lossy.tif", 2, "lossy.tif\": a JPEG-, WebP- or JPEG XL-compressed TIFF"},
        {"--mask m={}/narrow.png", 2, "narrow.png\" is 89 x 70 pixels: neither the size of"},
        {"--mask m={}/colour.png", 2, "colour.png\": a mask holds grey or palette values"},
        {"--mask m={}/missing.png", 1, "Cannot open file \"{}/missing.png\""},
        {"--mask m={}/bits.png --mask-padding 2", 2, "does not fit mask \"{}/bits.png\""},
        {"--mask m={}/classes.png --foreground m=300", 2, "300 is not a value of mask"},
        {"--mask m={}/classes.png --foreground n=1", 2, "--foreground wants NAME=V1,V2,..."},
        {"--mask m={}/classes.png --foreground m=1 --min-foreground 1.5", 2,
         "--min-foreground wants a share from 0 to 1"},
        {"--mask m={}/classes.png --mask m={}/depth.png", 2, "two masks are named \"m\""},
        {"--mask m.x={}/classes.png", 2, "--mask wants NAME=PATH"},
        {"--mask m={}/classes.png --layout dz", 2, "not a pyramid"},
        {"--overlap 100%", 2, "a share of the tile below 100 %"},
        // The picture alone fits in 40000 bytes (below), not with its masks' bands.
        {"--tile 32 --mask d={}/depth.png --mask c={}/classes.png --memory 40000", 1,
         "and its masks need 1 MB read in bands of 32 rows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        QTemporaryDir run;
        const QString out = run.filePath(QStringLiteral("tiles"));
        QString options = QString::fromUtf8(c.options);
        options.replace(QStringLiteral("{}"), folder_->path());
        const ToolRun cut =
            Cut(QStringList{File(QStringLiteral("pic.png")), QStringLiteral("--out"), out} +
                options.split(u' '));
        EXPECT_EQ(cut.status, c.status);
        QString message = QString::fromUtf8(c.message);
        message.replace(QStringLiteral("{}"), QFileInfo(folder_->path()).absoluteFilePath());
        const QString first = cut.err.section(u'\n', 0, 0);
        EXPECT_TRUE(first.startsWith(QStringLiteral("parketon-cut: ")) && first.contains(message))
            << cut.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    QTemporaryDir run;
    const ToolRun alone = Cut({File(QStringLiteral("pic.png")), QStringLiteral("--tile"),
                               QStringLiteral("32"), QStringLiteral("--memory"),
                               QStringLiteral("40000"), QStringLiteral("--out"), run.path()});
    EXPECT_EQ(alone.status, 0) << alone.err.toStdString();
}

TEST(MaskManifest, MasksAndSharesReadBackAsWrittenAndBadSharesAreRefused) {
    QTemporaryDir folder;
    Manifest manifest;
    manifest.picture = folder.filePath(QStringLiteral("p.png"));
    manifest.folder = folder.filePath(QStringLiteral("tiles"));
    manifest.plan = MakePlan(90, 70, {45, 35}, EdgeMode::Shift, {5, 5});
    manifest.nameTemplate = QStringLiteral("{col}-{row}.png");
    manifest.format = TileFormat::Png;
    manifest.masks = {
        {QStringLiteral("classes"), folder.filePath(QStringLiteral("c.png")), 3, 1, 1},
        {QStringLiteral("depth"), folder.filePath(QStringLiteral("d.png")), 0, 2, 4}};
    // A share that 17 digits and no fewer give back to the last bit.
    const double shares[] = {0.1 + 0.2, 1.0 / 3, 0, 1};
    for (int k = 0; k < 4; ++k) {
        const TileInfo info = PlanTile(manifest.plan, k / 2, k % 2);
        manifest.tiles.push_back({QStringLiteral("%1-%2.png").arg(k / 2).arg(k % 2), info, false,
                                  shares[k], shares[k] < 0.3});
    }
    const QString path = folder.filePath(QStringLiteral("m.json"));
    WriteManifest(path, manifest);
    const Manifest back = ReadManifest(path);
    EXPECT_EQ(back.masks, manifest.masks);
    ASSERT_EQ(back.tiles.size(), manifest.tiles.size());
    for (std::size_t k = 0; k < back.tiles.size(); ++k) {
        EXPECT_EQ(back.tiles[k].foreground, manifest.tiles[k].foreground) << k;
        EXPECT_EQ(back.tiles[k].sparse, manifest.tiles[k].sparse) << k;
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    for (const char* bad : {"1.5", "-0.25", "1e999"}) {
        QByteArray changed = text;
        changed.replace("\"foreground\": 0.30000000000000004",
                        QByteArray("\"foreground\": ") + bad);
        ASSERT_NE(changed, text);
        EXPECT_THROW(ReadManifestBytes(path, changed), parketon::Error) << bad;
    }
    QByteArray twice = text;
    twice.replace("\"name\": \"depth\"", "\"name\": \"classes\"");
    EXPECT_THROW(ReadManifestBytes(path, twice), parketon::Error);
}

TEST(OverlapShare, PercentagesAreReadExactlyOrRefused) {
    const struct {
        const char* text;
        bool ok;
        OverlapRatio ratio;
    } cases[] = {
        {"20%", true, {200000, 200000}},
        {"0%", true, {0, 0}},
        {"12.5%x10%", true, {125000, 100000}},
        {"99.9999%", true, {999999, 999999}},
        {"29%X7.25%", true, {290000, 72500}},
        {"100%", false, {}},
        {"20", true, {}},  // pixels, as before
        {"-5%", false, {}},
        {"20%%", false, {}},
        {"1.23456%", false, {}},
        {"%", false, {}},
        {"20%x", false, {}},
        {"20%x5", false, {}},
        {".5%", false, {}},
        {"5.%", false, {}},
        {"1e1%", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QStringList args{QStringLiteral("parketon-cut"), QStringLiteral("p.png"),
                               QStringLiteral("--overlap"), QString::fromUtf8(c.text)};
        if (!c.ok) {
            EXPECT_THROW(parketon::cut::ParseCutArguments(args), parketon::UsageError);
            continue;
        }
        const CutRequest request = parketon::cut::ParseCutArguments(args).request;
        if (QString::fromUtf8(c.text).contains(u'%')) {
            ASSERT_TRUE(request.overlapRatio.has_value());
            EXPECT_EQ(*request.overlapRatio, c.ratio);
        } else {
            EXPECT_FALSE(request.overlapRatio.has_value());
        }
    }
}

TEST(OverlapShare, PixelsAreTheTilesShareRoundedDownPerAxis) {
    const struct {
        OverlapRatio ratio;
        TileSize tile;
        Overlap overlap;
    } cases[] = {
        {{200000, 200000}, {512, 512}, {102, 102}},  // SAHI's int(0.2 * 512)
        {{290000, 290000}, {100, 100}, {29, 29}},    // where 0.29 * 100 is 28.999... in floats
        {{200000, 100000}, {44, 30}, {8, 3}},
        {{999999, 0}, {7, 7}, {6, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(OverlapFor(c.ratio, c.tile), c.overlap);
    // The plan takes the overlap the share gives for its tile.
    CutRequest request;
    request.tile = TileSize{44, 30};
    request.overlapRatio = OverlapRatio{500000, 250000};
    const CutPlan plan = PlanForRequest(request, 90, 70);
    EXPECT_EQ(plan.overlap, (Overlap{22, 7}));
    EXPECT_EQ(plan.columns, 4);
}

TEST(MaskScale, WholeFractionsOfThePictureOnlyAndOneFactorWhenRoundedUp) {
    const struct {
        int pictureWidth, pictureHeight, width, height;
        bool ok;
        MaskScale scale;
    } cases[] = {
        {90, 70, 90, 70, true, {1, 1}}, {90, 70, 45, 35, true, {2, 2}},
        {90, 70, 30, 35, true, {3, 2}},  // exact on each axis
        {90, 70, 23, 18, true, {4, 4}},  // 90 / 4 and 70 / 4 rounded up
        {90, 70, 23, 17, false, {}},     // no one factor gives both
        {90, 70, 89, 70, false, {}},    {90, 70, 91, 70, false, {}},
        {90, 70, 0, 70, false, {}},     {1, 1, 1, 1, true, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const auto scale = MaskScaleFor(c.pictureWidth, c.pictureHeight, c.width, c.height);
        ASSERT_EQ(scale.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(scale->factorX, c.scale.factorX);
            EXPECT_EQ(scale->factorY, c.scale.factorY);
        }
    }
}

}  // namespace

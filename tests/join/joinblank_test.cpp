// parketon-join on a pyramid cut with --skip-blank: the tiles its tiles.json leaves out are
// checked as blank by the cut's rule against the picture, a listed tile missing fails, and the
// rebuild fills the tiles left out with the background.

#include "engine/plan/pyramidplan.h"
#include "jointool.h"
#include "tests/support/cutfixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <random>

namespace {

using cuttest::Cut;
using cuttest::Join;
using cuttest::ToolRun;
using parketon::engine::PyramidLayout;

constexpr int kWidth = 300;
constexpr int kHeight = 200;
constexpr int kTile = 64;

// Noise left of x 128; right of it an opaque white block above y 128 and, beside and below it,
// pixels fully transparent that store red. Of the full-size level's 5 x 4 tiles, those of
// columns 2 to 4 are blank, the white ones and the transparent ones alike.
QImage BlankAreasPicture() {
    QImage picture(kWidth, kHeight, QImage::Format_ARGB32);
    std::mt19937 random(11);
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            if (x < 128) {
                line[x] =
                    qRgba(static_cast<int>(random() & 0xff), static_cast<int>(random() & 0xff),
                          static_cast<int>(random() & 0xff), 255);
            } else if (x < 256 && y < 128) {
                line[x] = qRgba(255, 255, 255, 255);
            } else {
                line[x] = qRgba(255, 0, 0, 0);
            }
        }
    }
    return picture;
}

struct BlankCase {
    const char* layout;
    PyramidLayout value;
    bool archive;
};

void PrintTo(const BlankCase& c, std::ostream* out) {
    *out << c.layout << (c.archive ? " zip" : " folder");
}

parketon::engine::PyramidPlan PlanOf(PyramidLayout layout) {
    parketon::engine::PyramidOptions options;
    options.layout = layout;
    options.tileSize = kTile;
    options.extension = QStringLiteral("png");
    options.baseName = QStringLiteral("pyr");
    return {kWidth, kHeight, options};
}

class BlankPyramidJoin : public ::testing::TestWithParam<BlankCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        picture_ = dir_.filePath(QStringLiteral("picture.png"));
        ASSERT_TRUE(BlankAreasPicture().save(picture_));
    }

    // Cuts the picture with --skip-blank; returns what parketon-join is given for it.
    QString CutPyramid(const BlankCase& c) {
        const QString out =
            dir_.filePath(c.archive ? QStringLiteral("pyr.zip") : QStringLiteral("pyr"));
        const ToolRun cut = Cut(
            {picture_, QStringLiteral("--layout"), QString::fromLatin1(c.layout),
             QStringLiteral("--tile"), QString::number(kTile), QStringLiteral("--format"),
             QStringLiteral("png"), QStringLiteral("--skip-blank"), QStringLiteral("--out"), out});
        EXPECT_EQ(cut.status, 0) << cut.err.toStdString();
        if (c.archive) return out;
        return dir_.filePath(c.value == PyramidLayout::Dz ? QStringLiteral("pyr.dzi")
                                                          : QStringLiteral("pyr"));
    }

    QTemporaryDir dir_;
    QString picture_;
};

// Verified with nothing said but the IIIF full/ images; rebuilt, the tiles present are the
// source's pixels exactly and those left out the white background (of which the transparent
// ones show nothing else over it).
TEST_P(BlankPyramidJoin, VerifiesAndRebuilds) {
    const BlankCase& c = GetParam();
    const QString pyramid = CutPyramid(c);
    if (!c.archive) {
        const parketon::engine::PyramidPlan plan = PlanOf(c.value);
        const int top = plan.levelCount() - 1;
        ASSERT_FALSE(QFileInfo::exists(dir_.filePath(plan.tilePath(top, 3, 0))));
        ASSERT_FALSE(QFileInfo::exists(dir_.filePath(plan.tilePath(top, 4, 3))));
        ASSERT_TRUE(QFileInfo::exists(dir_.filePath(plan.tilePath(top, 1, 3))));
    }
    const ToolRun verify = Join({pyramid, QStringLiteral("--verify"), picture_});
    EXPECT_EQ(verify.status, 0) << verify.err.toStdString();
    for (const QString& line : verify.err.split(u'\n', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(
            line.startsWith(QStringLiteral("parketon-join: not checked: ")) &&
            (line.contains(QStringLiteral("/full/")) || line.contains(QStringLiteral("more such"))))
            << line.toStdString();
    }

    const QString out = dir_.filePath(QStringLiteral("back.png"));
    const ToolRun rebuild = Join({pyramid, QStringLiteral("--out"), out});
    ASSERT_EQ(rebuild.status, 0) << rebuild.err.toStdString();
    const QImage back = QImage(out).convertToFormat(QImage::Format_ARGB32);
    const QImage source = QImage(picture_).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(back.size(), source.size());
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // A transparent pixel a tile present holds (Deep Zoom's overlap) is kept as it is.
            const QRgb want = source.pixel(x, y);
            const bool filled = qAlpha(want) == 0 && back.pixel(x, y) == qRgba(255, 255, 255, 255);
            ASSERT_TRUE(back.pixel(x, y) == want || filled)
                << "(" << x << ", " << y << "): " << std::hex << back.pixel(x, y);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BlankPyramidJoin,
                         ::testing::Values(BlankCase{"dz", PyramidLayout::Dz, false},
                                           BlankCase{"dz", PyramidLayout::Dz, true},
                                           BlankCase{"zoomify", PyramidLayout::Zoomify, false},
                                           BlankCase{"zoomify", PyramidLayout::Zoomify, true},
                                           BlankCase{"iiif3", PyramidLayout::Iiif3, false},
                                           BlankCase{"iiif3", PyramidLayout::Iiif3, true}));

class BlankPyramidFaults : public BlankPyramidJoin {};

// A tile tiles.json lists that is gone fails naming it; a picture with a pixel that is not
// blank where a tile was left out fails naming the tile left out; a tile there that the list
// leaves out fails too.
TEST_P(BlankPyramidFaults, FailNamingTheTile) {
    const BlankCase& c = GetParam();
    const parketon::engine::PyramidPlan plan = PlanOf(c.value);
    const int top = plan.levelCount() - 1;
    const QString pyramid = CutPyramid(c);

    QImage dot = BlankAreasPicture();
    dot.setPixel(200, 50, qRgba(0, 0, 0, 255));
    const QString other = dir_.filePath(QStringLiteral("dot.png"));
    ASSERT_TRUE(dot.save(other));
    const ToolRun dotted = Join({pyramid, QStringLiteral("--verify"), other});
    EXPECT_EQ(dotted.status, 1);
    EXPECT_TRUE(dotted.err.contains(
        QStringLiteral("Tile \"%1\" (level %2) is left out as blank by tiles.json")
            .arg(dir_.filePath(plan.tilePath(top, 3, 0)))
            .arg(top)))
        << dotted.err.toStdString();

    const QString listed = dir_.filePath(plan.tilePath(top, 0, 1));
    const QString kept = dir_.filePath(QStringLiteral("kept.png"));
    ASSERT_TRUE(QFile::rename(listed, kept));
    const ToolRun missing = Join({pyramid, QStringLiteral("--verify"), picture_});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains(listed)) << missing.err.toStdString();

    ASSERT_TRUE(QFile::rename(kept, listed));
    const QString leftOut = dir_.filePath(plan.tilePath(top, 4, 0));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(leftOut).path()));
    ASSERT_TRUE(QFile::copy(listed, leftOut));
    const ToolRun there = Join({pyramid, QStringLiteral("--verify"), picture_});
    EXPECT_EQ(there.status, 1);
    EXPECT_TRUE(there.err.contains(
        QStringLiteral("Tile \"%1\" is there, but the pyramid's tiles.json leaves it out")
            .arg(leftOut)))
        << there.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Layouts, BlankPyramidFaults,
                         ::testing::Values(BlankCase{"dz", PyramidLayout::Dz, false},
                                           BlankCase{"zoomify", PyramidLayout::Zoomify, false},
                                           BlankCase{"iiif3", PyramidLayout::Iiif3, false}));

// A damaged tiles.json fails in one line naming it and the cause: not JSON, a tile outside its
// level's grid, or the levels of another pyramid.
TEST_P(BlankPyramidFaults, DamagedTileList) {
    const BlankCase& c = GetParam();
    const QString pyramid = CutPyramid(c);
    const QString list =
        dir_.filePath(c.value == PyramidLayout::Dz ? QStringLiteral("pyr_files/tiles.json")
                                                   : QStringLiteral("pyr/tiles.json"));
    const QByteArray good = cuttest::ReadFile(list);
    ASSERT_TRUE(good.contains("\"present\": [[0, 0]]"));
    struct Damage {
        QByteArray bytes;
        const char* cause;
    };
    for (const Damage& d :
         {Damage{good.left(good.size() / 2), "is not valid: "},
          Damage{QByteArray(good).replace("\"present\": [[0, 0]]", "\"present\": [[1, 0]]"),
                 "is not valid: level 0's tile column is not a whole number from 0 to 0"},
          Damage{QByteArray(good)
                     .replace("\"levels\": [",
                              "\"levels\": [{\"level\": 0, "
                              "\"columns\": 1, \"rows\": 1, "
                              "\"present\": []},")
                     .replace("\"level\": 0,\n", "\"level\": 1,\n"),
                 "is not valid: the levels are not numbered"}}) {
        cuttest::WriteFile(list, d.bytes);
        const ToolRun run = Join({pyramid, QStringLiteral("--verify"), picture_});
        EXPECT_EQ(run.status, 1) << d.cause;
        EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(
            QStringLiteral("Tile list \"%1\" %2").arg(list, QLatin1String(d.cause))))
            << run.err.toStdString();
    }
}

}  // namespace

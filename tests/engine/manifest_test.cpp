// The manifest's two forms, JSON and CSV: what is written, what reads back, and what is
// refused.

#include "engine/manifest/manifest.h"
#include "core/errors.h"
#include "engine/codecs/tileencoder.h"
#include "engine/crew/gridcut.h"
#include "engine/job/cutjob.h"
#include "engine/plan/cutplan.h"
#include "engine/plan/tilenames.h"
#include "tests/support/cutfixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using namespace parketon::engine;

CutSettings Settings(const QString& out, int jobs = 1) {
    CutSettings settings;
    settings.outDir = out;
    settings.jobs = jobs;
    return settings;
}

TEST(Manifest, ListsEveryTileColumnByColumn) {
    QTemporaryDir dir;
    const CutPlan plan = MakePlan(100, 50, {44, 44}, EdgeMode::Pad);
    CutSettings settings = Settings(dir.path());
    settings.nameTemplate = QStringLiteral("t{i:02}, \"{x}\".bmp");  // CSV needs quoting here

    const QString csvPath = dir.filePath(QStringLiteral("m.csv"));
    WriteManifest(csvPath, PlannedManifest(QStringLiteral("pic.bmp"), plan, settings));
    QList<QByteArray> lines = cuttest::ReadFile(csvPath).split('\n');
    // The picture-level fields lead as comments; the name needs CSV quoting there too.
    EXPECT_TRUE(lines.contains("# version=2"));
    EXPECT_TRUE(lines.contains("# name=\"t{i:02}, \"\"{x}\"\".bmp\""));
    while (!lines.isEmpty() && lines.front().startsWith('#')) lines.removeFirst();
    ASSERT_EQ(lines.size(), 1 + 6 + 1);  // header, tiles, the empty rest after the last break
    EXPECT_EQ(lines[0], "file,col,row,x,y,width,height,pad_right,pad_bottom,blank");
    EXPECT_EQ(lines[1], "\"t00, \"\"0\"\".bmp\",0,0,0,0,44,44,0,0,0");
    EXPECT_EQ(lines[2], "\"t01, \"\"0\"\".bmp\",0,1,0,44,44,44,0,38,0");
    EXPECT_EQ(lines[6], "\"t05, \"\"88\"\".bmp\",2,1,88,44,44,44,32,38,0");

    const QString jsonPath = dir.filePath(QStringLiteral("m.json"));
    const CutPlan keep = MakePlan(100, 50, {44, 44}, EdgeMode::Keep);
    WriteManifest(jsonPath, PlannedManifest(QStringLiteral("pic.bmp"), keep, settings));
    QJsonParseError error{};
    const QJsonObject root = QJsonDocument::fromJson(cuttest::ReadFile(jsonPath), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(root[QStringLiteral("columns")].toInt(), 3);
    EXPECT_EQ(root[QStringLiteral("rows")].toInt(), 2);
    EXPECT_EQ(root[QStringLiteral("edge")].toString(), QStringLiteral("keep"));
    const QJsonArray tiles = root[QStringLiteral("tiles")].toArray();
    ASSERT_EQ(tiles.size(), 6);
    for (int i = 0; i < 6; ++i) {
        const QJsonObject t = tiles[i].toObject();
        const int col = i / 2, row = i % 2;
        EXPECT_EQ(t[QStringLiteral("col")].toInt(), col);
        EXPECT_EQ(t[QStringLiteral("row")].toInt(), row);
        EXPECT_EQ(t[QStringLiteral("x")].toInt(), col * 44);
        EXPECT_EQ(t[QStringLiteral("y")].toInt(), row * 44);
        EXPECT_EQ(t[QStringLiteral("width")].toInt(), std::min(44, 100 - col * 44));
        EXPECT_EQ(t[QStringLiteral("height")].toInt(), std::min(44, 50 - row * 44));
        EXPECT_EQ(t[QStringLiteral("pad_right")].toInt(), 0);
        EXPECT_EQ(t[QStringLiteral("file")].toString(),
                  QStringLiteral("t%1, \"%2\".bmp").arg(i, 2, 10, QChar(u'0')).arg(col * 44));
    }
}

TEST(Manifest, AFolderInItsPlaceIsACreationError) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.json"));
    ASSERT_TRUE(QDir().mkdir(path));
    EXPECT_THROW(WriteManifest(path, PlannedManifest(QStringLiteral("p.bmp"),
                                                     MakePlan(10, 10, {5, 5}, EdgeMode::Pad),
                                                     Settings(dir.path()))),
                 parketon::EFCreateError);
}

TEST(Manifest, ReadsBackWhatWasWrittenInBothForms) {
    QTemporaryDir dir;
    CutSettings settings;
    // White space at the ends of a folder and a name survives CSV too.
    settings.outDir = dir.filePath(QStringLiteral("tiles "));
    settings.nameTemplate = QStringLiteral("\tt{i:02}, \"{x}\".png");
    settings.format = TileFormat::Png;
    settings.background = 0xff336699;
    const struct {
        const char* name;
        CutPlan plan;
        std::optional<int> skipBlank;
    } cases[] = {
        {"pad", MakePlan(100, 50, {44, 44}, EdgeMode::Pad), std::nullopt},
        {"keep overlap", MakePlan(100, 50, {44, 44}, EdgeMode::Keep, {10, 4}), 3},
        {"drop", MakePlan(100, 50, {44, 44}, EdgeMode::Drop), std::nullopt},
        {"split", MakeSplitPlan(29, 50, {18, 3}), 0},
    };
    for (const auto& c : cases) {
        for (const char* suffix : {"json", "csv"}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << suffix);
            const QString path = dir.filePath(QStringLiteral("m.") + QLatin1String(suffix));
            settings.skipBlank = c.skipBlank;
            std::vector<bool> blank(static_cast<std::size_t>(c.plan.parts()), false);
            if (!blank.empty()) blank[1] = true;
            WriteManifest(path, PlannedManifest(QStringLiteral("some, \"pic\".bmp"), c.plan,
                                                settings, blank));
            const Manifest m = ReadManifest(path);
            EXPECT_EQ(m.version, 2);
            EXPECT_EQ(m.picture, QFileInfo(QStringLiteral("some, \"pic\".bmp")).absoluteFilePath());
            EXPECT_EQ(m.folder, settings.outDir);
            EXPECT_EQ(m.plan.pictureWidth, c.plan.pictureWidth);
            EXPECT_EQ(m.plan.pictureHeight, c.plan.pictureHeight);
            EXPECT_EQ(m.plan.tile, c.plan.tile);
            EXPECT_EQ(m.plan.overlap, c.plan.overlap);
            EXPECT_EQ(m.plan.split.has_value(), c.plan.split.has_value());
            EXPECT_EQ(m.plan.edge, c.plan.edge);
            EXPECT_EQ(m.background, settings.background);
            EXPECT_EQ(m.format, TileFormat::Png);
            EXPECT_EQ(m.nameTemplate, settings.nameTemplate);
            EXPECT_EQ(m.skipBlank, c.skipBlank);
            ASSERT_EQ(m.tiles.size(), static_cast<std::size_t>(c.plan.parts()));
            for (const ManifestTile& tile : m.tiles) {
                const TileInfo p = PlanTile(c.plan, tile.info.col, tile.info.row);
                EXPECT_EQ(tile.info.index, p.index);
                EXPECT_EQ(
                    tile.file,
                    NameTemplate(settings.nameTemplate).render({p.col, p.row, p.x, p.y, p.index}));
                EXPECT_EQ(tile.blank, p.index == 1);
            }
        }
    }
}

// Every field of a CSV manifest is quoted as RFC 4180 has it, the leading "# key=value"
// lines too, so that a picture, a folder or a tile name with a line break reads back.
TEST(Manifest, CsvFieldsWithLineBreaksReadBack) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        QString picture;
        QString folder;
        QString nameTemplate;
    } cases[] = {
        {"picture", QStringLiteral("a\nb/p.bmp"), QStringLiteral("t"),
         QStringLiteral("{col}-{row}.bmp")},
        {"folder", QStringLiteral("p.bmp"), QStringLiteral("t\r\nu"),
         QStringLiteral("{col}-{row}.bmp")},
        {"name", QStringLiteral("p.bmp"), QStringLiteral("t"),
         QStringLiteral("x\n{col}-{row}.bmp")},
        {"a quoted line break", QStringLiteral("\"a\"\n,b.bmp"), QStringLiteral("t"),
         QStringLiteral("\"\n\"{col}-{row}.bmp")},
        {"a line that looks like a field", QStringLiteral("x\n# folder=/elsewhere\n.bmp"),
         QStringLiteral("t"), QStringLiteral("{col}-{row}.bmp")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CutSettings settings;
        settings.outDir = dir.filePath(c.folder);
        settings.nameTemplate = c.nameTemplate;
        const CutPlan plan = MakePlan(100, 50, {44, 44}, EdgeMode::Pad);
        const QString path = dir.filePath(QStringLiteral("m.csv"));
        WriteManifest(path, PlannedManifest(dir.filePath(c.picture), plan, settings));
        const Manifest m = ReadManifest(path);
        EXPECT_EQ(m.picture, dir.filePath(c.picture));
        EXPECT_EQ(m.folder, settings.outDir);
        EXPECT_EQ(m.nameTemplate, c.nameTemplate);
        ASSERT_EQ(m.tiles.size(), 6u);
        EXPECT_EQ(m.tiles[0].file, NameTemplate(c.nameTemplate).render({0, 0, 0, 0, 0}));
    }
}

// The JSON form escapes what JSON requires (the quote, the backslash, every control
// character) and keeps the rest as UTF-8: every tile name and the picture's name read back.
TEST(Manifest, JsonStringsReadBack) {
    QTemporaryDir dir;
    const QString cases[] = {
        QStringLiteral("back\\slash {col}-{row}.bmp"),
        QStringLiteral("\"{col}\"-{row}.bmp"),
        QStringLiteral("tab\tline\ncr\rff\fbs\b{col}-{row}.bmp"),
        QString::fromUtf8("\x01\x1f\x7f {col}-{row}.bmp"),
        QString::fromUtf8("dla\xc5\xbe"
                          "dice \xe6\x97\xa5\xf0\x9f\x98\x80 {col}-{row}.bmp"),
        QStringLiteral("\\u0041 {col}-{row}.bmp"),
    };
    for (const QString& nameTemplate : cases) {
        SCOPED_TRACE(nameTemplate.toStdString());
        CutSettings settings;
        settings.outDir = dir.filePath(QStringLiteral("t"));
        settings.nameTemplate = nameTemplate;
        const CutPlan plan = MakePlan(100, 50, {44, 44}, EdgeMode::Pad);
        const QString picture = dir.filePath(nameTemplate.left(nameTemplate.indexOf(u'{')));
        const QString path = dir.filePath(QStringLiteral("m.json"));
        WriteManifest(path, PlannedManifest(picture, plan, settings));
        const Manifest m = ReadManifest(path);
        EXPECT_EQ(m.picture, picture);
        EXPECT_EQ(m.nameTemplate, nameTemplate);
        ASSERT_EQ(m.tiles.size(), 6u);
        for (const ManifestTile& tile : m.tiles) {
            const TileInfo p = PlanTile(plan, tile.info.col, tile.info.row);
            EXPECT_EQ(tile.file,
                      NameTemplate(nameTemplate).render({p.col, p.row, p.x, p.y, p.index}));
        }
    }
}

TEST(Manifest, RefusesWhatCannotBeRebuilt) {
    QTemporaryDir dir;
    CutSettings settings;
    settings.outDir = dir.path();
    const QString good = dir.filePath(QStringLiteral("good.json"));
    WriteManifest(good, PlannedManifest(QStringLiteral("p.bmp"),
                                        MakePlan(100, 50, {44, 44}, EdgeMode::Pad), settings));
    const QByteArray text = cuttest::ReadFile(good);
    const struct {
        const char* name;
        QByteArray from, to;
        const char* message;
    } cases[] = {
        {"newer version", "\"version\": 2", "\"version\": 3", "version 3"},
        {"not a manifest", "parketon-tiles", "something", "not a tile manifest"},
        {"tile moved", "\"x\": 44", "\"x\": 45", "does not lie where the grid puts column 1"},
        {"grid mismatch", "\"columns\": 3", "\"columns\": 4",
         "4 x 2 tiles, but the grid has 3 x 2"},
        {"broken JSON", "\"tiles\": [", "\"tiles\": [[", "JSON error"},
        {"unknown edge", "\"edge\": \"pad\"", "\"edge\": \"wrap\"", "unknown edge"},
        // Numbers no int holds are refused before any conversion (which would be undefined).
        {"number past int", "\"version\": 2", "\"version\": 1e300",
         "\"version\" is not a whole number"},
        {"tile number past int", "\"x\": 44", "\"x\": 4e9", "\"x\" is not a whole number"},
        {"not a JSON number", "\"x\": 44", "\"x\": inf", "number expected"},
        // Skipping an unknown value recurses: deep nesting is refused, not a stack overflow.
        {"nested too deeply", "\"tiles\": [",
         "\"deep\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + ", \"tiles\": [",
         "values nested too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(text.contains(c.from));
        QByteArray changed = text;
        changed.replace(c.from, c.to);
        const QString path = dir.filePath(QStringLiteral("bad.json"));
        cuttest::WriteFile(path, changed);
        try {
            ReadManifest(path);
            ADD_FAILURE() << "read";
        } catch (const parketon::Error& error) {
            EXPECT_TRUE(error.message().contains(QLatin1String(c.message)))
                << error.message().toStdString();
        }
    }
    EXPECT_THROW(ReadManifest(dir.filePath(QStringLiteral("none.json"))), parketon::EFOpenError);
}

}  // namespace

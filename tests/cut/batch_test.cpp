// Batches and shares: picture fields in paths and names, the shares of a batch, the refusal of
// two pictures writing one file, --keep-going, and a killed share resumed.

#include "engine/job/batch.h"
#include "cut/cutapp.h"
#include "engine/manifest/manifest.h"
#include "tests/support/cutfixtures.h"
#include "tests/support/toolrun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>

#include <unistd.h>

namespace {

using cuttest::Cut;
using cuttest::ToolRun;

using parketon::engine::BatchCollision;
using parketon::engine::BatchPicture;
using parketon::engine::CutPlan;
using parketon::engine::EdgeMode;
using parketon::engine::FieldUse;
using parketon::engine::FillPictureFields;
using parketon::engine::MakePlan;
using parketon::engine::Manifest;
using parketon::engine::ManifestTile;
using parketon::engine::PictureRows;
using parketon::engine::ReadManifest;
using parketon::engine::ShareOfBatch;

// Every file under a folder, by its path below it.
QMap<QString, QByteArray> TreeFiles(const QString& root) {
    QMap<QString, QByteArray> files;
    // Hidden and system entries are included, so files left behind under odd names count as well.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The map is sorted by path. The test of shares relies on this when it compares the keys
        // with a sorted list.
        files.insert(QDir(root).relativeFilePath(path), cuttest::ReadFile(path));
    }
    return files;
}

QStringList Strings(std::initializer_list<QString> list) {
    return QStringList(list);
}

// The two uses fill the fields differently. In a path, {dir} is the picture's whole folder, or "."
// if it has none. In a name template it is the last folder only, "2019" for "scans/2019", and
// braces from a file name are doubled, because the result is still a template whose {col} and
// {row} are filled later.
TEST(BatchFields, FillsStemAndDir) {
    const struct {
        const char* text;
        const char* picture;
        FieldUse use;
        const char* expected;
    } cases[] = {
        {"tiles/{stem}", "scans/2019/img.1.png", FieldUse::Path, "tiles/img.1"},
        {"{dir}/{stem}-t", "scans/2019/img.bmp", FieldUse::Path, "scans/2019/img-t"},
        {"out/{dir}/{stem}", "p.bmp", FieldUse::Path, "out/./p"},
        {"{stem}{stem}", "/a/.bmp", FieldUse::Path, ".bmp.bmp"},  // no stem: the whole name
        {"{stem}_{col}-{row}.bmp", "a/x.bmp", FieldUse::NameTemplate, "x_{col}-{row}.bmp"},
        {"{dir}_{i:03}.png", "scans/2019/x.bmp", FieldUse::NameTemplate, "2019_{i:03}.png"},
        // Braces in a file name stay literal; escaped fields are not fields.
        {"{stem}.bmp", "a/x{y}.bmp", FieldUse::NameTemplate, "x{{y}}.bmp"},
        {"{{stem}}{dir}.bmp", "a/b/x.bmp", FieldUse::NameTemplate, "{{stem}}b.bmp"},
        {"{{{stem}}}.bmp", "x.bmp", FieldUse::NameTemplate, "{{x}}.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // In "{{{stem}}}.bmp" the first two braces are an escaped one, then comes the field, then
        // an escaped closing one. With "x" that gives "{{x}}.bmp", which as a template stands for
        // "{x}.bmp".
        EXPECT_EQ(FillPictureFields(QString::fromUtf8(c.text), QString::fromUtf8(c.picture), c.use),
                  QString::fromUtf8(c.expected));
    }
}

// The plans of a batch with a large picture, small ones and one without tiles.
std::vector<CutPlan> MixedPlans() {
    // The plans make 2,200 + 3 + 0 + 30 + 1 = 2,234 tiles. Nearly all belong to the first picture,
    // so most shares have to begin and end inside it, while the small ones test the borders
    // between pictures.
    return {
        MakePlan(5000, 4400, {100, 100}, EdgeMode::Pad),  // 50 x 44
        MakePlan(300, 100, {100, 100}, EdgeMode::Pad),    // 3 x 1
        MakePlan(50, 50, {100, 100}, EdgeMode::Drop),     // no tiles
        MakePlan(250, 999, {100, 100}, EdgeMode::Keep),   // 3 x 10
        MakePlan(100, 100, {100, 100}, EdgeMode::Pad),    // 1 x 1
    };
}

TEST(BatchShares, DisjointContiguousAndBalanced) {
    const std::vector<CutPlan> plans = MixedPlans();
    std::int64_t total = 0;
    std::int64_t rows = 0;
    for (const CutPlan& plan : plans) {
        total += plan.parts();
        rows += plan.rows;
    }
    // The counts run from one share for everything to far more shares than there are rows.
    for (const int count : {1, 2, 3, 4, 7, 16, 57, 58, 500}) {
        SCOPED_TRACE(count);
        // The shares one after the other are the batch in order, each row exactly once.
        std::vector<std::pair<std::size_t, int>> units;
        std::vector<std::size_t> emptyPictures;
        for (int index = 0; index < count; ++index) {
            const std::vector<PictureRows> share = ShareOfBatch(plans, index, count);
            std::int64_t tiles = 0;
            for (const PictureRows& part : share) {
                // The rows of a part run from firstRow up to but not including endRow. Two equal
                // numbers stand for a picture without tiles, which still has to be handed to a
                // share so that its folder gets made.
                if (part.firstRow == part.endRow) emptyPictures.push_back(part.picture);
                for (int row = part.firstRow; row < part.endRow; ++row) {
                    units.emplace_back(part.picture, row);
                }
                // The check below multiplies instead of dividing, so it stays in whole numbers:
                // with 4 shares an even part would be 558.5 tiles, and a share may be up to 50
                // tiles away from that.
                tiles += parketon::engine::TilesOf(part, plans[part.picture]);
            }
            // Balanced to within a row of the largest picture (50 tiles).
            EXPECT_LE(std::abs(tiles * count - total), 50 * count) << "share " << index;
            // Each share may be run by a process of its own, so the division has to come out the
            // same every time it is worked out.
            EXPECT_EQ(share, ShareOfBatch(plans, index, count));
        }
        std::vector<std::pair<std::size_t, int>> expected;
        // The reference order is picture by picture and row by row. A plan without columns adds
        // nothing, even if it should count rows.
        for (std::size_t p = 0; p < plans.size(); ++p) {
            for (int row = 0; row < plans[p].rows && plans[p].columns > 0; ++row) {
                expected.emplace_back(p, row);
            }
        }
        EXPECT_EQ(units, expected);
        // Picture 2 is the one without tiles, and it must turn up in exactly one share: in none
        // its folder would not be made, in two it would be handled twice.
        EXPECT_EQ(emptyPictures, std::vector<std::size_t>{2});
    }
    // More shares than rows: some are empty (rows narrower than a share's worth may share one).
    int empty = 0;
    for (int index = 0; index < 500; ++index) empty += ShareOfBatch(plans, index, 500).empty();
    // The pictures with tiles have 44 + 1 + 10 + 1 = 56 rows, and a row is not divided, so they
    // fill at most 56 shares. The picture without tiles can keep one more share from being empty,
    // which is the reason for the + 1.
    EXPECT_GE(empty, 500 - (rows + 1));
    EXPECT_LT(empty, 500);
}

TEST(BatchShares, CutWhereTheMiddleOfARowPassesTheShareLine) {
    // 6 tiles in two rows, then 2 in one: the rows' middles fall at 1.5, 4.5 and 7 of 8 tiles,
    // so with two shares (line at 4) the first holds one row and the second the others.
    const std::vector<CutPlan> plans = {MakePlan(30, 20, {10, 10}, EdgeMode::Pad),
                                        MakePlan(20, 10, {10, 10}, EdgeMode::Pad)};
    // The parts read as picture, first row, end row. The first share holds row 0 of picture 0, as
    // 1.5 lies below the line at 4 and 4.5 does not.
    EXPECT_EQ(ShareOfBatch(plans, 0, 2), (std::vector<PictureRows>{{0, 0, 1}}));
    EXPECT_EQ(ShareOfBatch(plans, 1, 2), (std::vector<PictureRows>{{0, 1, 2}, {1, 0, 1}}));
    // Three rows, five shares: two shares stay empty.
    int empty = 0;
    // With five shares the lines lie 8 / 5 = 1.6 tiles apart. The middles 1.5, 4.5 and 7 fall into
    // shares 0, 2 and 4, so shares 1 and 3 get nothing.
    for (int index = 0; index < 5; ++index) empty += ShareOfBatch(plans, index, 5).empty();
    EXPECT_EQ(empty, 2);
}

// Builds one picture of a batch with its fields filled in, without needing a picture file. The
// height equals the tile height, so there is a single row, and the width sets the columns: 30
// gives the tiles 0-0, 1-0 and 2-0.
BatchPicture Planned(const QString& picture, const QString& outDir, const QString& names, int width,
                     const QString& manifest = {}) {
    BatchPicture item;
    item.picture = picture;
    item.plan = MakePlan(width, 10, {10, 10}, EdgeMode::Pad);
    item.settings.outDir = FillPictureFields(outDir, picture, FieldUse::Path);
    item.settings.nameTemplate = FillPictureFields(names, picture, FieldUse::NameTemplate);
    // Without a manifest name the member stays as it was made, and the picture takes part in the
    // check with its tiles alone.
    if (!manifest.isEmpty()) item.manifest = FillPictureFields(manifest, picture, FieldUse::Path);
    return item;
}

// The clashes are worked out from the planned names. A width of 110 gives "a" the columns 0 to 10,
// and its last tile "a10-0.bmp" is also column 0 of "a1". A width of 100 ends at column 9, so the
// two sets of names just fail to meet.
TEST(BatchCollision, TwoPicturesOneFile) {
    const QString plain = QStringLiteral("{col}-{row}.bmp");
    const QString prefixed = QStringLiteral("{stem}{col}-{row}.bmp");
    const QString none;
    // The manifest cases use the same edge: three columns end at "2-0.bmp", so a manifest of that
    // name hits a tile, while "3-0.bmp" is the first name that is free.
    const struct {
        const char* name;
        std::vector<BatchPicture> batch;
        const char* clash;  // nullptr: none
    } cases[] = {
        {"one stem in two folders",
         {Planned(QStringLiteral("a/x.bmp"), QStringLiteral("/t/{stem}"), plain, 30),
          Planned(QStringLiteral("b/x.png"), QStringLiteral("/t/{stem}"), plain, 30)},
         "pictures \"a/x.bmp\" and \"b/x.png\" would both write \"/t/x/0-0.bmp\""},
        {"their folders told apart",
         {Planned(QStringLiteral("a/x.bmp"), QStringLiteral("/t/{dir}/{stem}"), plain, 30),
          Planned(QStringLiteral("b/x.png"), QStringLiteral("/t/{dir}/{stem}"), plain, 30)},
         nullptr},
        {"one folder, names told apart",
         {Planned(QStringLiteral("a/x.bmp"), QStringLiteral("/t"), prefixed, 30),
          Planned(QStringLiteral("a/y.bmp"), QStringLiteral("/t"), prefixed, 30)},
         nullptr},
        // "a1" with column 0 and "a" with column 10 both give "a10-0.bmp".
        {"different templates meeting on one name",
         {Planned(QStringLiteral("a1.bmp"), QStringLiteral("/t"), prefixed, 30),
          Planned(QStringLiteral("a.bmp"), QStringLiteral("/t"), prefixed, 110)},
         "would both write \"/t/a10-0.bmp\""},
        {"the same, one column short of meeting",
         {Planned(QStringLiteral("a1.bmp"), QStringLiteral("/t"), prefixed, 30),
          Planned(QStringLiteral("a.bmp"), QStringLiteral("/t"), prefixed, 100)},
         nullptr},
        {"one manifest for two pictures",
         {Planned(QStringLiteral("x.bmp"), QStringLiteral("/t/{stem}"), plain, 30,
                  QStringLiteral("/m/list.csv")),
          Planned(QStringLiteral("y.bmp"), QStringLiteral("/t/{stem}"), plain, 30,
                  QStringLiteral("/m/list.csv"))},
         "would both write \"/m/list.csv\""},
        {"a manifest named like one of the tiles beside it",
         {Planned(QStringLiteral("x.bmp"), QStringLiteral("/t"), plain, 30,
                  QStringLiteral("/t/2-0.bmp"))},
         "the manifest of \"x.bmp\" would replace the tile \"/t/2-0.bmp\" of \"x.bmp\""},
        {"a manifest named like a tile of another picture, which is not the batch's first",
         {Planned(QStringLiteral("w.bmp"), QStringLiteral("/u"), plain, 30),
          Planned(QStringLiteral("x.bmp"), QStringLiteral("/t"), plain, 30),
          Planned(QStringLiteral("y.bmp"), QStringLiteral("/v"), plain, 30,
                  QStringLiteral("/t/2-0.bmp"))},
         "the manifest of \"y.bmp\" would replace the tile \"/t/2-0.bmp\" of \"x.bmp\""},
        {"a manifest beside the tiles under a name of its own",
         {Planned(QStringLiteral("x.bmp"), QStringLiteral("/t"), plain, 30,
                  QStringLiteral("/t/3-0.bmp"))},
         nullptr},
        {"a picture twice",
         {Planned(QStringLiteral("x.bmp"), QStringLiteral("/t/{stem}"), plain, 30),
          Planned(QStringLiteral("x.bmp"), QStringLiteral("/t/{stem}"), plain, 30)},
         "would both write"},
        // The second archive would replace the first, whatever their tiles are called.
        {"one archive, names told apart",
         {Planned(QStringLiteral("a/x.bmp"), QStringLiteral("/t/all.zip"), prefixed, 30),
          Planned(QStringLiteral("a/y.bmp"), QStringLiteral("/t/all.zip"), prefixed, 30)},
         "pictures \"a/x.bmp\" and \"a/y.bmp\" would both write \"/t/all.zip\" (put {stem} in "
         "--out)"},
        {"one stem, one tar in two spellings",
         {Planned(QStringLiteral("a/x.bmp"), QStringLiteral("/t/all.TAR"), prefixed, 30),
          Planned(QStringLiteral("b/x.png"), QStringLiteral("/t/../t/all.TAR"), prefixed, 30)},
         "would both write \"/t/all.TAR\" (put {dir} in --out)"},
        {"an archive each",
         {Planned(QStringLiteral("a/x.bmp"), QStringLiteral("/t/{stem}.zip"), plain, 30),
          Planned(QStringLiteral("a/y.bmp"), QStringLiteral("/t/{stem}.zip"), plain, 30)},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clash = BatchCollision(c.batch);
        if (c.clash == nullptr) {
            // The text after << is evaluated only when the check fails, so the empty optional is
            // not read when all is well.
            EXPECT_FALSE(clash.has_value()) << clash->toStdString();
        } else {
            ASSERT_TRUE(clash.has_value());
            // Part of the message is enough here. The longer expected texts also pin the order of
            // the pictures and the advice at the end.
            EXPECT_TRUE(clash->contains(QString::fromUtf8(c.clash))) << clash->toStdString();
        }
    }
}

// The advice of a collision names what would tell the files apart: {dir} when {stem} is
// there already, --manifest when two manifests meet.
TEST(BatchCollision, AdviceFitsTheCollision) {
    const QString plain = QStringLiteral("{col}-{row}.bmp");
    // notAdvice is a text that must not appear, because it would send the user to an option that
    // cannot help; nullptr leaves that check out.
    const struct {
        const char* name;
        std::vector<BatchPicture> batch;
        const char* advice;
        const char* notAdvice;
    } cases[] = {
        {"no field at all",
         {Planned(QStringLiteral("a/x.bmp"), QStringLiteral("/t"), plain, 30),
          Planned(QStringLiteral("a/y.bmp"), QStringLiteral("/t"), plain, 30)},
         "{stem}",
         nullptr},
        {"{stem} there already",
         {Planned(QStringLiteral("a/x.bmp"), QStringLiteral("/t/{stem}"), plain, 30),
          Planned(QStringLiteral("b/x.png"), QStringLiteral("/t/{stem}"), plain, 30)},
         "{dir}",
         "put {stem}"},
        {"two manifests",
         {Planned(QStringLiteral("x.bmp"), QStringLiteral("/t/{stem}"), plain, 30,
                  QStringLiteral("/m/list.csv")),
          Planned(QStringLiteral("y.bmp"), QStringLiteral("/t/{stem}"), plain, 30,
                  QStringLiteral("/m/list.csv"))},
         "--manifest",
         "--out or --name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clash = BatchCollision(c.batch);
        // The optional is read on the next lines, so a batch without a clash has to end the test
        // here.
        ASSERT_TRUE(clash.has_value());
        EXPECT_TRUE(clash->contains(QLatin1String(c.advice))) << clash->toStdString();
        if (c.notAdvice != nullptr) {
            EXPECT_FALSE(clash->contains(QLatin1String(c.notAdvice))) << clash->toStdString();
        }
    }
}

// Gives each test a temporary folder of its own with the subfolders "a" and "b", so that pictures
// can share a name and differ by folder. The tests write real pictures there, run the whole cut
// command on them, and look at the status, the messages and the files. The folder goes with the
// fixture.
class BatchCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running, so no test works with
        // paths in a folder that was not made.
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("a"))));
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("b"))));
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // The suffix of the name decides the format in which the picture is saved.
    QString picture(const QString& name, int width, int height) const {
        const QString file = path(name);
        // This has to be EXPECT: the ASSERT macros return without a value, which a function
        // returning a QString cannot do.
        EXPECT_TRUE(cuttest::PhotoLike(width, height).save(file));
        return file;
    }

    QTemporaryDir dir_;
};

TEST_F(BatchCommand, NamesEachPictureItsOwnFiles) {
    const QString x = picture(QStringLiteral("a/x.bmp"), 100, 50);
    const QString y = picture(QStringLiteral("b/y.png"), 60, 90);
    const QString list = path(QStringLiteral("list.txt"));
    // The list ends its line with a carriage return and has an empty line after it, so the command
    // has to strip the first and pass over the second.
    cuttest::WriteFile(list, (y + QStringLiteral("\r\n\n")).toUtf8());
    // One picture comes from the command line and the other from the list, and both have to end up
    // in one batch.
    const ToolRun run = Cut({x, QStringLiteral("--from"), list, QStringLiteral("--out"),
                             path(QStringLiteral("t/{stem}")), QStringLiteral("--name"),
                             QStringLiteral("{dir}_{col}-{row}.bmp")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // Each picture's folder holds exactly what a run of that picture alone writes.
    for (const auto& [stem, dirName, source] :
         {std::tuple{QStringLiteral("x"), QStringLiteral("a"), x},
          std::tuple{QStringLiteral("y"), QStringLiteral("b"), y}}) {
        SCOPED_TRACE(stem.toStdString());
        // The reference run gets the folder's name written out where the batch used {dir}, so
        // equal files show that the field was filled with that name.
        const QString alone = path(QStringLiteral("alone/") + stem);
        ASSERT_EQ(Cut({source, QStringLiteral("--out"), alone, QStringLiteral("--name"),
                       dirName + QStringLiteral("_{col}-{row}.bmp")})
                      .status,
                  0);
        const auto files = cuttest::FolderFiles(path(QStringLiteral("t/") + stem));
        EXPECT_EQ(files, cuttest::FolderFiles(alone));
        EXPECT_TRUE(files.contains(dirName + QStringLiteral("_0-0.bmp")));
    }
    // At the default 44 pixels, 100 x 50 gives 3 x 2 tiles and 60 x 90 gives 2 x 3. The count over
    // the whole tree shows that no other file was written beside the two folders.
    EXPECT_EQ(TreeFiles(path(QStringLiteral("t"))).size(), 3 * 2 + 2 * 3);
}

// A list line with a zero byte names no file; opening it would open the name before the byte.
TEST_F(BatchCommand, RefusesAListLineWithAZeroByte) {
    // This picture must exist: a name that ended at the zero byte would then open without an
    // error, and the run would not be refused.
    picture(QStringLiteral("a/x.bmp"), 10, 10);
    const QString list = path(QStringLiteral("list.txt"));
    // The length is given because the bytes start with a zero, at which a plain C string would
    // end. The 6 bytes are the zero, ".png" and the line break.
    cuttest::WriteFile(list, path(QStringLiteral("a/x.bmp")).toUtf8() + QByteArray("\0.png\n", 6));
    const ToolRun run =
        Cut({QStringLiteral("--from"), list, QStringLiteral("--out"), path(QStringLiteral("t"))});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("line 1: a file name cannot hold a zero byte")))
        << run.err.toStdString();
    // Not even the output folder may be there, so the list is checked before anything is made.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("t"))));
}

TEST_F(BatchCommand, RefusesPicturesWritingOneFileBeforeWritingAny) {
    const QString ax = picture(QStringLiteral("a/x.bmp"), 100, 50);
    const QString bx = picture(QStringLiteral("b/x.bmp"), 100, 50);
    const QString axPng = picture(QStringLiteral("a/x.png"), 100, 50);
    // Each case lets the files meet in another way: the same stem in two folders, one folder for
    // all, one stem with two suffixes, one manifest, and one archive. The third case gives no
    // --out, and its message shows the default place, a folder named by the stem beside the
    // picture.
    const struct {
        QStringList args;
        QString message;
    } cases[] = {
        {{ax, bx, QStringLiteral("--out"), path(QStringLiteral("t/{stem}"))},
         QStringLiteral("would both write \"%1\"").arg(path(QStringLiteral("t/x/0-0.bmp")))},
        {{ax, bx, QStringLiteral("--out"), path(QStringLiteral("t"))},
         QStringLiteral("would both write")},
        {{ax, axPng},
         QStringLiteral("would both write \"%1\"").arg(path(QStringLiteral("a/x/0-0.bmp")))},
        {{ax, bx, QStringLiteral("--out"), path(QStringLiteral("t/{dir}/{stem}")),
          QStringLiteral("--manifest"), path(QStringLiteral("t/{stem}.csv"))},
         QStringLiteral("would both write \"%1\"").arg(path(QStringLiteral("t/x.csv")))},
        // Tiles named apart, but one archive, which the second picture would replace.
        {{ax, bx, QStringLiteral("--out"), path(QStringLiteral("t/all.zip")),
          QStringLiteral("--name"), QStringLiteral("{dir}-{col}-{row}.bmp")},
         QStringLiteral("would both write \"%1\" (put {dir} in --out)")
             .arg(path(QStringLiteral("t/all.zip")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const ToolRun run = Cut(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("t"))));
        // The case without --out would write beside the picture and not under "t", so both places
        // are looked at.
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("a/x"))));
    }
}

// No tile or manifest of a run may be one of its input pictures: they are told apart by the
// file they are (device and inode), so another spelling, a symbolic link or a hard link to a
// picture is the picture too. The refusal comes before anything is written.
TEST_F(BatchCommand, RefusesWritingOverAnInputPicture) {
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("real"))));
    // The target "real" is relative and is resolved from the folder that holds the link, so it
    // means the folder made just above.
    ASSERT_EQ(::symlink("real", QFile::encodeName(path(QStringLiteral("link"))).constData()), 0);
    const QString tileNamed = picture(QStringLiteral("real/0-0.bmp"), 100, 50);
    const QString a = picture(QStringLiteral("a/a.bmp"), 100, 50);
    // The name is what "{stem}_{col}-{row}.bmp" gives for the first tile of "a.bmp", so cutting
    // that picture would write over this one.
    const QString second = picture(QStringLiteral("a/a_0-0.bmp"), 60, 40);
    const QString jsonNamed = path(QStringLiteral("a/pic.json"));
    // The format is named because the suffix "json" says nothing to QImage.
    ASSERT_TRUE(cuttest::PhotoLike(30, 20).save(jsonNamed, "BMP"));
    const QString linked = picture(QStringLiteral("b/p.bmp"), 100, 50);
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("hard"))));
    // A hard link has no target to follow: both names are equally the file, so comparing resolved
    // paths would not find the match. "1-0.bmp" is the second of the three tiles in the top row of
    // this picture.
    ASSERT_EQ(::link(QFile::encodeName(linked).constData(),
                     QFile::encodeName(path(QStringLiteral("hard/1-0.bmp"))).constData()),
              0);
    const struct {
        const char* name;
        QStringList args;
        QString victim;  // an input picture that must come out unchanged
        QString message;
    } cases[] = {
        {"a picture named like its first tile, cut into its own folder",
         {tileNamed, QStringLiteral("--out"), path(QStringLiteral("real"))},
         tileNamed,
         QStringLiteral("would replace the picture")},
        {"the same folder spelt through a symbolic link",
         {path(QStringLiteral("link/0-0.bmp")), QStringLiteral("--out"),
          path(QStringLiteral("real"))},
         tileNamed,
         QStringLiteral("would replace the picture")},
        {"a later picture of the batch named like a tile of an earlier one",
         {a, second, QStringLiteral("--out"), path(QStringLiteral("a")), QStringLiteral("--name"),
          QStringLiteral("{stem}_{col}-{row}.bmp")},
         second,
         QStringLiteral("would replace the picture")},
        {"the same, the tile's picture not the first of the batch",
         {linked, a, second, QStringLiteral("--out"), QStringLiteral("{dir}"),
          QStringLiteral("--name"), QStringLiteral("{stem}_{col}-{row}.bmp")},
         second,
         QStringLiteral("the tile \"%1\" of \"%2\" would replace the picture \"%1\"")
             .arg(second, a)},
        {"a hard link to the picture where a tile goes",
         {linked, QStringLiteral("--out"), path(QStringLiteral("hard"))},
         linked,
         QStringLiteral("would replace the picture")},
        {"the manifest is the picture",
         {jsonNamed, QStringLiteral("--out"), path(QStringLiteral("t")),
          QStringLiteral("--manifest"), jsonNamed},
         jsonNamed,
         QStringLiteral("would replace the picture")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes are read before the run, since a cut that went ahead would change the picture
        // even if it reported an error afterwards.
        const QByteArray before = cuttest::ReadFile(c.victim);
        const ToolRun run = Cut(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(cuttest::ReadFile(c.victim) == before);
        // Only the manifest case sends its tiles to "t", and it has to be refused before that
        // folder is made.
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("t"))));
    }
    // The same picture cut into another folder is fine.
    EXPECT_EQ(Cut({tileNamed, QStringLiteral("--out"), path(QStringLiteral("t"))}).status, 0);
}

// Two spellings of one folder, through a symbolic link, are one folder.
TEST_F(BatchCommand, RefusesTwoPicturesWritingOneFolderThroughALink) {
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("real"))));
    ASSERT_EQ(::symlink("real", QFile::encodeName(path(QStringLiteral("link"))).constData()), 0);
    const QString x = picture(QStringLiteral("real/x.bmp"), 100, 50);
    const QString y = picture(QStringLiteral("real/y.bmp"), 60, 40);
    const QString yByLink = path(QStringLiteral("link/y.bmp"));
    // {dir} becomes ".../real" for one picture and ".../link" for the other. As texts the two
    // output folders differ, and both would receive a "0-0.bmp". Neither exists yet, so the match
    // has to be found through the folder above them.
    const ToolRun run = Cut({x, yByLink, QStringLiteral("--out"), QStringLiteral("{dir}/t")});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.contains(QLatin1String("would both write"))) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("real/t"))));
    // Two manifests, one file.
    const ToolRun manifests =
        Cut({x, yByLink, QStringLiteral("--out"), path(QStringLiteral("tiles/{stem}")),
             QStringLiteral("--manifest"), QStringLiteral("{dir}/m.json")});
    EXPECT_EQ(manifests.status, 2);
    EXPECT_TRUE(manifests.err.contains(QLatin1String("would both write")))
        << manifests.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("tiles"))));
}

TEST_F(BatchCommand, KeepGoingCutsTheOthersAndListsTheFailures) {
    const QString first = picture(QStringLiteral("a/first.bmp"), 100, 50);
    const QString blocked = picture(QStringLiteral("a/blocked.bmp"), 100, 50);
    const QString last = picture(QStringLiteral("a/last.png"), 50, 50);
    const QString garbage = path(QStringLiteral("a/garbage.bmp"));
    // 200 equal bytes are a readable file without the start of any picture format, so the failure
    // lies in its contents and not in opening it.
    cuttest::WriteFile(garbage, QByteArray(200, 'z'));
    // A file where the folder of one picture's tiles should be: found while planning.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("t"))));
    cuttest::WriteFile(path(QStringLiteral("t/blocked")), "x");
    const QString out = path(QStringLiteral("t/{stem}"));

    // By default the first failure ends the run with its message, as for one picture.
    const ToolRun stop = Cut({first, blocked, last, QStringLiteral("--out"), out});
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.err, QStringLiteral("parketon-cut: Cannot create folder \"%1\". Not a "
                                       "directory.\n")
                            .arg(path(QStringLiteral("t/blocked"))));
    // The first picture comes before the blocked one, yet it has no folder: all pictures are
    // planned before the first is cut, and the failure was found in the planning.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("t/first"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("t/last"))));
    // A picture that cannot be read stops the run before anything is written.
    const ToolRun unreadable = Cut({garbage, last, QStringLiteral("--out"), out});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err, QStringLiteral("parketon-cut: Bitmap image is not valid.\n"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("t/last"))));

    // The two pictures that fail stand in the middle, so the last one shows that the run went on
    // after them.
    const ToolRun going = Cut({first, garbage, blocked, last, QStringLiteral("--out"), out,
                               QStringLiteral("--keep-going")});
    EXPECT_EQ(going.status, 1);
    // The status is still 1 although two pictures were cut, and the summary names each failure by
    // the picture as it was given on the command line.
    EXPECT_EQ(going.err, QStringLiteral("parketon-cut: 2 of 4 pictures failed:\n"
                                        "  %1: Bitmap image is not valid.\n"
                                        "  %2: Cannot create folder \"%3\". Not a directory.\n")
                             .arg(garbage, blocked, path(QStringLiteral("t/blocked"))));
    // The 100 x 50 picture gives 3 x 2 tiles and the 50 x 50 one 2 x 2.
    EXPECT_EQ(cuttest::FolderFiles(path(QStringLiteral("t/first"))).size(), 6);
    EXPECT_EQ(cuttest::FolderFiles(path(QStringLiteral("t/last"))).size(), 4);
    EXPECT_EQ(
        Cut({first, last, QStringLiteral("--out"), out, QStringLiteral("--keep-going")}).status, 0);
    // A dry run reports the pictures it could not plan as well.
    const ToolRun dry = Cut({garbage, last, QStringLiteral("--out"), out,
                             QStringLiteral("--keep-going"), QStringLiteral("--dry-run")});
    // The option does not hide a failure from the caller: the plan of the good picture is printed,
    // and the status tells that the other had none.
    EXPECT_EQ(dry.status, 1);
    EXPECT_TRUE(dry.out.contains(QStringLiteral("file: ") + last)) << dry.out.toStdString();
    EXPECT_EQ(dry.err, QStringLiteral("parketon-cut: 1 of 2 pictures failed:\n"
                                      "  %1: Bitmap image is not valid.\n")
                           .arg(garbage));
}

TEST_F(BatchCommand, SharesTogetherWriteOneRunEachFileOnce) {
    const QStringList pictures = {picture(QStringLiteral("a/wide.bmp"), 300, 260),
                                  picture(QStringLiteral("a/small.png"), 70, 40),
                                  picture(QStringLiteral("b/tall.bmp"), 40, 500),
                                  picture(QStringLiteral("b/tiny.bmp"), 10, 10)};
    // With --edge drop: tile rows 8 + 1 + 15, and the tiny picture has none.
    const QStringList dropped = {QStringLiteral("--tile"), QStringLiteral("32"),
                                 QStringLiteral("--edge"), QStringLiteral("drop")};
    // Overlapping tiles repeat pixels from the rows next to them, so a share has to read beyond
    // its own rows at its borders.
    const QStringList overlapping = {QStringLiteral("--tile"), QStringLiteral("32"),
                                     QStringLiteral("--overlap"), QStringLiteral("8x4"),
                                     QStringLiteral("--skip-blank")};
    const QStringList split = {QStringLiteral("--split"), QStringLiteral("3x5")};
    for (const QStringList& options : {dropped, overlapping, split}) {
        SCOPED_TRACE(options.join(u' ').toStdString());
        // The hash gives each set of options folders of its own, so the tiles of one set are not
        // counted in the next.
        const QString set = QString::number(qHash(options.join(u' ')));
        // Cuts all four pictures below one root and returns two views of the result: the files
        // that are there, and the tiles the manifests claim. The extra options are the only
        // difference between the whole run and a share.
        const auto run = [&](const QString& root, const QStringList& extra) {
            const ToolRun result = Cut(
                QStringList(pictures)
                << options << QStringLiteral("--out") << root + QStringLiteral("/{stem}")
                << QStringLiteral("--manifest") << root + QStringLiteral("/{stem}.csv") << extra);
            EXPECT_EQ(result.status, 0) << result.err.toStdString();
            // Tiles by path below the root; the manifests' tiles as "path x y width height".
            QMap<QString, QByteArray> tiles;
            QStringList listed;
            const QMap<QString, QByteArray> files = TreeFiles(root);
            for (auto it = files.begin(); it != files.end(); ++it) {
                if (!it.key().endsWith(QStringLiteral(".csv"))) {
                    tiles.insert(it.key(), it.value());
                    continue;
                }
                const Manifest manifest = ReadManifest(root + u'/' + it.key());
                for (const ManifestTile& tile : manifest.tiles) {
                    // The manifest "wide.csv" without its last 4 characters is "wide", the folder
                    // of its tiles, so the line begins with the same path that the tile has in the
                    // other map. The position and size follow, so a tile with the right name but
                    // the wrong place is found too.
                    listed << QStringLiteral("%1/%2 %3 %4 %5 %6")
                                  .arg(it.key().chopped(4), tile.file)
                                  .arg(tile.info.x)
                                  .arg(tile.info.y)
                                  .arg(tile.info.width)
                                  .arg(tile.info.height);
                }
            }
            return std::pair{tiles, listed};
        };
        const auto [wholeTiles, wholeListedList] = run(
            path(QStringLiteral("whole") + set), {QStringLiteral("--jobs"), QStringLiteral("2")});
        const QSet<QString> wholeListed(wholeListedList.begin(), wholeListedList.end());
        // In this set the tiles can be counted by hand: 300 x 260 holds 9 x 8 whole tiles of 32,
        // 70 x 40 holds 2 x 1 and 40 x 500 holds 1 x 15.
        if (options == dropped) {
            ASSERT_EQ(wholeTiles.size(), 9 * 8 + 2 * 1 + 1 * 15);
        }
        // The shares are measured against this run, and empty results would agree with each other.
        ASSERT_FALSE(wholeTiles.isEmpty());
        ASSERT_EQ(wholeListed.size(), wholeTiles.size());

        // 40 is more than the 24 tile rows of the set with --edge drop, so some shares have no
        // tiles and still have to end with status 0.
        for (const int count : {1, 2, 3, 5, 40}) {
            SCOPED_TRACE(count);
            QMap<QString, QByteArray> together;
            QSet<QString> listed;
            int tinyFolders = 0;
            // Every share writes below a root of its own, as if on separate machines. A tile
            // written by two shares then shows up twice, where in one folder the second would
            // quietly replace the first.
            for (int index = 0; index < count; ++index) {
                const QString root =
                    path(QStringLiteral("shares%1_%2/%3").arg(set).arg(count).arg(index));
                const auto [tiles, shareListed] = run(
                    root, {QStringLiteral("--shard"), QStringLiteral("%1/%2").arg(index).arg(count),
                           QStringLiteral("--jobs"), QStringLiteral("1")});
                // A share's manifests list the tiles it wrote, and only them.
                QStringList listedFiles;
                for (const QString& tile : shareListed) {
                    // The path ends at the first space, which works because none of the names used
                    // here holds one.
                    listedFiles << tile.left(tile.indexOf(u' '));
                    EXPECT_FALSE(listed.contains(tile)) << "listed twice: " << tile.toStdString();
                    listed.insert(tile);
                }
                // The keys of the map come in ascending order, so the list has to be sorted before
                // the two are compared.
                listedFiles.sort();
                EXPECT_EQ(listedFiles, tiles.keys());
                for (auto it = tiles.begin(); it != tiles.end(); ++it) {
                    EXPECT_FALSE(together.contains(it.key()))
                        << "written twice: " << it.key().toStdString();
                    together.insert(it.key(), it.value());
                }
                // A folder that exists adds 1. With --edge drop the tiny picture has no tiles, so
                // only the folder itself can show that a share took care of it.
                tinyFolders += QFileInfo(root + QStringLiteral("/tiny")).isDir();
            }
            // With the check for repeated tiles above, this makes the shares an exact division of
            // the whole run: the same names, the same bytes, each once.
            EXPECT_EQ(together, wholeTiles);
            EXPECT_EQ(listed, wholeListed);
            // Every picture's folder is made by a share, even one without tiles.
            EXPECT_GE(tinyFolders, 1);
        }
    }
}

TEST_F(BatchCommand, DryRunOfAShareNamesItsRows) {
    const QString x = picture(QStringLiteral("a/x.bmp"), 100, 100);
    const QString y = picture(QStringLiteral("a/y.bmp"), 100, 100);
    const ToolRun dry =
        Cut({x, y, QStringLiteral("--tile"), QStringLiteral("50"), QStringLiteral("--shard"),
             QStringLiteral("1/2"), QStringLiteral("--out"), path(QStringLiteral("t/{stem}")),
             QStringLiteral("--dry-run")});
    ASSERT_EQ(dry.status, 0) << dry.err.toStdString();
    // Shares are numbered from 0, so 1/2 is the second half, here all of the second picture, and
    // the first one is not listed at all. A row of 50 pixels takes 150 bytes and is padded to 152,
    // so a tile has 54 + 50 * 152 = 7,654 bytes and the four have 30,616.
    EXPECT_EQ(dry.out, QStringLiteral("share 1 of 2: 4 of 8 tiles\n\nfile: %1\n"
                                      "picture: 100 x 100\ntile: 50 x 50\ncolumns: 2\nrows: 2\n"
                                      "parts: 4\nlast tile: 50 x 50\nbytes: %2\n"
                                      "output: %3/\nshare: rows 0 to 1 (4 tiles)\n")
                           .arg(y)
                           .arg(4 * (54 + 50 * 152))
                           .arg(path(QStringLiteral("t/y"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("t"))));
}

// A share's dry run names its rows as they are numbered (first to last) and counts the bytes
// of its own tiles, not the picture's.
TEST_F(BatchCommand, DryRunOfAShareCountsItsOwnRowsAndBytes) {
    const QString tall = picture(QStringLiteral("a/tall.bmp"), 100, 300);  // 3 x 7 tiles
    // The 21 tiles lie in 7 rows of 3. With two shares the line is at 10.5, which is exactly the
    // middle of row 3. That row goes to the second share, so the split is 9 and 12 tiles. With
    // seven shares each gets one row.
    const struct {
        const char* shard;
        const char* rows;
        int tiles;
    } cases[] = {
        {"5/7", "share: row 5 (3 tiles)\n", 3},
        {"0/2", "share: rows 0 to 2 (9 tiles)\n", 9},
        {"1/2", "share: rows 3 to 6 (12 tiles)\n", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shard);
        const ToolRun dry =
            Cut({tall, QStringLiteral("--shard"), QLatin1String(c.shard), QStringLiteral("--out"),
                 path(QStringLiteral("t")), QStringLiteral("--dry-run")});
        ASSERT_EQ(dry.status, 0) << dry.err.toStdString();
        EXPECT_TRUE(dry.out.contains(QLatin1String(c.rows))) << dry.out.toStdString();
        // A row of 44 pixels takes 132 bytes and needs no padding, so a tile has 5,862 bytes: the
        // share 0/2 must report 52,758 and not the figure for all 21 tiles.
        EXPECT_TRUE(dry.out.contains(QStringLiteral("bytes: %1\n").arg(c.tiles * (54 + 44 * 132))))
            << dry.out.toStdString();
    }
}

// The summary of --keep-going lists the failures in the order of the batch, whether they
// were found while planning or while cutting; a truncated picture is a failure; a list line
// of white space only is skipped like an empty one.
TEST_F(BatchCommand, KeepGoingSummaryFollowsTheBatch) {
    const QString ok = picture(QStringLiteral("a/ok.bmp"), 50, 50);
    const QString jpeg = path(QStringLiteral("a/whole.jpg"));
    ASSERT_TRUE(cuttest::PhotoLike(100, 60).save(jpeg, "JPG", 90));
    const QString truncated = path(QStringLiteral("a/cut-off.jpg"));
    // The cut takes the last 600 bytes, so the size of the picture can still be read from the
    // front and the damage shows up only when the pixels are decoded.
    cuttest::WriteFile(truncated, cuttest::ReadFile(jpeg).chopped(600));
    const QString missing = path(QStringLiteral("a/missing.bmp"));
    const QString list = path(QStringLiteral("list.txt"));
    // Spaces alone and a tab alone stand before the real name. If either line counted as a
    // picture, the summary would speak of more than 3.
    cuttest::WriteFile(list, (QStringLiteral("   \n\t\n") + missing + u'\n').toUtf8());
    // The truncated picture is planned (its header is whole) and fails when cut; the missing
    // one fails while planning, after it in the batch.
    const ToolRun run = Cut({ok, truncated, QStringLiteral("--from"), list, QStringLiteral("--out"),
                             path(QStringLiteral("t/{stem}")), QStringLiteral("--keep-going")});
    EXPECT_EQ(run.status, 1);
    const QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
    // One heading and one line for each failure; the lines are then read by their index.
    ASSERT_EQ(lines.size(), 3) << run.err.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("parketon-cut: 2 of 3 pictures failed:"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("  ") + truncated + u':'))
        << run.err.toStdString();
    EXPECT_TRUE(lines[1].contains(QLatin1String("truncated"))) << run.err.toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("  ") + missing + u':'))
        << run.err.toStdString();
    // The picture before the two failures is cut in full, 2 x 2 tiles for 50 x 50.
    EXPECT_EQ(cuttest::FolderFiles(path(QStringLiteral("t/ok"))).size(), 4);
}

TEST_F(BatchCommand, KilledShareRerunWithResumeEndsWithTheSameFiles) {
    const QString big = picture(QStringLiteral("a/big.bmp"), 800, 800);
    const QString out = path(QStringLiteral("killed"));
    // Tiles of 8 pixels and a single job give thousands of small files, which leaves time for the
    // kill. The output folder must stay the last argument, because the reference run below
    // replaces it by its position.
    const QStringList share = {big,
                               QStringLiteral("--tile"),
                               QStringLiteral("8"),
                               QStringLiteral("--jobs"),
                               QStringLiteral("1"),
                               QStringLiteral("--shard"),
                               QStringLiteral("1/2"),
                               QStringLiteral("--out"),
                               out};
    // 800 / 8 gives 100 columns and 100 rows, and the second of two shares has 50 of the rows.
    constexpr int kShareTiles = 100 * 50;

    QProcess process;
    process.start(QStringLiteral(PARKETON_CUT_EXE), share);
    ASSERT_TRUE(process.waitForStarted(30000));
    QElapsedTimer clock;
    clock.start();
    qsizetype seen = 0;
    while (seen < 100 && clock.elapsed() < 30000 && process.state() == QProcess::Running) {
        QThread::msleep(2);
        // The files are counted by name alone; without QDir::Hidden the count leaves out names
        // that begin with a dot.
        seen = QDir(out).entryList(QDir::Files).size();
    }
    process.kill();  // SIGKILL: no chance to tidy up
    ASSERT_TRUE(process.waitForFinished(30000));
    const qsizetype left = QDir(out).entryList(QDir::Files).size();
    // The two bounds prove that the kill came in the middle: with too few tiles there would be
    // little to resume, and with all of them nothing.
    ASSERT_GE(left, 100) << "too few tiles written before the kill";
    ASSERT_LT(left, kShareTiles) << "the share finished before it could be killed";

    QProcess rerun;
    // The arguments are copied first, so that the reference run does not inherit --resume.
    rerun.start(QStringLiteral(PARKETON_CUT_EXE), QStringList(share) << QStringLiteral("--resume"));
    ASSERT_TRUE(rerun.waitForFinished(60000));
    EXPECT_EQ(rerun.exitCode(), 0) << rerun.readAllStandardError().toStdString();

    const QString clean = path(QStringLiteral("clean"));
    QStringList cleanArgs = share;
    // The same share is cut once without a break into another folder, as the measure for the
    // resumed one.
    cleanArgs[cleanArgs.size() - 1] = clean;
    ASSERT_EQ(Cut(cleanArgs).status, 0);
    const auto files = cuttest::FolderFiles(out);
    EXPECT_EQ(files.size(), kShareTiles);
    // Equal contents show more than the count: a tile left half written by the kill would still
    // count as a file, but its bytes would differ.
    EXPECT_TRUE(files == cuttest::FolderFiles(clean));
}

// Runs the program as a process of its own, because the list has to come through its standard
// input.
TEST(BatchExecutable, ReadsThePictureListFromStandardInput) {
    QTemporaryDir dir;
    const QString x = dir.filePath(QStringLiteral("x.bmp"));
    const QString y = dir.filePath(QStringLiteral("y.bmp"));
    ASSERT_TRUE(cuttest::PhotoLike(50, 50).save(x));
    ASSERT_TRUE(cuttest::PhotoLike(50, 50).save(y));
    QProcess process;
    process.start(QStringLiteral(PARKETON_CUT_EXE),
                  Strings({QStringLiteral("--from"), QStringLiteral("-"), QStringLiteral("--out"),
                           dir.filePath(QStringLiteral("t/{stem}"))}));
    ASSERT_TRUE(process.waitForStarted(30000));
    process.write((x + u'\n' + y + u'\n').toUtf8());
    // Closing the channel is what ends the list; a program that reads to the end of its input
    // would otherwise wait for more lines.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // 50 x 50 at the default size gives 2 x 2 tiles for each of the two pictures.
    EXPECT_EQ(cuttest::FolderFiles(dir.filePath(QStringLiteral("t/x"))).size(), 4);
    EXPECT_EQ(cuttest::FolderFiles(dir.filePath(QStringLiteral("t/y"))).size(), 4);
}

}  // namespace

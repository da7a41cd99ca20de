// parketon-cut --labels from outside: what refuses a run before anything is written, a bad
// annotation reported and the rest cut, and the tiles the empty-tile policy leaves out.

#include "tests/join/jointool.h"
#include "tests/support/cutfixtures.h"
#include "tests/support/toolrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using cuttest::Cut;

class LabelCut : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QImage picture(100, 80, QImage::Format_RGB888);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(path("pic.png")));
        cuttest::WriteFile(path("labels.json"), R"({
            "images": [{"id": 4, "file_name": "pic.png"}],
            "categories": [{"id": 1, "name": "cat"}],
            "annotations": [
              {"id": 10, "image_id": 4, "category_id": 1, "bbox": [5, 5, 10, 10]},
              {"id": 11, "image_id": 4, "category_id": 1, "segmentation": [[60, 5, 70, 15, 60, 15, 70, 5]]}
            ]})");
    }
    QString path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

    QTemporaryDir dir_;
};

TEST_F(LabelCut, RefusesBeforeAnythingIsWritten) {
    cuttest::WriteFile(path("other.json"),
                       R"({"images": [{"id": 1, "file_name": "x.png"}], "categories": []})");
    cuttest::WriteFile(path("nocat.json"), R"({"images": [{"id": 1, "file_name": "pic.png"}],
        "categories": [{"id": 1, "name": "a"}],
        "annotations": [{"id": 3, "image_id": 1, "category_id": 2, "bbox": [0, 0, 1, 1]}]})");
    QDir(dir_.path()).mkdir(QStringLiteral("yolo"));
    cuttest::WriteFile(path("yolo/other.txt"), "0 0.5 0.5 0.1 0.1\n");
    QDir(dir_.path()).mkdir(QStringLiteral("named"));
    cuttest::WriteFile(path("named/pic.txt"), "3 0.5 0.5 0.1 0.1\n");
    cuttest::WriteFile(path("named/classes.txt"), "a\nb\n");
    struct Case {
        QStringList args;
        int status;
        QString message;
    };
    const QString p = path("pic.png");
    const Case cases[] = {
        {{QStringLiteral("--labels"), path("other.json")},
         1,
         QStringLiteral("\"%1\": the labels name no picture of the batch").arg(path("other.json"))},
        {{QStringLiteral("--labels"), path("nocat.json")},
         1,
         QStringLiteral("\"%1\": annotation 3 has category_id 2, which the categories do not list")
             .arg(path("nocat.json"))},
        {{QStringLiteral("--labels"), path("yolo")},
         1,
         QStringLiteral("\"%1\": the labels name no picture of the batch").arg(path("yolo"))},
        {{QStringLiteral("--labels"), path("named")},
         1,
         QStringLiteral("\"%1\", line 1: class 3, and there are only 2 class names")
             .arg(path("named/pic.txt"))},
        {{QStringLiteral("--labels"), path("none.json")},
         1,
         QStringLiteral("Cannot open file \"%1\". No such file or directory")
             .arg(path("none.json"))},
        {{QStringLiteral("--labels"), path("labels.json"), QStringLiteral("--min-visible"),
          QStringLiteral("1.5")},
         2,
         QStringLiteral("--min-visible wants a ratio from 0 to 1, not \"1.5\"")},
        {{QStringLiteral("--labels"), path("labels.json"), QStringLiteral("--empty-tiles"),
          QStringLiteral("some")},
         2,
         QStringLiteral("--empty-tiles wants a ratio from 0 to 1, not \"some\"")},
        {{QStringLiteral("--labels"), path("labels.json"), QStringLiteral("--partial"),
          QStringLiteral("keep")},
         2,
         QStringLiteral("--partial is drop or crowd, not \"keep\"")},
        {{QStringLiteral("--labels"), path("labels.json"), QStringLiteral("--write-labels"),
          QStringLiteral("voc")},
         2,
         QStringLiteral("--write-labels is coco or yolo, not \"voc\"")},
        {{QStringLiteral("--write-labels"), QStringLiteral("coco")},
         2,
         QStringLiteral("--write-labels is for a cut with --labels")},
        {{QStringLiteral("--labels"), path("labels.json"), QStringLiteral("--layout"),
          QStringLiteral("dz")},
         2,
         QStringLiteral("--labels is for a flat cut, not a pyramid")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const QString out = path("out");
        const cuttest::ToolRun run = Cut(QStringList{p, QStringLiteral("--out"), out} + c.args);
        EXPECT_EQ(run.status, c.status);
        // A failure's line ends in a full stop; bad usage's is followed by a hint.
        EXPECT_EQ(run.err.section(u'\n', 0, 0),
                  QStringLiteral("parketon-cut: %1%2").arg(c.message, c.status == 1 ? u"." : u""));
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

TEST_F(LabelCut, ReportsABadAnnotationAndCutsTheRest) {
    const cuttest::ToolRun run =
        Cut({path("pic.png"), QStringLiteral("--tile"), QStringLiteral("50"),
             QStringLiteral("--out"), path("out"), QStringLiteral("--labels"), path("labels.json"),
             QStringLiteral("--write-labels"), QStringLiteral("coco"), QStringLiteral("--manifest"),
             path("out/m.json"), QStringLiteral("--format"), QStringLiteral("png")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString report = QStringLiteral("pic.png: annotation 11 left out: a ring crosses itself");
    EXPECT_EQ(run.err, QStringLiteral("parketon-cut: %1\n").arg(report));
    const QJsonObject manifest =
        QJsonDocument::fromJson(cuttest::ReadFile(path("out/m.json"))).object();
    EXPECT_EQ(manifest[u"label_problems"].toString(), report);
    EXPECT_EQ(manifest[u"tiles"].toArray().size(), 4);
    const QJsonObject coco =
        QJsonDocument::fromJson(cuttest::ReadFile(path("out/labels/coco.json"))).object();
    const QJsonArray annotations = coco[u"annotations"].toArray();
    ASSERT_EQ(annotations.size(), 1);
    EXPECT_EQ(annotations[0][u"source_id"].toInt(), 10);
    EXPECT_EQ(coco[u"images"].toArray().size(), 4);
}

// With --empty-tiles drop only the tiles holding a label are cut, listed and labelled; the
// others are not written at all, and YOLO files go with the tiles that are.
TEST_F(LabelCut, DropsTheEmptyTiles) {
    const cuttest::ToolRun run =
        Cut({path("pic.png"), QStringLiteral("--tile"), QStringLiteral("50"),
             QStringLiteral("--out"), path("out"), QStringLiteral("--labels"), path("labels.json"),
             QStringLiteral("--write-labels"), QStringLiteral("yolo"), QStringLiteral("--manifest"),
             path("out/m.json"), QStringLiteral("--empty-tiles"), QStringLiteral("drop")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    QStringList files;
    for (QDirIterator it(path("out"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files.append(QDir(path("out")).relativeFilePath(it.next()));
    files.sort();
    EXPECT_EQ(files, (QStringList{QStringLiteral("0-0.bmp"), QStringLiteral("labels/0-0.txt"),
                                  QStringLiteral("labels/classes.txt"), QStringLiteral("m.json")}));
    EXPECT_EQ(cuttest::ReadFile(path("out/labels/0-0.txt")), "0 0.2 0.2 0.2 0.2\n");
    EXPECT_EQ(cuttest::ReadFile(path("out/labels/classes.txt")), "cat\n");
    // The manifest lists the tiles left out as dropped, so that a join knows they have no
    // file: the cut verifies, those tiles named as not checked.
    const QJsonArray tiles =
        QJsonDocument::fromJson(cuttest::ReadFile(path("out/m.json"))).object()[u"tiles"].toArray();
    QStringList kept;
    for (const QJsonValue tile : tiles) {
        if (!tile[u"dropped"].toBool()) kept.append(tile[u"file"].toString());
    }
    EXPECT_EQ(kept, QStringList{QStringLiteral("0-0.bmp")});
    EXPECT_GT(tiles.size(), 1);
    const cuttest::ToolRun verify =
        cuttest::Join({path("out/m.json"), QStringLiteral("--verify"), path("pic.png")});
    EXPECT_EQ(verify.status, 0) << verify.err.toStdString();
    EXPECT_TRUE(verify.err.contains(QStringLiteral("did not choose (--empty-tiles)")))
        << verify.err.toStdString();
}

// A batch: one COCO file read for both pictures, each taking its own image's labels, and one
// written for both; and YOLO files found by {stem} beside each picture, with the class names
// given once.
TEST_F(LabelCut, GivesEachPictureOfABatchItsLabels) {
    QImage second(60, 40, QImage::Format_RGB888);
    second.fill(Qt::darkRed);
    ASSERT_TRUE(second.save(path("two.png")));
    cuttest::WriteFile(path("both.json"), R"({
        "images": [{"id": 1, "file_name": "two.jpg"}, {"id": 2, "file_name": "x/pic.png"}],
        "categories": [{"id": 1, "name": "cat"}],
        "annotations": [
          {"id": 5, "image_id": 1, "category_id": 1, "bbox": [1, 2, 3, 4]},
          {"id": 6, "image_id": 2, "category_id": 1, "bbox": [10, 20, 5, 5]}]})");
    cuttest::WriteFile(path("pic.txt"), "1 0.5 0.5 0.1 0.1\n");
    cuttest::WriteFile(path("two.txt"), "0 0.5 0.5 0.5 0.5\n");
    cuttest::WriteFile(path("names.txt"), "cat\ndog\n");
    const QString out = path("out-{stem}");
    for (const QStringList& labels :
         {QStringList{QStringLiteral("--labels"), path("both.json"),
                      QStringLiteral("--write-labels"), QStringLiteral("coco")},
          QStringList{QStringLiteral("--labels"), path("{stem}.txt"), QStringLiteral("--classes"),
                      path("names.txt"), QStringLiteral("--write-labels"),
                      QStringLiteral("yolo")}}) {
        const cuttest::ToolRun run =
            Cut(QStringList{path("pic.png"), path("two.png"), QStringLiteral("--tile"),
                            QStringLiteral("200"), QStringLiteral("--out"), out} +
                labels);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
    }
    // One COCO file for the batch, beside the pictures' folders, in batch order.
    const QJsonObject coco =
        QJsonDocument::fromJson(cuttest::ReadFile(path("labels/coco.json"))).object();
    const QJsonArray annotations = coco[u"annotations"].toArray();
    ASSERT_EQ(annotations.size(), 2);
    EXPECT_EQ(annotations[0][u"source_id"].toInt(), 6);
    EXPECT_EQ(annotations[1][u"bbox"].toArray(), (QJsonArray{1, 2, 3, 4}));
    const QJsonArray images = coco[u"images"].toArray();
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[0][u"file_name"].toString(), u"out-pic/0-0.bmp");
    EXPECT_EQ(images[1][u"file_name"].toString(), u"out-two/0-0.bmp");
    EXPECT_EQ(annotations[1][u"image_id"].toInt(), 2);
    // Normalised to the 200 x 200 tiles: the boxes' centres and sizes in the pictures' pixels.
    EXPECT_EQ(cuttest::ReadFile(path("out-pic/labels/0-0.txt")), "1 0.25 0.2 0.05 0.04\n");
    EXPECT_EQ(cuttest::ReadFile(path("out-two/labels/0-0.txt")), "0 0.15 0.1 0.15 0.1\n");
    EXPECT_EQ(cuttest::ReadFile(path("out-two/labels/classes.txt")), "cat\ndog\n");
}

// Two shares of a cluster's run write one folder: each its own COCO file, of its own tiles.
TEST_F(LabelCut, GivesEachShareItsOwnLabelFile) {
    QStringList images[2];
    for (int share = 0; share < 2; ++share) {
        const cuttest::ToolRun run =
            Cut({path("pic.png"), QStringLiteral("--tile"), QStringLiteral("50"),
                 QStringLiteral("--out"), path("out"), QStringLiteral("--labels"),
                 path("labels.json"), QStringLiteral("--write-labels"), QStringLiteral("coco"),
                 QStringLiteral("--shard"), QStringLiteral("%1/2").arg(share)});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QString file = path("out/labels/coco-%1-of-2.json").arg(share);
        for (const QJsonValue image :
             QJsonDocument::fromJson(cuttest::ReadFile(file)).object()[u"images"].toArray())
            images[share].append(image[u"file_name"].toString());
    }
    EXPECT_EQ(images[0], (QStringList{QStringLiteral("0-0.bmp"), QStringLiteral("1-0.bmp")}));
    EXPECT_EQ(images[1], (QStringList{QStringLiteral("0-1.bmp"), QStringLiteral("1-1.bmp")}));
    EXPECT_FALSE(QFileInfo::exists(path("out/labels/coco.json")));
}

}  // namespace

// The COCO and YOLO readers and the writers: which image a picture is matched to, what is
// refused per annotation and what refuses the file, and what the writers make of a tile.

#include "core/errors.h"
#include "engine/labels/cocoreader.h"
#include "engine/labels/labelindex.h"
#include "engine/labels/labelwriters.h"
#include "engine/labels/yoloreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace parketon;
using namespace parketon::engine;

namespace {

std::vector<std::optional<LabelSet>> Coco(const std::string& json, const QStringList& pictures) {
    return ParseCocoLabels(json.data(), json.size(), QStringLiteral("l.json"), pictures);
}

std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message().toStdString();
    }
    return "(no error)";
}

const std::string kImages = R"("images": [
    {"id": 1, "file_name": "train/a.png"},
    {"id": 2, "file_name": "b.jpg"},
    {"id": 3, "file_name": "other/a.jpg"},
    {"id": 4, "file_name": "c.tif"}])";
const std::string kCategories =
    R"("categories": [{"id": 5, "name": "cat"}, {"id": 2, "name": "dog"}])";

TEST(CocoReader, MatchesPicturesByFileNameThenByStem) {
    // Each annotation's id says its image; a picture gets exactly its image's annotations.
    const std::string json = "{" + kImages + ", \"annotations\": [" +
                             R"({"id": 11, "image_id": 1, "category_id": 5, "bbox": [0, 0, 2, 2]},
                                {"id": 12, "image_id": 2, "category_id": 5, "bbox": [0, 0, 2, 2]},
                                {"id": 13, "image_id": 3, "category_id": 2, "bbox": [0, 0, 2, 2]},
                                {"id": 14, "image_id": 4, "category_id": 2, "bbox": [0, 0, 2, 2]}
                             ], )" +
                             kCategories + "}";
    struct Case {
        QString picture;
        std::int64_t annotation;  // 0: no image
    };
    const Case cases[] = {
        {QStringLiteral("/x/a.png"), 11},  // file name, not the first stem match
        {QStringLiteral("a.jpg"), 13},     // file name, its folder in the file ignored
        {QStringLiteral("/y/b.png"), 12},  // stem
        {QStringLiteral("c.tiff"), 14},    // stem
        {QStringLiteral("d.png"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture.toStdString());
        const auto sets = Coco(json, {c.picture});
        ASSERT_EQ(sets.size(), 1u);
        if (c.annotation == 0) {
            EXPECT_FALSE(sets[0].has_value());
            continue;
        }
        ASSERT_TRUE(sets[0].has_value());
        ASSERT_EQ(sets[0]->annotations.size(), 1u);
        EXPECT_EQ(sets[0]->annotations[0].id, c.annotation);
        ASSERT_EQ(sets[0]->categories.size(), 2u);
        EXPECT_EQ(sets[0]->categories[0].id, 2);  // in id order
        EXPECT_EQ(sets[0]->categories[1].name, "cat");
    }
    // Two pictures of one stem in one batch take two images: the exact names first.
    const auto both = Coco(json, {QStringLiteral("z/a.tif"), QStringLiteral("a.png")});
    ASSERT_TRUE(both[0] && both[1]);
    EXPECT_EQ(both[1]->annotations[0].id, 11);
    EXPECT_EQ(both[0]->annotations[0].id, 13);
}

TEST(CocoReader, ReadsShapesWhereverTheSectionsStand) {
    // Annotations before the images and categories, and fields the reader does not know.
    const std::string json = R"({"info": {"id": 99, "images": [1]}, "annotations": [
        {"segmentation": [[10, 10, 30, 10, 30, 30, 10, 30], [15, 15, 25, 15, 25, 25, 15, 25]],
         "id": 1, "image_id": 2, "category_id": 5, "bbox": [10, 10, 20, 20], "extra": {"id": 7}},
        {"id": 2, "image_id": 2, "category_id": 2, "bbox": [1.25, 2.5, 3, 4], "iscrowd": 1,
         "segmentation": []},
        {"id": 3, "image_id": 2, "category_id": 2, "segmentation": {"counts": [1, 2], "size": [4, 4]},
         "bbox": [0, 0, 1, 1]},
        {"id": 4, "image_id": 2, "category_id": 2, "segmentation": {"counts": "ab", "size": [4, 4]}},
        {"id": 5, "image_id": 2, "category_id": 2, "segmentation": [[0, 0, 9, 9, 9, 0, 0, 9]]},
        {"id": 6, "image_id": 2, "category_id": 2, "bbox": [0, "a", 1, 1]},
        {"id": 7, "image_id": 2, "category_id": 2, "segmentation": [[0, 0, 4, 0, 4]]},
        {"id": 8, "image_id": 1, "category_id": 2, "bbox": [0, 0, 1, 1]}
    ], )" + kImages + ", " + kCategories +
                             "}";
    const auto sets = Coco(json, {QStringLiteral("b.jpg")});
    ASSERT_TRUE(sets[0]);
    const LabelSet& set = *sets[0];
    ASSERT_EQ(set.annotations.size(), 2u);
    const Annotation& ring = set.annotations[0];
    EXPECT_EQ(ring.kind, ShapeKind::Polygon);
    EXPECT_EQ(ring.ringCount, 2u);
    EXPECT_EQ(ring.area, 300);  // the second ring is a hole
    const Annotation& box = set.annotations[1];
    EXPECT_EQ(box.kind, ShapeKind::Box);
    EXPECT_TRUE(box.crowd);
    EXPECT_EQ(box.minX, 1.25);
    EXPECT_EQ(box.maxY, 6.5);
    EXPECT_EQ(box.area, 12);
    std::vector<std::pair<std::int64_t, std::string>> problems;
    for (const LabelProblem& p : set.problems) problems.emplace_back(p.id, p.reason.toStdString());
    const std::vector<std::pair<std::int64_t, std::string>> expected{
        {3, "run-length segmentation is not read"},
        {4, "run-length segmentation is not read, and there is no bbox"},
        {5, "a ring crosses itself"},
        {6, "its bbox or segmentation is not a list of numbers"},
        {7, "a polygon with an odd count of coordinates"},
    };
    EXPECT_EQ(problems, expected);
}

TEST(CocoReader, RefusesTheFileWithOneLine) {
    const QStringList pictures{QStringLiteral("b.jpg")};
    struct Case {
        std::string json;
        std::string message;
    };
    const Case cases[] = {
        {"{" + kImages + R"(, "annotations": [{"id": 8, "image_id": 2, "category_id": 3,
          "bbox": [0, 0, 1, 1]}], )" +
             kCategories + "}",
         "\"l.json\": annotation 8 has category_id 3, which the categories do not list"},
        {"{" + kImages + R"(, "annotations": [{"id": 9, "image_id": 2, "bbox": [0, 0, 1, 1]}]})",
         "\"l.json\": annotation 9 has category_id none, which the categories do not list"},
        {R"({"images": [)", "\"l.json\": not COCO JSON: Invalid value. (at byte 12)"},
        {"[1, 2]",
         "\"l.json\": not COCO JSON: Terminate parsing due to Handler error. (at "
         "byte 1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Message([&] { Coco(c.json, pictures); }), c.message);
    }
    EXPECT_EQ(Message([] { ReadCocoLabels(QStringLiteral("/nonexistent/l.json"), {}); }),
              "Cannot open file \"/nonexistent/l.json\". No such file or directory");
}

TEST(YoloReader, ReadsBoxesAndPolygonsInPicturePixels) {
    const QByteArray text =
        "0 0.5 0.5 0.25 0.5\n"
        "\n"
        "2 0.1 0.1 0.2 0.1 0.2 0.2\r\n"
        "1 0.5 0.5 0.1\n"
        "1 0.1 0.1\n"
        "x 0.5 0.5 0.1 0.1\n"
        "1.5 0.5 0.5 0.1 0.1\n"
        "1 nan 0.5 0.1 0.1\n"
        "1 0 0 1 1 0 1 1 0\n"
        "1 0.5 0.5 0.1 0.1 # comment\n";
    const LabelSet set = ParseYoloLabels(text, QStringLiteral("a.txt"), 200, 100, nullptr);
    ASSERT_EQ(set.annotations.size(), 2u);
    const Annotation& box = set.annotations[0];
    EXPECT_EQ(box.id, 1);  // its line
    EXPECT_EQ(box.kind, ShapeKind::Box);
    EXPECT_EQ(box.minX, 75);
    EXPECT_EQ(box.maxX, 125);
    EXPECT_EQ(box.minY, 25);
    EXPECT_EQ(box.maxY, 75);
    const Annotation& polygon = set.annotations[1];
    EXPECT_EQ(polygon.id, 3);
    EXPECT_EQ(polygon.category, 2);
    EXPECT_DOUBLE_EQ(polygon.area, 100);  // legs of 20 and 10 pixels
    // Classes named by number from 0 to the highest met, so that a place is a number.
    ASSERT_EQ(set.categories.size(), 3u);
    EXPECT_EQ(set.categories[2].name, "2");
    std::vector<std::pair<std::int64_t, std::string>> problems;
    for (const LabelProblem& p : set.problems) problems.emplace_back(p.id, p.reason.toStdString());
    const std::vector<std::pair<std::int64_t, std::string>> expected{
        {4, "an odd count of coordinates"},
        {5, "a ring of fewer than 3 points"},
        {6, "a value that is not a number"},
        {7, "a class that is not a whole number from 0"},
        {8, "a coordinate that is not a finite number"},
        {9, "a ring crosses itself"},
        {10, "a value that is not a number"},
    };
    EXPECT_EQ(problems, expected);
}

TEST(YoloReader, ClassNamesAndTheirErrors) {
    const QStringList names{QStringLiteral("cat"), QStringLiteral("dog")};
    EXPECT_EQ(Message([&] {
                  ParseYoloLabels("0 0.5 0.5 0.1 0.1\n2 0.5 0.5 0.1 0.1\n", QStringLiteral("a.txt"),
                                  10, 10, &names);
              }),
              "\"a.txt\", line 2: class 2, and there are only 2 class names");
    struct Case {
        QByteArray text;
        bool yaml;
        QStringList names;  // empty: refused
    };
    const QString c = QStringLiteral("cat"), d = QStringLiteral("dog");
    const Case cases[] = {
        {"cat\n\ndog\n", false, {c, d}},
        {"path: x\nnames: [cat, 'dog']\n", true, {c, d}},
        {"names:\n  - cat\n  - \"dog\"\nnc: 2\n", true, {c, d}},
        {"names:\n  0: cat\n  1: dog  # the other\n", true, {c, d}},
        {"names:\n  0: cat\n  2: dog\n", true, {}},
        {"nc: 2\n", true, {}},
        {"\n\n", false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text.toStdString());
        if (k.names.isEmpty()) {
            EXPECT_NE(Message([&] { ParseYoloClasses(k.text, QStringLiteral("n"), k.yaml); }),
                      "(no error)");
        } else {
            EXPECT_EQ(ParseYoloClasses(k.text, QStringLiteral("n"), k.yaml), k.names);
        }
    }
}

// One tile of a 100 x 80 picture cut in padded 64 x 64 tiles: its labels written as COCO, as
// YOLO and as the JSON of a sample, all in tile coordinates.
TEST(LabelWriters, WriteATileInItsCoordinates) {
    LabelSetBuilder builder;
    builder.addCategory(7, "cat");
    builder.addCategory(3, "dog");
    builder.addBox(21, 7, 85, 30, 20, 20, false);
    builder.addPolygon(22, 3, {70, 70, 90, 70, 90, 90}, {3}, false);
    const LabelSet set = builder.take();
    const CutPlan plan = MakePlan(100, 80, {64, 64}, EdgeMode::Pad);
    const TileInfo tile = PlanTile(plan, 1, 1);
    const LabelIndex index(set, 100, 80, 64, 64);
    ShapeClipper clipper;
    ClippedLabels labels;
    TileLabels(index, PlanTile(plan, 1, 0), {}, clipper, labels);
    ASSERT_EQ(labels.labels.size(), 1u);
    EXPECT_EQ(YoloTileText(set, labels, 64, 64), "1 0.4453125 0.625 0.234375 0.3125\n");
    TileLabels(index, tile, {}, clipper, labels);
    ASSERT_EQ(labels.labels.size(), 1u);  // the triangle, cut at the picture's bottom
    EXPECT_EQ(YoloTileText(set, labels, 64, 64).substr(0, 2), "0 ");

    std::string written;
    CocoWriter coco(set.categories, [&](std::string_view bytes) { written += bytes; });
    coco.addTile("1-1.png", tile, "/p/pic.png", set, labels);
    coco.addTile("0-0.png", PlanTile(plan, 0, 0), "/p/pic.png", set, ClippedLabels());
    coco.addTile("1-1b.png", tile, "/p/pic.png", set, labels);
    const QJsonObject doc =
        QJsonDocument::fromJson((coco.finish(), QByteArray::fromStdString(written))).object();
    const QJsonArray images = doc[u"images"].toArray();
    ASSERT_EQ(images.size(), 3);
    EXPECT_EQ(images[0][u"id"].toInt(), 1);
    EXPECT_EQ(images[0][u"source"].toString(), u"/p/pic.png");
    EXPECT_EQ(images[0][u"window"].toArray(), (QJsonArray{64, 64, 36, 16}));
    EXPECT_EQ(images[0][u"width"].toInt(), 64);
    const QJsonArray annotations = doc[u"annotations"].toArray();
    ASSERT_EQ(annotations.size(), 2);
    EXPECT_EQ(annotations[1][u"id"].toInt(), 2);
    EXPECT_EQ(annotations[1][u"image_id"].toInt(), 3);
    const QJsonObject a = annotations[0].toObject();
    EXPECT_EQ(a[u"category_id"].toInt(), 3);
    EXPECT_EQ(a[u"source_id"].toInt(), 22);
    // The triangle (70,70) (90,70) (90,90) below y = 80: 6 .. 26 across, 6 .. 16 down.
    EXPECT_EQ(a[u"bbox"].toArray(), (QJsonArray{6, 6, 20, 10}));
    EXPECT_DOUBLE_EQ(a[u"area"].toDouble(), 150);
    EXPECT_EQ(doc[u"categories"].toArray()[0][u"id"].toInt(), 3);

    const QJsonArray sample =
        QJsonDocument::fromJson(QByteArray::fromStdString(LabelsJson(set, labels))).array();
    ASSERT_EQ(sample.size(), 1);
    EXPECT_EQ(sample[0][u"id"].toInt(), 22);
    EXPECT_EQ(sample[0][u"category"].toString(), u"dog");
    EXPECT_EQ(sample[0][u"bbox"].toArray(), (QJsonArray{6, 6, 20, 10}));
    EXPECT_EQ(sample[0][u"segmentation"].toArray()[0].toArray().size(), 8);
}

}  // namespace

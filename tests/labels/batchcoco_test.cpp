// Where a batch's COCO files go for an output folder template, and what merging COCO files
// refuses.

#include "engine/job/batchcoco.h"
#include "core/errors.h"
#include "engine/labels/cocomerge.h"

#include <gtest/gtest.h>

namespace {

using namespace parketon::engine;

TEST(BatchLabelsRoot, IsTheFolderBeforeTheFirstField) {
    struct Case {
        const char* out;
        const char* root;
    };
    const Case cases[] = {
        {"data/{split}/{stem}", "data"},
        {"/srv/data/{split}/{stem}", "/srv/data"},
        {"out-{stem}", "."},  // the field in the first component
        {"{split}/{stem}", "."},
        {"/{split}", "/"},              // right under the root folder
        {"a/b-{split}/c/{stem}", "a"},  // the whole component holding the field goes
        {"tiles", "tiles"},             // no field: the folder itself
        {"/srv/tiles", "/srv/tiles"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BatchLabelsRoot(QString::fromUtf8(c.out)).toStdString(), c.root) << c.out;
    }
}

// What --merge-coco refuses, with the file it names; the happy path is compared with a whole
// run's file in coco_splits.py.
TEST(MergeCocoTexts, RefusesWhatItCannotMergeNamingTheFile) {
    const std::string good = R"({"annotations":[{"id":1,"image_id":1}],"images":[{"id":1}],)"
                             R"("categories":[{"id":1,"name":"a"}]})";
    struct Case {
        std::string second;
        const char* message;
    };
    const Case cases[] = {
        {"{\"annotations\":[", "\"b.json\" is not a COCO file: "},
        {R"({"annotations":[{"id":"x","image_id":1}],"images":[],"categories":[]})",
         "\"b.json\": an id of the COCO file is not an integer"},
        {R"({"annotations":[],"images":[{"id":1.5}],"categories":[{"id":1,"name":"a"}]})",
         "\"b.json\": an id of the COCO file is not an integer"},
        {R"({"annotations":[],"images":[],"categories":[{"id":1,"name":"b"}]})",
         "\"b.json\": its categories are not those of \"a.json\""},
    };
    for (const Case& c : cases) {
        std::string out;
        try {
            MergeCocoTexts({good, c.second}, {QStringLiteral("a.json"), QStringLiteral("b.json")},
                           out);
            ADD_FAILURE() << c.second << " was merged";
        } catch (const parketon::Error& e) {
            EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(c.message)))
                << e.message().toStdString();
        }
    }
}

}  // namespace

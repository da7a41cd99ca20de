// Where a batch's COCO files go for an output folder template.

#include "engine/job/batchcoco.h"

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
        {"out-{stem}", "."},            // the field in the first component
        {"{split}/{stem}", "."},
        {"/{split}", "/"},              // right under the root folder
        {"a/b-{split}/c/{stem}", "a"},  // the whole component holding the field goes
        {"tiles", "tiles"},             // no field: the folder itself
        {"/srv/tiles", "/srv/tiles"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BatchLabelsRoot(QString::fromUtf8(c.out)).toStdString(), c.root)
            << c.out;
    }
}

}  // namespace

#include "mainwindow/partcount.h"

#include "core/errors.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

namespace parketon::mainwindow {
namespace {

using engine::TileCallback;
using engine::TileSize;

// Only 1 and the range 2 to 4 have forms of their own. The last digit does not count, so 22 goes
// with 5 and not with 2, and a negative count gives a null pointer.
TEST(PartCountConstant, FollowsTheCzechPlural) {
    struct Case {
        std::int64_t count;
        const char* constant;
    } cases[] = {{0, "Text_Cast_0"},
                 {1, "Text_Cast_1"},
                 {2, "Text_Cast_2"},
                 {3, "Text_Cast_2"},
                 {4, "Text_Cast_2"},
                 {5, "Text_Cast_0"},
                 {11, "Text_Cast_0"},
                 {21, "Text_Cast_0"},
                 {22, "Text_Cast_0"},
                 {24, "Text_Cast_0"},
                 {31, "Text_Cast_0"},
                 {101, "Text_Cast_0"},
                 {2500000000LL, "Text_Cast_0"},
                 {-1, nullptr}};
    for (const Case& c : cases) {
        const char* constant = PartCountConstant(c.count);
        if (c.constant == nullptr)
            EXPECT_EQ(constant, nullptr) << c.count;
        else
            EXPECT_STREQ(constant, c.constant) << c.count;
    }
    EXPECT_EQ(PartCountText(2500000000LL, QStringLiteral("částí.")),
              QStringLiteral("2500000000 částí."));
}

TEST(ParseTileSize, ReadsWidthFirstAndRejectsSizesBelowOne) {
    EXPECT_EQ(ParseTileSize(QStringLiteral("44"), QStringLiteral("044")), (TileSize{44, 44}));
    // A leading $ marks hexadecimal, so $10 is 16, while the leading zero of 044 above changes
    // nothing.
    EXPECT_EQ(ParseTileSize(QStringLiteral("$10"), QStringLiteral("3")), (TileSize{16, 3}));
    EXPECT_EQ(ParseTileSize(QStringLiteral("0"), QStringLiteral("44")), std::nullopt);
    EXPECT_EQ(ParseTileSize(QStringLiteral("44"), QStringLiteral("0")), std::nullopt);
    // A negative side (pasted text) is refused like 0.
    EXPECT_EQ(ParseTileSize(QStringLiteral("-5"), QStringLiteral("44")), std::nullopt);
    EXPECT_EQ(ParseTileSize(QStringLiteral("44"), QStringLiteral("-1")), std::nullopt);
    // A zero width stops before the height is converted, so its text is never judged.
    EXPECT_EQ(ParseTileSize(QStringLiteral("0"), QString()), std::nullopt);
    EXPECT_THROW(ParseTileSize(QString(), QStringLiteral("0")), EConvertError);
    EXPECT_THROW(ParseTileSize(QStringLiteral("44"), QString()), EConvertError);
    // One above the largest signed 32-bit value: text that cannot be converted throws, while
    // nullopt is kept for numbers that are too small.
    EXPECT_THROW(ParseTileSize(QStringLiteral("2147483648"), QStringLiteral("1")), EConvertError);
}

TEST(ExportStep, TheInteractiveStepShowsTheColumnThenRunsPendingEvents) {
    int argc = 1;
    char name[] = "test_export";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    std::vector<std::int32_t> positions;
    bool positionBeforeEvent = false;
    QMetaObject::invokeMethod(
        &application, [&] { positionBeforeEvent = positions == std::vector<std::int32_t>{3}; },
        Qt::QueuedConnection);
    const TileCallback step = ProgressAndEvents([&](std::int32_t c) { positions.push_back(c); });
    step(3, 7);
    EXPECT_EQ(positions, std::vector<std::int32_t>{3});
    EXPECT_TRUE(positionBeforeEvent);
}

}  // namespace
}  // namespace parketon::mainwindow

// The progress bar parketon-cut and parketon-join draw on a terminal.

#include "cli/progress.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTextStream>

#include <cstdint>

namespace {

TEST(ProgressBar, ShowsTilesRateAndTimeLeft) {
    using parketon::cli::ProgressBar;
    const struct {
        std::int64_t done, total;
        double seconds;
        const char* expected;
    } cases[] = {
        {0, 100, 0.0, "[..............................] 0/100 tiles"},
        {50, 100, 10.0, "[###############...............] 50/100 tiles  5 tiles/s  0:10 left"},
        {1000, 25000, 1.0,
         "[#.............................] 1000/25000 tiles  1000 tiles/s  0:24 left"},
        {10, 40000, 1.0,
         "[..............................] 10/40000 tiles  10 tiles/s  1:06:39 left"},
        {7, 7, 2.0, "[##############################] 7/7 tiles  4 tiles/s  0:00 left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressBar::line(c.done, c.total, c.seconds).toStdString(), c.expected);
    }
    // A batch shows its pictures too; one picture does not.
    EXPECT_EQ(ProgressBar::line(50, 100, 10.0, 3, 20).toStdString(),
              "[###############...............] 3/20 pictures, 50/100 tiles  5 tiles/s  0:10 left");
    EXPECT_EQ(ProgressBar::line(0, 100, 0.0, 0, 1).toStdString(),
              "[..............................] 0/100 tiles");
}

// A bar that goes before its last line (a failure, a stop) ends the line it drew, so that the
// message after it starts afresh; one that drew nothing, or finished, adds nothing.
TEST(ProgressBar, EndsOnlyALineItLeftOpen) {
    using parketon::cli::ProgressBar;
    const struct {
        const char* name;
        bool draw;
        bool finish;
        bool endsWithLineBreak;
        int lineBreaks;
    } cases[] = {
        {"nothing drawn", false, false, false, 0},
        {"drawn, then gone", true, false, true, 1},
        {"drawn and finished", true, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString text;
        {
            QTextStream err(&text);
            ProgressBar bar(err);
            if (c.draw) bar.update(1, 10);
            if (c.finish) bar.finish(10, 0);
        }
        EXPECT_EQ(text.endsWith(u'\n'), c.endsWithLineBreak) << text.toStdString();
        EXPECT_EQ(text.count(u'\n'), c.lineBreaks) << text.toStdString();
    }
}

}  // namespace

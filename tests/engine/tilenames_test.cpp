#include "engine/plan/tilenames.h"
#include "core/errors.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cstring>

namespace {

using parketon::engine::NameTemplate;
using parketon::engine::TileNumberRange;

TEST(NameTemplate, RendersFieldsAndPadding) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"{col}-{row}.bmp", "12-3.bmp"},
        {"{x}_{y}.png", "528_132.png"},
        {"tile{i:05}.jpg", "tile00042.jpg"},
        {"{col:01}{row:04}.bmp", "120003.bmp"},
        {"{{{col}}}.bmp", "{12}.bmp"},
        {"a{i:02}", "a42"},
        {"{row:02}", "03"},
    };
    const parketon::engine::TileNumbers numbers{12, 3, 528, 132, 42};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NameTemplate(QString::fromUtf8(c.text)).render(numbers),
                  QString::fromUtf8(c.expected));
    }
}

// The suffix counts only if no field follows it, hence none for {col}.x{row}, and it comes back in
// lower case.
TEST(NameTemplate, ExtensionIsTheLastLiteralsSuffix) {
    EXPECT_EQ(NameTemplate(QStringLiteral("{col}-{row}.BMP")).extension(), QStringLiteral("bmp"));
    EXPECT_EQ(NameTemplate(QStringLiteral("a.b.{i}.jpeg")).extension(), QStringLiteral("jpeg"));
    EXPECT_EQ(NameTemplate(QStringLiteral("{col}.x{row}")).extension(), QString());
    EXPECT_EQ(NameTemplate(QStringLiteral("tile{i}")).extension(), QString());
}

TEST(NameTemplate, RefusesMalformedTemplates) {
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"{column}.bmp", "unknown field {column}"},
        {"{col.bmp", "without its"},
        {"col}.bmp", "lone"},
        {"{col:3}.bmp", "bad padding"},
        {"{col:0}.bmp", "bad padding"},
        {"{col:0x}.bmp", "bad padding"},
        {"sub/{col}-{row}.bmp", "\"/\""},
        {"{col:03}/{row:03}", "\"/\""},  // between two padded fields
        {"", "empty"},
        {".", "are folders"},
        {"..", "are folders"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            NameTemplate(QString::fromUtf8(c.text));
            ADD_FAILURE() << "accepted";
        } catch (const parketon::Error& error) {
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.why)))
                << error.message().toStdString();
        }
    }
}

// Every name of the range, to check the verdict against the real thing.
bool AllNamesDistinct(const NameTemplate& names, const TileNumberRange& range) {
    QSet<QString> seen;
    for (std::int64_t c = 0; c < range.columns; ++c) {
        for (std::int64_t r = 0; r < range.rows; ++r) {
            // The index runs down each column before moving to the next: with 30 rows, column 1
            // row 0 is number 30. As r stays below the row count, no two tiles share an index.
            const QString name =
                names.render({c, r, c * range.tileWidth, r * range.tileHeight, c * range.rows + r});
            if (seen.contains(name)) return false;
            seen.insert(name);
        }
    }
    return true;
}

// Adjacent numbers are ambiguous when both can vary in width. With {col:02}{row} and 120 columns,
// column 10 row 11 and column 101 row 1 both give 1011; with three rows the last digit is always
// the row. A literal digit between them doesn't help: in {col}7{row}, column 1 row 71 and column
// 17 row 1 both give 1771.
TEST(NameTemplate, CollisionVerdictMatchesTheNamesThemselves) {
    const struct {
        const char* text;
        TileNumberRange range;
        bool unique;
    } cases[] = {
        {"{col}-{row}.bmp", {30, 30, 44, 44}, true},
        {"{i}.bmp", {30, 30, 44, 44}, true},
        {"{x}x{y}.bmp", {30, 30, 44, 44}, true},
        {"{col}{row}.bmp", {30, 30, 44, 44}, false},      // 1-11 and 11-1
        {"{col:02}{row}.bmp", {30, 30, 44, 44}, true},    // fixed-width column
        {"{col:02}{row}.bmp", {120, 30, 44, 44}, false},  // 100 columns outgrow the padding
        {"{col:02}{row}.bmp", {120, 3, 44, 44}, true},    // only the column varies in width
        {"{col}{row:02}.bmp", {120, 30, 44, 44}, true},
        {"{col}{row}.bmp", {9, 30, 44, 44}, true},       // columns below 10: one digit
        {"{col}7{row}.bmp", {200, 200, 44, 44}, false},  // a digit is no separator
        {"{col}.bmp", {30, 30, 44, 44}, false},          // rows not told apart
        {"{col}.bmp", {30, 1, 44, 44}, true},            // a single row
        {"{row}.bmp", {30, 30, 44, 44}, false},
        {"tile.bmp", {1, 1, 44, 44}, true},
        {"tile.bmp", {2, 1, 44, 44}, false},
        {"{x}{y}.bmp", {30, 30, 1, 1}, false},
        {"{y:03}{x}.bmp", {30, 30, 10, 10}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const NameTemplate names(QString::fromUtf8(c.text));
        // An empty result means that the names are unique; otherwise it holds a text on the clash,
        // shown if the expectation fails.
        const auto clash = names.collision(c.range);
        EXPECT_EQ(!clash.has_value(), c.unique) << (clash ? clash->toStdString() : "");
        // A "unique" verdict must hold for every name; the collision cases above are real ones.
        EXPECT_EQ(AllNamesDistinct(names, c.range), c.unique);
    }
}

}  // namespace

namespace {

// The window's export names its tiles without the template; both must give the same name, or
// the window's tiles and parketon-cut's would differ.
TEST(DefaultTileName, IsTheDefaultTemplateRendered) {
    const NameTemplate names(QString::fromUtf16(parketon::engine::kDefaultNameTemplate));
    const struct {
        std::int32_t col, row;
        const char* expected;
    } cases[] = {
        {0, 0, "0-0.bmp"},
        {12, 305, "12-305.bmp"},
        {2147483647, 2147483647, "2147483647-2147483647.bmp"},
        {-1, 7, "-1-7.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Two numbers of at most 11 characters, the hyphen, the extension and the closing null
        // need 28 bytes.
        char name[32];
        const std::size_t length = parketon::engine::DefaultTileName(name, c.col, c.row);
        EXPECT_STREQ(name, c.expected);
        EXPECT_EQ(length, std::strlen(c.expected));
        // The template is compared only for numbers from zero up; the negative case covers just
        // the two direct functions.
        if (c.col >= 0 && c.row >= 0) {
            EXPECT_EQ(names.render({c.col, c.row, 0, 0, 0}), QLatin1String(c.expected));
        }
        EXPECT_EQ(parketon::engine::TileFileName(QStringLiteral("/out"), c.col, c.row),
                  QStringLiteral("/out/") + QLatin1String(c.expected));
    }
}

// The bmp case must reproduce the constant exactly, so a change to the default template has to
// keep both in step.
TEST(DefaultNameTemplate, PutsTheFormatsExtensionInPlaceOfBmp) {
    EXPECT_EQ(parketon::engine::DefaultNameTemplate(u"png"), QStringLiteral("{col}-{row}.png"));
    EXPECT_EQ(parketon::engine::DefaultNameTemplate(u"bmp"),
              QString::fromUtf16(parketon::engine::kDefaultNameTemplate));
}

}  // namespace

#include "core/nametable.h"

#include <gtest/gtest.h>

namespace {

using parketon::NamesIn;
using parketon::NameTable;

enum class Fruit { Apple, Pear, Plum };

constexpr NameTable<Fruit, 3> kFruitNames{
    {{Fruit::Apple, u"apple"}, {Fruit::Pear, u"pear", u"poire"}, {Fruit::Plum, u"plum"}}};

TEST(NameTable, LooksUpBothWays) {
    const struct {
        const char16_t* text;
        std::optional<Fruit> anyCase;  // the command line's reading
        std::optional<Fruit> exactly;  // a file reader's
    } cases[] = {
        {u"apple", Fruit::Apple, Fruit::Apple},  {u"plum", Fruit::Plum, Fruit::Plum},
        {u"Apple", Fruit::Apple, std::nullopt},  {u"PEAR", Fruit::Pear, std::nullopt},
        {u"poire", Fruit::Pear, std::nullopt},   {u"POIRE", Fruit::Pear, std::nullopt},
        {u"apples", std::nullopt, std::nullopt}, {u"", std::nullopt, std::nullopt},
        {u"app", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(ValueNamed(kFruitNames, text), c.anyCase);
        EXPECT_EQ(ValueNamedExactly(kFruitNames, text), c.exactly);
    }
    // The name, never the alias.
    EXPECT_EQ(NameFor(kFruitNames, Fruit::Pear), QStringLiteral("pear"));
    EXPECT_EQ(NameFor(kFruitNames, Fruit::Plum), QStringLiteral("plum"));
    EXPECT_EQ(NamesIn(kFruitNames), (QStringList{QStringLiteral("apple"), QStringLiteral("pear"),
                                                 QStringLiteral("plum")}));
    EXPECT_EQ(
        NamesIn(kFruitNames, u"."),
        (QStringList{QStringLiteral(".apple"), QStringLiteral(".pear"), QStringLiteral(".plum")}));
}

TEST(NameTable, ListsWordsAsASentenceDoes) {
    const struct {
        QStringList words;
        const char16_t* last;
        const char* expected;
    } cases[] = {
        {{}, u"or", ""},
        {{QStringLiteral("pad")}, u"or", "pad"},
        {{QStringLiteral("iiif"), QStringLiteral("iiif3")}, u"or", "iiif or iiif3"},
        {{QStringLiteral("JPEG"), QStringLiteral("WebP")}, u"and", "JPEG and WebP"},
        {{QStringLiteral("pad"), QStringLiteral("keep"), QStringLiteral("drop")},
         u"or",
         "pad, keep or drop"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parketon::SpokenList(c.words, c.last).toStdString(), c.expected);
    }
}

}  // namespace

/*
 * Pins the syntax of 32-bit integers with a table of texts, each with the value it gives or
 * nullopt where parsing must fail. The table feeds a parameterised test, so each row is reported
 * as a case of its own. Two plain tests then cover the switch for leading spaces and the throwing
 * form, whose message must quote the text it was given.
 */
#include "core/numbers.h"
#include "core/errors.h"

#include <gtest/gtest.h>

#include <optional>

namespace parketon {
namespace {

struct Case {
    const char16_t* text;
    std::optional<std::int32_t> value;
};

class ParseInt32 : public testing::TestWithParam<Case> {};

TEST_P(ParseInt32, FollowsTheNumberSyntax) {
    const Case& c = GetParam();
    EXPECT_EQ(TryParseInt32(QString::fromUtf16(c.text)), c.value)
        << QString::fromUtf16(c.text).toStdString();
}

// The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int, and the
// braces refuse a narrowing. The last row is an Arabic-Indic digit one: being a digit in Unicode
// is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseInt32,
    testing::Values(
        Case{u"44", 44}, Case{u"044", 44}, Case{u"0", 0}, Case{u"   7", 7}, Case{u"+5", 5},
        Case{u"-5", -5}, Case{u"2147483647", 2147483647},
        Case{u"-2147483648", std::int32_t{-2147483647 - 1}}, Case{u"00000000000000000012", 12},
        // hexadecimal after $, x, X, 0x, 0X; up to eight significant digits, a 32-bit pattern
        Case{u"$1F", 31}, Case{u"x10", 16}, Case{u"X10", 16}, Case{u"0x10", 16}, Case{u"0XfF", 255},
        Case{u"$FFFFFFFF", -1}, Case{u"$80000000", std::int32_t{-2147483647 - 1}},
        Case{u"$000000001", 1}, Case{u"-$10", -16},
        // everything else fails
        Case{u"", std::nullopt}, Case{u" ", std::nullopt}, Case{u"2147483648", std::nullopt},
        Case{u"-2147483649", std::nullopt}, Case{u"99999999999", std::nullopt},
        Case{u"$100000000", std::nullopt}, Case{u"$", std::nullopt}, Case{u"0x", std::nullopt},
        Case{u"12 ", std::nullopt}, Case{u"1a", std::nullopt}, Case{u"--1", std::nullopt},
        Case{u"+", std::nullopt}, Case{u"\t1", std::nullopt}, Case{u"1.0", std::nullopt},
        Case{u"$G", std::nullopt}, Case{u"\u0661", std::nullopt}));

TEST(ParseInt32, LeadingSpacesOnlyWhenAsked) {
    EXPECT_EQ(TryParseInt32(u" 3", true), 3);
    EXPECT_EQ(TryParseInt32(u" 3", false), std::nullopt);
}

TEST(StrToInt, FailureCarriesTheText) {
    for (const QString& text : {QString(), QStringLiteral("abc"), QStringLiteral("2147483648")}) {
        try {
            StrToInt(text);
            // FAIL returns from the test, so after one text that wrongly parses the later ones are
            // not tried.
            FAIL() << "no error for " << text.toStdString();
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("'%1' is not a valid integer value").arg(text));
        }
    }
}

}  // namespace
}  // namespace parketon

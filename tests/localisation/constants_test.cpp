/*
 * Turns byte data and hand-made declarations into constant tables and checks what can be read from
 * them, changed in them and refused by them. Bytes from the built-in data or from the local
 * encoder go through Load into a table, which is then questioned by name or walked in its stored
 * order. Expected failures are compared as message text, with a marker string standing for
 * "nothing was thrown". The tests build their own tables, so changes made by one do not reach
 * another. The closing tests repeat the lookup through the language manager and through the
 * process-wide function.
 */
#include "localisation/constants.h"
#include "core/errors.h"
#include "localisation/builtinconstants.h"
#include "localisation/langmanager.h"
#include "tests/localisation/langtestsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <span>
#include <vector>

namespace parketon::localisation {
namespace {

// Compared letter for letter with the stored text, so the spelling here has to follow the built-in
// data exactly. It is 48 UTF-16 units long, the length the layout test expects for this entry.
const QString kError1 = QStringLiteral("Roměry oříznutého obrázku mysí být větší než 0x0");

// Runs the action and hands back the message of the EDKLangError it throws. An exception of
// another type is not caught here and fails the calling test.
QString MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EDKLangError& e) {
        return e.message();
    }
    // A visible marker instead of an empty string: a call that should have thrown then shows up
    // clearly in the failed comparison, and valid cases can expect this very text.
    return QStringLiteral("<no EDKLangError>");
}

// Loads a new table at each call, so a test may translate or extend its own and still get an
// unchanged one to compare with.
ConstantTable Builtin() {
    ConstantTable table;
    table.Load(BuiltinConstantsData());
    return table;
}

TEST(BuiltinConstants, StoredLayoutIsTheDocumentedOne) {
    const QByteArrayView data = BuiltinConstantsData();
    // Six header bytes plus 2 + name bytes + 2 + 2 * text units for an entry: 6 + 106 + 29 + 27 +
    // 25 + 27 = 220.
    ASSERT_EQ(data.size(), 220);
    // The last four of these bytes hold 5, low byte first, which is the number of entries walked
    // below. The view needs its explicit length because the literal contains zero bytes.
    EXPECT_EQ(data.first(6), QByteArrayView("\x02\x01\x05\x00\x00\x00", 6));

    // Walk the entries by hand, independently of the reader.
    struct Expected {
        const char* name;
        int textUnits;
    };
    const Expected expected[] = {{"Error1", 48},
                                 {"Info_VypisVerze", 5},
                                 {"Text_Cast_0", 6},
                                 {"Text_Cast_1", 5},
                                 {"Text_Cast_2", 6}};
    qsizetype at = 6;
    // Reads two bytes, low byte first. The casts matter where char is signed: a byte of 0x80 or
    // more would otherwise become negative and spoil the combined value.
    auto u16 = [&](qsizetype pos) {
        return static_cast<unsigned char>(data[pos]) |
               (static_cast<unsigned char>(data[pos + 1]) << 8);
    };
    for (const Expected& e : expected) {
        const int nameLength = u16(at);
        EXPECT_EQ(data.sliced(at + 2, nameLength), QByteArrayView(e.name)) << e.name;
        at += 2 + nameLength;
        EXPECT_EQ(u16(at), e.textUnits) << e.name;
        // Text lengths count UTF-16 units, hence two bytes for one unit. For Error1 the name step
        // moves from 6 to 14, and this one adds 2 + 96, so the next entry starts at 112.
        at += 2 + 2 * u16(at);
    }
    // The walk has to end exactly at the end of the data; a wrong length anywhere, or bytes left
    // over, would show here.
    EXPECT_EQ(at, 220);
    // The first text, as UTF-16LE: "R", "o", "m", "ě" (U+011B).
    EXPECT_EQ(data.sliced(6 + 2 + 6 + 2, 8), QByteArrayView("R\0o\0m\0\x1b\x01", 8));
}

TEST(BuiltinConstants, ReadBackYieldsTheFiveCzechTexts) {
    const ConstantTable table = Builtin();
    // Asserted, not just expected, because the loop below indexes the constants by position.
    ASSERT_EQ(table.Count(), 5);
    EXPECT_TRUE(table.Flag());
    const std::vector<std::pair<QByteArray, QString>> expected = {
        {"Error1", kError1},
        {"Info_VypisVerze", QStringLiteral("Verze")},
        {"Text_Cast_0", QStringLiteral("částí.")},
        {"Text_Cast_1", QStringLiteral("část.")},
        {"Text_Cast_2", QStringLiteral("části.")},
    };
    // Compares by position, so the expected list must be in the table's sorted order. After
    // loading, the current text and the default text are the same.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& c = table.Constants()[i];
        EXPECT_EQ(c.name, expected[i].first);
        EXPECT_EQ(c.text, expected[i].second);
        EXPECT_EQ(c.defaultText, expected[i].second);
    }
}

TEST(ConstantTable, LookupIgnoresAsciiCase) {
    const ConstantTable table = Builtin();
    for (const char* name : {"Error1", "error1", "ERROR1", "eRRoR1"})
        EXPECT_EQ(table.Lookup(name), kError1) << name;
    EXPECT_EQ(table.Lookup("text_cast_2"), QStringLiteral("části."));
}

// The message repeats the name as it was asked for. An empty name gets the same "not found"
// answer, not the complaint about invalid names that Add makes.
TEST(ConstantTable, MissingNameIsReportedWithTheName) {
    const ConstantTable table = Builtin();
    EXPECT_EQ(MessageOf([&] { table.Lookup("Error2"); }),
              QStringLiteral("Constant \"Error2\" not found"));
    EXPECT_EQ(MessageOf([&] { table.Lookup(""); }), QStringLiteral("Constant \"\" not found"));
}

TEST(ConstantTable, AddChecksTheName) {
    struct Case {
        QString name;
        bool valid;
    };
    // A name starts with an ASCII letter or an underscore and goes on with ASCII letters, digits
    // or underscores. The two accented names show that a letter outside ASCII is refused both at
    // the start and at the end.
    const Case cases[] = {
        {QStringLiteral("A"), true},          {QStringLiteral("_"), true},
        {QStringLiteral("_9z"), true},        {QStringLiteral("Text_Cast_9"), true},
        {QStringLiteral(""), false},          {QStringLiteral("1abc"), false},
        {QStringLiteral("a.b"), false},       {QStringLiteral("a b"), false},
        {QStringLiteral("a-b"), false},       {QStringLiteral("Čeština"), false},
        {QStringLiteral("abc\u00e9"), false},
    };
    for (const Case& c : cases) {
        // A new table for each case, so the count afterwards is 1 for an accepted name and 0 for a
        // refused one, which proves that a refusal adds nothing.
        ConstantTable table;
        const QString message = MessageOf([&] { table.Add(c.name, QStringLiteral("t")); });
        if (c.valid) {
            EXPECT_EQ(message, QStringLiteral("<no EDKLangError>")) << c.name.toStdString();
            EXPECT_EQ(table.Count(), 1);
        } else {
            EXPECT_EQ(message, QStringLiteral("Invalid constant name (\"%1\")").arg(c.name));
            EXPECT_EQ(table.Count(), 0);
        }
    }
}

TEST(ConstantTable, DuplicateNamesDifferingInCaseAreRefused) {
    ConstantTable table = Builtin();
    // The message quotes the name being added, not the spelling already stored. The checks after
    // it show that the refused call left both the count and the old text alone.
    EXPECT_EQ(MessageOf([&] { table.Add(u"TEXT_CAST_0", QStringLiteral("x")); }),
              QStringLiteral("Duplicate constant name (\"TEXT_CAST_0\")"));
    EXPECT_EQ(table.Count(), 5);
    EXPECT_EQ(table.Lookup("Text_Cast_0"), QStringLiteral("částí."));
}

TEST(ConstantTable, OrderFoldsLowerCaseOntoUpperCase) {
    // "_" (0x5F) sorts after every letter once a-z are folded onto A-Z (0x41-0x5A); folding
    // the other way would put it before them.
    ConstantTable table;
    // Added out of order on purpose, and with empty texts, which Add accepts. The digit in "a1"
    // (0x31) sorts before the underscore in "a_" (0x5F), and "A" comes first as the shorter prefix
    // of both.
    for (const char16_t* name : {u"_", u"b", u"a_", u"A", u"Zeta", u"a1"})
        table.Add(QStringView(name), QString());
    std::vector<QByteArray> names;
    for (const auto& c : table.Constants()) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<QByteArray>{"A", "a1", "a_", "b", "Zeta", "_"}));
}

TEST(ConstantTable, TranslateWithASetChangesOnlyTheNamedConstants) {
    ConstantTable table = Builtin();
    ConstantTable first;
    first.Add(u"error1", QStringLiteral("E1"));
    first.Add(u"Text_Cast_0", QStringLiteral("parts."));
    // A set is matched by name without regard to case and lays its texts over the table; constants
    // it does not name keep the text they have at that moment.
    table.Translate(&first);

    ConstantTable second;
    second.Add(u"TEXT_CAST_1", QStringLiteral("part."));
    second.Add(u"NotInTable", QStringLiteral("ignored"));
    table.Translate(&second);

    EXPECT_EQ(table.Lookup("Text_Cast_1"), QStringLiteral("part."));
    EXPECT_EQ(table.Lookup("Error1"), QStringLiteral("E1"));  // kept from the first set
    EXPECT_EQ(table.Lookup("Text_Cast_0"), QStringLiteral("parts."));
    EXPECT_EQ(table.Lookup("Info_VypisVerze"), QStringLiteral("Verze"));
    EXPECT_EQ(table.Count(), 5);
    // A name that is in the set but not in the table is passed over: it raises no error and adds
    // no constant.
    EXPECT_EQ(MessageOf([&] { table.Lookup("NotInTable"); }),
              QStringLiteral("Constant \"NotInTable\" not found"));

    // Without a set the texts go back to their defaults, which undoes both earlier sets at once.
    table.Translate(nullptr);
    const ConstantTable builtin = Builtin();
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(table.Constants()[i].text, builtin.Constants()[i].text);
}

// Encodes declarations into a buffer of N bytes and returns a copy of the part written. The sink
// gets just the buffer's address, so N must be large enough for the declarations; by the layout
// walked above, one entry "A" with text "x" takes 6 + 2 + 1 + 2 + 2 = 13 bytes.
template <std::size_t N>
QByteArray Encoded(std::span<const ConstantDecl> decls, std::uint8_t version) {
    std::array<std::uint8_t, N> bytes{};
    encoding::ByteSink sink{bytes.data()};
    EncodeConstantTable(sink, decls, version);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(sink.size));
}

TEST(ConstantTable, ReaderChecksVersionNamesAndLength) {
    const ConstantDecl one[] = {{"A", u"x"}};
    {
        ConstantTable table;
        const QByteArray v3 = Encoded<64>(one, 3);
        EXPECT_EQ(MessageOf([&] { table.Load(v3); }),
                  QStringLiteral("Stream version (3) is greater than the current one (2)"));
    }
    {
        // The encoder writes these names without complaint, so it is the reader that has to find
        // the clash. The same holds for the name starting with a digit in the next case.
        const ConstantDecl twice[] = {{"Name", u"x"}, {"NAME", u"y"}};
        ConstantTable table;
        const QByteArray bytes = Encoded<64>(twice, 2);
        EXPECT_EQ(MessageOf([&] { table.Load(bytes); }),
                  QStringLiteral("Duplicate constant name (\"NAME\")"));
    }
    {
        const ConstantDecl bad[] = {{"9lives", u"x"}};
        ConstantTable table;
        const QByteArray bytes = Encoded<64>(bad, 2);
        EXPECT_EQ(MessageOf([&] { table.Load(bytes); }),
                  QStringLiteral("Invalid constant name (\"9lives\")"));
    }
    {
        ConstantTable table;
        const QByteArray whole = Encoded<64>(one, 2);
        // One byte short cuts into the last text. This is a stream error of another type than
        // EDKLangError, so MessageOf would not catch it.
        EXPECT_THROW(table.Load(whole.first(whole.size() - 1)), EReadError);
    }
}

TEST(LangManagerConstants, WithoutBuiltinTableEveryLookupFails) {
    // An empty view gives a manager with no constants. Constructing it succeeds; the failure comes
    // with the lookup.
    TDKLanguageManager manager{QByteArrayView()};
    EXPECT_EQ(MessageOf([&] { manager.LookupConstant("Error1"); }),
              QStringLiteral("Constant \"Error1\" not found"));
}

TEST(LangManagerConstants, NewerBuiltinTableFailsTheManager) {
    const ConstantDecl one[] = {{"A", u"x"}};
    const QByteArray v9 = Encoded<64>(one, 9);
    // The constructor itself reads the table and throws, so the construction has to happen inside
    // the lambda.
    EXPECT_EQ(MessageOf([&] { TDKLanguageManager manager{v9}; }),
              QStringLiteral("Stream version (9) is greater than the current one (2)"));
}

TEST(LangManagerConstants, ProcessWideLookupUsesTheBuiltinTable) {
    EXPECT_EQ(LookupConstant("Error1"), kError1);
    EXPECT_EQ(LookupConstant("info_vypisverze"), QStringLiteral("Verze"));
    EXPECT_THROW(LookupConstant("Error2"), EDKLangError);
}

}  // namespace
}  // namespace parketon::localisation

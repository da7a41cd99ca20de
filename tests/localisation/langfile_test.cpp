/*
 * Follows a language file from its bytes to a finished translation: finding the language number,
 * choosing the code page, decoding, and sorting lines into header parameters, numbered section
 * texts and constants. Many tests hand text straight to the parser; the encoding and opening tests
 * write real files and go through ReadLanguageFile, which decodes first and then parses. The
 * boolean argument of both asks for the header alone. Position decides meaning: a name=value line
 * before the first section is a parameter, while inside a section its name must be a number or,
 * among the constants, a valid constant name. Errors are compared as complete message text.
 */
#include "localisation/langfile.h"
#include "core/errors.h"
#include "localisation/codepages.h"
#include "tests/localisation/langtestsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace parketon::localisation {
namespace {

using test::Cp1252;
using test::ErrorOf;
using test::Utf16LeWithMark;
using test::WriteFile;

// Fetches one text, with a different marker for a missing section and a missing entry, so a failed
// comparison tells which of the two was absent.
QString TextOf(const Translation& t, const char* section, int id) {
    const Translation::Section* s = t.FindSection(QString::fromLatin1(section));
    if (!s) return QStringLiteral("<no section>");
    const auto it = s->texts.find(id);
    return it == s->texts.end() ? QStringLiteral("<no text>") : it->second;
}

TEST(LanguageNumber, FollowsTheNumberSyntax) {
    struct Case {
        const char16_t* text;
        std::optional<std::int32_t> value;
    };
    // "$", "x" and "0x" introduce hexadecimal, and leading zeros do not change the base. The whole
    // string must be used up, so a leading space or trailing letter gives no value. Decimal stops
    // at 2147483647, but hexadecimal may fill all 32 bits and is then read as signed: $FFFFFFFF
    // becomes -1.
    const Case cases[] = {
        {u"1033", 1033},
        {u"00001033", 1033},
        {u"+7", 7},
        {u"-3", -3},
        {u"$409", 0x409},
        {u"x409", 0x409},
        {u"X409", 0x409},
        {u"0x409", 0x409},
        {u"0X0000409", 0x409},
        {u"$FFFFFFFF", -1},
        {u"2147483647", 2147483647},
        {u"2147483648", std::nullopt},
        {u"$100000000", std::nullopt},
        {u"", std::nullopt},
        {u"12a", std::nullopt},
        {u"$", std::nullopt},
        {u" 5", std::nullopt},
        {u"1e3", std::nullopt},
        {u"abc", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseLanguageNumber(QStringView(c.text)), c.value)
            << QString::fromUtf16(c.text).toStdString();
}

TEST(LanguageFileText, EscapesAreResolvedFromLeftToRight) {
    struct Case {
        QString value;  // as written in the file
        QString text;   // as read
    };
    // The resolver takes a backslash with the character or two digits after it, then goes on
    // behind them. "\\n" in the file therefore becomes a backslash and a plain n, because the
    // first pair is used up before the n is seen. Two digits are a decimal character code: "\325"
    // is code 32, a space, followed by "5". Anything else, such as "\5x", capital "\N" or a lone
    // backslash at the end, stays as written.
    const Case cases[] = {
        {QStringLiteral("a\\\\b"), QStringLiteral("a\\b")},
        {QStringLiteral("one\\ntwo"), QStringLiteral("one\r\ntwo")},
        {QStringLiteral("a\\tb"), QStringLiteral("a\tb")},
        {QStringLiteral("a\\09b"), QStringLiteral("a\tb")},
        {QStringLiteral("\\65\\66"), QStringLiteral("AB")},
        {QStringLiteral("\\99"), QStringLiteral("c")},
        {QStringLiteral("end\\"), QStringLiteral("end\\")},
        {QStringLiteral("\\5x"), QStringLiteral("\\5x")},
        {QStringLiteral("\\N\\T\\x"), QStringLiteral("\\N\\T\\x")},
        {QStringLiteral("\\\\n"), QStringLiteral("\\n")},
        {QStringLiteral("\\\\\\n"), QStringLiteral("\\\r\n")},
        {QStringLiteral("\\325"), QStringLiteral(" 5")},
        {QStringLiteral("word\\32"), QStringLiteral("word ")},
        {QStringLiteral("\\32word"), QStringLiteral(" word")},
        {QStringLiteral("a=b"), QStringLiteral("a=b")},
    };
    for (const Case& c : cases) {
        // The same value goes in twice, once as a section text and once as a constant, to show
        // that both are resolved alike. In "word\32" the space survives because trimming happens
        // before the escape is resolved.
        const Translation t = ParseLanguageText(
            QStringLiteral("[S]\n1=%1\n[$CONSTANTS]\nC=%1\n").arg(c.value), false);
        EXPECT_EQ(TextOf(t, "S", 1), c.text) << c.value.toStdString();
        EXPECT_EQ(t.constants.Lookup("C"), c.text) << c.value.toStdString();
    }
}

TEST(LanguageFileText, HeaderValuesAreTakenWithoutEscapes) {
    const Translation t = ParseLanguageText(u"Author=a\\nb\nLANGID=1033\n", false);
    // The backslash and the n come back as two characters, unlike in a section. The parameter is
    // asked for in lower case although the file writes "Author".
    EXPECT_EQ(t.Parameter(u"author"), QStringLiteral("a\\nb"));
}

TEST(LanguageFileText, TrimsLinesNamesAndValues) {
    // Blanks go at the ends of the line, inside the brackets and on both sides of the equals sign,
    // and the control character U+0001 goes with them. The space within "spaced out" stays.
    const Translation t = ParseLanguageText(
        u"  \t LANGID  =  1033 \t\n[  Main  ]\n   5   =   spaced out   \x01\n", false);
    EXPECT_EQ(t.Parameter(u"LANGID"), QStringLiteral("1033"));
    EXPECT_EQ(TextOf(t, "Main", 5), QStringLiteral("spaced out"));
}

TEST(LanguageFileText, SplitsAtCrLfCrAndLfAndStopsAtNul) {
    const QString text =
        QStringLiteral("[S]\r\n1=a\r2=b\n3=c\r\n\r\n4=d") + QChar(0) + QStringLiteral("\n5=e\n");
    const Translation t = ParseLanguageText(text, false);
    EXPECT_EQ(TextOf(t, "S", 1), QStringLiteral("a"));
    EXPECT_EQ(TextOf(t, "S", 2), QStringLiteral("b"));
    EXPECT_EQ(TextOf(t, "S", 3), QStringLiteral("c"));
    EXPECT_EQ(TextOf(t, "S", 4), QStringLiteral("d"));
    // Parsing ends at the NUL, so the well-formed line after it is not read, while the text just
    // before it is still complete.
    EXPECT_EQ(TextOf(t, "S", 5), QStringLiteral("<no text>"));
}

TEST(LanguageFileText, IgnoresLinesThatFitNoRule) {
    const Translation t = ParseLanguageText(
        u"; comment\n"
        "[Main]\n"
        "no equals sign\n"
        "=no name\n"
        "abc=not a number\n"
        "0=zero\n"
        "-4=negative\n"
        "$A=hex ten\n"
        "000007=seven\n"
        "[Broken\n"
        "8=still in Main\n"
        "[]\n"
        "9=also in Main\n"
        ";10=comment\n"
        "[Other]x\n"
        "11=in Main too\n",
        false);
    // The three malformed section lines open nothing, so the entries after them land in Main. Ids
    // of zero or below are dropped. "$A" becomes 10, and ";10=comment" does not clash with it
    // because the line is a comment.
    const Translation::Section* main = t.FindSection(u"Main");
    ASSERT_NE(main, nullptr);
    std::map<std::int32_t, QString> expected = {{7, QStringLiteral("seven")},
                                                {8, QStringLiteral("still in Main")},
                                                {9, QStringLiteral("also in Main")},
                                                {10, QStringLiteral("hex ten")},
                                                {11, QStringLiteral("in Main too")}};
    // Compares the complete map, so an ignored line that left an entry behind would be noticed
    // too.
    EXPECT_EQ(main->texts, expected);
    EXPECT_EQ(t.sections.size(), 1u);
}

TEST(LanguageFileText, SectionsAreMatchedWithoutCaseAndContinued) {
    const Translation t = ParseLanguageText(
        u"[InfoForm]\n1=a\n[Other]\n1=b\n[INFOFORM]\n2=c\n[$constants]\nX=d\n", false);
    // InfoForm and Other make two: the second spelling of InfoForm continues the first section,
    // and the constants are kept apart from the section list.
    EXPECT_EQ(t.sections.size(), 2u);
    EXPECT_EQ(TextOf(t, "infoform", 1), QStringLiteral("a"));
    EXPECT_EQ(TextOf(t, "InfoForm", 2), QStringLiteral("c"));
    EXPECT_EQ(TextOf(t, "Other", 1), QStringLiteral("b"));
    EXPECT_EQ(t.constants.Lookup("X"), QStringLiteral("d"));
}

TEST(LanguageFileText, TheDocumentedExampleFileHasItsSections) {
    // The example block under "The file format" in docs/languages.md, read as a language file.
    QFile page(QStringLiteral(PARKETON_LANGUAGES_DOC));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    // Looks for the heading first, so that an ini block earlier on the page cannot be taken for
    // the example.
    const qsizetype format = text.indexOf(QStringLiteral("## The file format"));
    ASSERT_GE(format, 0);
    const qsizetype begin = text.indexOf(QStringLiteral("```ini\n"), format);
    ASSERT_GE(begin, 0);
    // The opening fence with its line break is 7 characters long. Searching from behind it keeps
    // the opening fence from being found as the closing one.
    const qsizetype end = text.indexOf(QStringLiteral("```"), begin + 7);
    ASSERT_GT(end, begin);
    const Translation t =
        ParseLanguageText(QStringView(text).mid(begin + 7, end - begin - 7), false);
    EXPECT_EQ(t.Parameter(u"LANGID"), QStringLiteral("1033"));
    // Exactly one parameter: a line of the example's sections that slipped into the header would
    // raise the count.
    EXPECT_EQ(t.parameters.size(), 1u);
    EXPECT_EQ(TextOf(t, "HlavniForm", 6), QStringLiteral("Cut"));
    EXPECT_EQ(TextOf(t, "HlavniForm", 19), QStringLiteral("0 parts."));
    EXPECT_EQ(TextOf(t, "InfoForm", 7), QStringLiteral("OK"));
    EXPECT_EQ(t.constants.Lookup("Text_Cast_0"), QStringLiteral("parts."));
}

TEST(LanguageFileText, HeaderParametersReplaceAndRemove) {
    // A later line replaces an earlier one of the same name in any case, and an empty value
    // removes the parameter. Removing Author a second time does no harm. The LANGID inside [S] is
    // neither a parameter nor a valid id, so 1033 stands, and LANGID and Note make up the count of
    // 2.
    const Translation t = ParseLanguageText(
        u"LANGID=1029\nlangid=1033\nAuthor=Someone\nAUTHOR=\nAuthor=\nNote=kept\n[S]\nLANGID=5\n",
        false);
    EXPECT_EQ(t.Parameter(u"LANGID"), QStringLiteral("1033"));
    EXPECT_EQ(t.Parameter(u"Author"), std::nullopt);
    EXPECT_EQ(t.Parameter(u"note"), QStringLiteral("kept"));
    EXPECT_EQ(t.parameters.size(), 2u);
}

TEST(LanguageFileText, ErrorsNameTheZeroBasedLine) {
    struct Case {
        const char16_t* text;
        QString message;
    };
    const QString prefix = QStringLiteral("Loading translations failed.\r\nLine %1: %2");
    const Case cases[] = {
        {u"[S]\n3=a\n\n; c\n3=b\n",
         prefix.arg(4).arg(QStringLiteral("Duplicate property value translation ID (3)"))},
        {u"[S]\r\n$A=a\r\n[other]\r\n1=x\r\n[s]\r\n10=b\r\n",
         prefix.arg(5).arg(QStringLiteral("Duplicate property value translation ID (10)"))},
        {u"LANGID=1033\n[$CONSTANTS]\n1Const=x\n",
         prefix.arg(2).arg(QStringLiteral("Invalid constant name (\"1Const\")"))},
        {u"[$CONSTANTS]\rName=a\rNAME=b\r",
         prefix.arg(2).arg(QStringLiteral("Duplicate constant name (\"NAME\")"))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf([&] { ParseLanguageText(QStringView(c.text), false); }), c.message)
            << QString::fromUtf16(c.text).toStdString();
}

TEST(LanguageFileText, HeaderOnlyStopsAtTheFirstSectionLine) {
    // Faulty sections are never reached in this mode.
    const Translation header =
        ParseLanguageText(u"LANGID=1033\n[Broken\nOther=1\n[$CONSTANTS]\n1x=bad\n", true);
    EXPECT_EQ(header.Parameter(u"LANGID"), QStringLiteral("1033"));
    // The line "[Broken" has no closing bracket, and a full read would ignore it, yet here it
    // already ends the header.
    EXPECT_EQ(header.Parameter(u"Other"), std::nullopt);
    EXPECT_EQ(header.constants.Count(), 0);

    // Comments and empty lines do not end the header, but a section line right after them leaves
    // it empty.
    const Translation sectionFirst = ParseLanguageText(u"; c\n\n[S]\nLANGID=1033\n", true);
    EXPECT_TRUE(sectionFirst.parameters.empty());
}

TEST(CodePages, FollowTheWindowsLocales) {
    struct Case {
        std::uint16_t langId;
        // 0 when the locale has no such code page.
        int localeCodePage;
    };
    const Case cases[] = {
        {1029, 1250}, {1033, 1252}, {2057, 1252}, {1031, 1252}, {1049, 1251},   {1032, 1253},
        {1055, 1254}, {1037, 1255}, {1025, 1256}, {1061, 1257}, {1066, 1258},   {1054, 874},
        {1041, 932},  {2052, 936},  {1042, 949},  {1028, 950},  {0x0005, 1250}, {0x0439, 0},
        {0x0437, 0},  {0x7FFF, 0},  {0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocaleAnsiCodePage(c.langId), c.localeCodePage) << c.langId;
        // Where the locale gives 0, the language falls back to the system's code page. The
        // expectation asks for that at run time, so the test does not depend on the machine's
        // setting.
        EXPECT_EQ(CodePageOfLanguage(c.langId),
                  c.localeCodePage ? c.localeCodePage : SystemAnsiCodePage())
            << c.langId;
    }
}

TEST(CodePages, UndefinedBytesNeverStopTheDecoding) {
    // Byte 0x81 has no character in 1252 and comes through as U+0081 instead of ending the text.
    // The literal is split because the "b" would otherwise be read as part of the hexadecimal
    // escape.
    EXPECT_EQ(DecodeCodePage("a\x81"
                             "b\x80",
                             1252),
              QStringLiteral("a\u0081b\u20ac"));
    EXPECT_EQ(DecodeCodePage("\xe8\x9a", 1250), QStringLiteral("čš"));
    // Shift-JIS: a lead byte cut off at the end.
    EXPECT_EQ(DecodeCodePage("\x82\xa0z\x82", 932), QStringLiteral("あz\ufffd"));
}

TEST(FileLanguage, FirstLangIdLineAnywhereDecides) {
    struct Case {
        QByteArray bytes;
        std::uint16_t langId;
    };
    // The first LANGID line decides even inside a section, and if its value is no number the
    // answer is 1033, without trying later lines. Commented or bracketed lines do not count.
    // $10405 keeps its low 16 bits, 0x0405, which is 1029.
    const Case cases[] = {
        {"LANGID=1029\n", 1029},
        {"[S]\n1=a\nlangid = $405\r\nLANGID=1033\n", 1029},
        {"x=1\n", 1033},
        {"LANGID=Czech\nLANGID=1029\n", 1033},
        {"; LANGID=1029\n[LANGID=1029]\n", 1033},
        {"LANGID=$10405\n", 1029},
    };
    for (const Case& c : cases) EXPECT_EQ(FileLanguageId(c.bytes), c.langId) << c.bytes.data();
}

TEST(LanguageFileEncoding, Utf16AndAnsiFilesGiveTheSameTranslation) {
    const QString text = QStringLiteral(
        "LANGID=1033\r\n[HlavniForm]\r\n1=Caf\u00e9 \u00a9\r\n2=na\u00efve\r\n"
        "[$CONSTANTS]\r\nText_Cast_0=pi\u00e8ces\r\n");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ansi = dir.filePath(QStringLiteral("ansi.lng"));
    const QString wide = dir.filePath(QStringLiteral("wide.lng"));
    // The 8-bit file carries no mark, so its LANGID of 1033 selects code page 1252, the one it is
    // written in. The wide file is recognised by its mark.
    WriteFile(ansi, Cp1252(text));
    WriteFile(wide, Utf16LeWithMark(text));

    const Translation a = ReadLanguageFile(ansi, false);
    const Translation w = ReadLanguageFile(wide, false);
    EXPECT_EQ(TextOf(a, "HlavniForm", 1), QStringLiteral("Caf\u00e9 \u00a9"));
    EXPECT_EQ(TextOf(a, "HlavniForm", 2), QStringLiteral("na\u00efve"));
    // Comparing the whole map catches a difference in any entry of the section, not just in the
    // two checked above.
    EXPECT_EQ(a.sections[0].texts, w.sections[0].texts);
    EXPECT_EQ(a.parameters, w.parameters);
    EXPECT_EQ(a.constants.Lookup("Text_Cast_0"), w.constants.Lookup("Text_Cast_0"));
}

TEST(LanguageFileEncoding, EightBitTextUsesTheFilesOwnCodePage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QByteArray bytes;
        QString text;  // of entry 1 in section S
    };
    // Byte 0xC8 tells the code pages apart: it is "Č" in 1250 and "È" in 1252, while 0x9A is "š"
    // in both. The literals are split before the "e", which would otherwise extend the hexadecimal
    // escape.
    const Case cases[] = {
        // Czech in 1250, the LANGID after the section still counts.
        {"[S]\n1=\xc8"
         "e\x9atina\nLANGID=1029\n",
         QStringLiteral("Čeština")},
        // No LANGID: 1252.
        {"[S]\n1=\xc8"
         "e\x9atina\n",
         QStringLiteral("Èeština")},
        // Russian in 1251.
        {"LANGID=1049\n[S]\n1=\xcf\xf0\xe8\xe2\xe5\xf2\n", QStringLiteral("Привет")},
    };
    // The cases share one path, and the file is written anew before each read.
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("f.lng"));
        WriteFile(path, c.bytes);
        EXPECT_EQ(TextOf(ReadLanguageFile(path, false), "S", 1), c.text) << c.bytes.data();
    }
    // A UTF-8 mark is no mark: its bytes are 1252 characters, so the first line is no
    // section line and what follows stays in the header.
    WriteFile(dir.filePath(QStringLiteral("bom.lng")), "\xef\xbb\xbf[S]\n1=x\n");
    const Translation bom = ReadLanguageFile(dir.filePath(QStringLiteral("bom.lng")), false);
    // The three mark bytes stand before the bracket on the first line. With no section open, "1=x"
    // then becomes a header parameter named "1".
    EXPECT_TRUE(bom.sections.empty());
    EXPECT_EQ(bom.Parameter(u"1"), QStringLiteral("x"));
    EXPECT_EQ(DecodeLanguageFile("\xef\xbb\xbf"), QStringLiteral("\u00ef\u00bb\u00bf"));
}

TEST(LanguageFileEncoding, OddTrailingByteOfUtf16IsDropped) {
    // Seven bytes: the two of the mark, two full characters, and half of a third, which is
    // dropped. The length is given because the text contains zero bytes, and the mark itself does
    // not appear in the result.
    EXPECT_EQ(DecodeLanguageFile(QByteArrayView("\xff\xfe"
                                                "a\0b\0c",
                                                7)),
              QStringLiteral("ab"));
}

TEST(LanguageFileOpen, MissingFileAndFolderAreOpenErrors) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("missing.lng"));
    // The header-only read is used here and the full read for the folder below; both report a file
    // that cannot be opened in the same form, with the path and the system's reason.
    EXPECT_EQ(ErrorOf([&] { ReadLanguageFile(missing, true); }),
              QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(missing));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.lng")));
    const QString folder = dir.filePath(QStringLiteral("folder.lng"));
    EXPECT_EQ(ErrorOf([&] { ReadLanguageFile(folder, false); }),
              QStringLiteral("Cannot open file \"%1\". Is a directory").arg(folder));
}

TEST(LanguageFileOpen, ErrorsOfAFileKeepTheirLineNumbers) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("bad.lng"));
    WriteFile(path, Utf16LeWithMark(QStringLiteral("LANGID=1033\r\n\r\n[$CONSTANTS]\r\n9=x\r\n")));
    EXPECT_EQ(
        ErrorOf([&] { ReadLanguageFile(path, false); }),
        QStringLiteral("Loading translations failed.\r\nLine 3: Invalid constant name (\"9\")"));
    // The header alone reads fine.
    EXPECT_EQ(ReadLanguageFile(path, true).Parameter(u"LANGID"), QStringLiteral("1033"));
}

}  // namespace
}  // namespace parketon::localisation

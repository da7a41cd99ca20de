/*
 * Maps Windows language ids to ANSI code pages and decodes 8-bit text in such a code page to
 * UTF-16. The id table is sorted and checked for duplicates at compile time, and lookups search it
 * by halves, with 0 meaning "no code page" until CodePageOfLanguage replaces it with the fallback.
 * Decoding is left to iconv, and the loop around it deals with full output buffers and undefined
 * bytes. The two halves share no state; a caller passes the number from the first to the second.
 */
#include "localisation/codepages.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace parketon::localisation {

namespace {

struct LocaleCodePage {
    std::uint16_t langId;
    std::uint16_t codePage;
};

// Windows locales that have a default ANSI code page, by language id. Locales that Windows
// keeps Unicode-only (Hindi, Georgian, Armenian, Khmer and their kin) are absent on purpose.
// clang-format off
constexpr LocaleCodePage kLocaleCodePages[] = {
    // Thai, Japanese, Chinese (Simplified), Korean, Chinese (Traditional)
    {0x041E, 874}, {0x0411, 932}, {0x0804, 936}, {0x1004, 936}, {0x0412, 949},
    {0x0404, 950}, {0x0C04, 950}, {0x1404, 950},
    // Central European
    {0x041C, 1250}, {0x041A, 1250}, {0x101A, 1250}, {0x141A, 1250}, {0x0405, 1250},
    {0x040E, 1250}, {0x0415, 1250}, {0x0418, 1250}, {0x0818, 1250}, {0x081A, 1250},
    {0x181A, 1250}, {0x241A, 1250}, {0x2C1A, 1250}, {0x041B, 1250}, {0x0424, 1250},
    {0x0442, 1250},
    // Cyrillic
    {0x082C, 1251}, {0x0423, 1251}, {0x201A, 1251}, {0x0402, 1251}, {0x043F, 1251},
    {0x0440, 1251}, {0x042F, 1251}, {0x0450, 1251}, {0x0419, 1251}, {0x0819, 1251},
    {0x0C1A, 1251}, {0x1C1A, 1251}, {0x281A, 1251}, {0x301A, 1251}, {0x0444, 1251},
    {0x0422, 1251}, {0x0843, 1251}, {0x0428, 1251}, {0x046D, 1251}, {0x0485, 1251},
    // Western European and the other Latin-script locales
    {0x0409, 1252}, {0x0809, 1252}, {0x0C09, 1252}, {0x1009, 1252}, {0x1409, 1252},
    {0x1809, 1252}, {0x1C09, 1252}, {0x2009, 1252}, {0x2409, 1252}, {0x2809, 1252},
    {0x2C09, 1252}, {0x3009, 1252}, {0x3409, 1252}, {0x4009, 1252}, {0x4409, 1252},
    {0x4809, 1252},                                                  // English
    {0x0407, 1252}, {0x0807, 1252}, {0x0C07, 1252}, {0x1007, 1252}, {0x1407, 1252},  // German
    {0x040C, 1252}, {0x080C, 1252}, {0x0C0C, 1252}, {0x100C, 1252}, {0x140C, 1252},
    {0x180C, 1252},                                                  // French
    {0x040A, 1252}, {0x080A, 1252}, {0x0C0A, 1252}, {0x100A, 1252}, {0x140A, 1252},
    {0x180A, 1252}, {0x1C0A, 1252}, {0x200A, 1252}, {0x240A, 1252}, {0x280A, 1252},
    {0x2C0A, 1252}, {0x300A, 1252}, {0x340A, 1252}, {0x380A, 1252}, {0x3C0A, 1252},
    {0x400A, 1252}, {0x440A, 1252}, {0x480A, 1252}, {0x4C0A, 1252}, {0x500A, 1252},
    {0x540A, 1252},                                                  // Spanish
    {0x0410, 1252}, {0x0810, 1252},                                  // Italian
    {0x0413, 1252}, {0x0813, 1252},                                  // Dutch
    {0x0416, 1252}, {0x0816, 1252},                                  // Portuguese
    {0x0406, 1252}, {0x0414, 1252}, {0x0814, 1252}, {0x041D, 1252}, {0x081D, 1252},
    {0x040B, 1252}, {0x040F, 1252}, {0x0438, 1252},                  // Nordic
    {0x043B, 1252}, {0x083B, 1252}, {0x0C3B, 1252}, {0x103B, 1252}, {0x143B, 1252},
    {0x183B, 1252}, {0x1C3B, 1252}, {0x203B, 1252}, {0x243B, 1252},  // Sami
    {0x0403, 1252}, {0x042D, 1252}, {0x0456, 1252}, {0x0436, 1252}, {0x0421, 1252},
    {0x043E, 1252}, {0x083E, 1252}, {0x0441, 1252}, {0x0464, 1252}, {0x046E, 1252},
    {0x083C, 1252}, {0x0452, 1252}, {0x047E, 1252}, {0x0483, 1252}, {0x0462, 1252},
    {0x0484, 1252}, {0x0482, 1252}, {0x046B, 1252}, {0x086B, 1252}, {0x0C6B, 1252},
    {0x047A, 1252}, {0x047C, 1252}, {0x085D, 1252}, {0x0468, 1252}, {0x0470, 1252},
    {0x046A, 1252}, {0x0487, 1252}, {0x0488, 1252}, {0x0434, 1252}, {0x0435, 1252},
    {0x0432, 1252}, {0x046C, 1252}, {0x0491, 1252}, {0x046F, 1252}, {0x0417, 1252},
    {0x042E, 1252}, {0x082E, 1252}, {0x085F, 1252}, {0x0475, 1252}, {0x0486, 1252},
    // Greek, Turkic Latin, Hebrew
    {0x0408, 1253}, {0x042C, 1254}, {0x041F, 1254}, {0x0443, 1254}, {0x040D, 1255},
    // Arabic script
    {0x0401, 1256}, {0x0801, 1256}, {0x0C01, 1256}, {0x1001, 1256}, {0x1401, 1256},
    {0x1801, 1256}, {0x1C01, 1256}, {0x2001, 1256}, {0x2401, 1256}, {0x2801, 1256},
    {0x2C01, 1256}, {0x3001, 1256}, {0x3401, 1256}, {0x3801, 1256}, {0x3C01, 1256},
    {0x4001, 1256}, {0x0429, 1256}, {0x0420, 1256}, {0x0480, 1256}, {0x048C, 1256},
    {0x0492, 1256}, {0x0846, 1256}, {0x0859, 1256},
    // Baltic, Vietnamese
    {0x0425, 1257}, {0x0426, 1257}, {0x0427, 1257}, {0x042A, 1258},
};
// clang-format on

constexpr auto kSortedLocaleCodePages = [] {
    // Sorting a copy lets the table above stay grouped by script and language while Find gets the
    // id order it depends on. A new entry can therefore go anywhere in its group.
    std::array<LocaleCodePage, std::size(kLocaleCodePages)> table{};
    std::copy(std::begin(kLocaleCodePages), std::end(kLocaleCodePages), table.begin());
    std::sort(table.begin(), table.end(),
              [](const auto& a, const auto& b) { return a.langId < b.langId; });
    return table;
}();

// Equal ids end up side by side after the sort, so comparing each entry with the one before it
// finds every duplicate.
constexpr bool NoDuplicateIds() {
    for (std::size_t i = 1; i < kSortedLocaleCodePages.size(); ++i)
        if (kSortedLocaleCodePages[i].langId == kSortedLocaleCodePages[i - 1].langId) return false;
    return true;
}
static_assert(NoDuplicateIds(), "one code page per language id");

int Find(std::uint16_t langId) {
    const auto it =
        std::lower_bound(kSortedLocaleCodePages.begin(), kSortedLocaleCodePages.end(), langId,
                         [](const LocaleCodePage& e, std::uint16_t id) { return e.langId < id; });
    // lower_bound gives the first id not below langId, which may be a different id or the end, so
    // both are ruled out before the entry is used. No entry has code page 0, which leaves 0 free
    // to mean "not found".
    return it != kSortedLocaleCodePages.end() && it->langId == langId ? it->codePage : 0;
}

// Decides how DecodeCodePage replaces a byte it cannot convert. The table's other code pages, 932,
// 936, 949 and 950, are multi-byte, and any number not named here is treated like them.
bool IsSingleByte(int codePage) {
    return codePage == 874 || (codePage >= 1250 && codePage <= 1258);
}

}  // namespace

int LocaleAnsiCodePage(std::uint16_t langId) {
    // The exact id goes first, so the neutral rule below applies only to ids the table lacks.
    if (const int cp = Find(langId)) return cp;
    // A neutral id (sub-language 0) stands for its language's default sub-language.
    if ((langId >> 10) == 0 && (langId & 0x3FF) != 0) return Find(langId | 0x0400);
    return 0;
}

int SystemAnsiCodePage() {
    return 1252;
}

int CodePageOfLanguage(std::uint16_t langId) {
    // The result is never 0, so callers can pass it straight on as a code page number.
    const int cp = LocaleAnsiCodePage(langId);
    return cp != 0 ? cp : SystemAnsiCodePage();
}

QString DecodeCodePage(QByteArrayView bytes, int codePage) {
    const QByteArray name = "CP" + QByteArray::number(codePage);
    // Naming the byte order keeps iconv from putting a byte order mark in front of the text, and
    // little-endian units can be copied into QChars as they are on a little-endian machine.
    iconv_t cd = iconv_open("UTF-16LE", name.constData());
    // When iconv does not know the code page, each byte becomes the character of the same code, so
    // the text is still returned at full length.
    if (cd == reinterpret_cast<iconv_t>(-1)) return QString::fromLatin1(bytes);

    QString out;
    out.reserve(bytes.size());
    const bool singleByte = IsSingleByte(codePage);
    char* in = const_cast<char*>(bytes.data());  // iconv's interface is not const-correct
    std::size_t inLeft = static_cast<std::size_t>(bytes.size());
    char16_t buffer[4096];
    // Each pass starts with an empty buffer, while in and inLeft carry on from where iconv
    // stopped. Empty input skips the loop altogether.
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(buffer);
        std::size_t outLeft = sizeof buffer;
        const std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // errno is saved at once because the append below may allocate and change it.
        const int err = errno;
        const auto produced = (sizeof buffer - outLeft) / sizeof(char16_t);
        // Appended before the result is examined, since iconv also delivers what it converted
        // ahead of an error.
        out.append(reinterpret_cast<const QChar*>(buffer), static_cast<qsizetype>(produced));
        if (r != static_cast<std::size_t>(-1)) break;
        // The buffer is full but the input is fine: 5000 ASCII bytes give 4096 characters in the
        // first pass and 904 in the second.
        if (err == E2BIG) continue;
        // EILSEQ or EINVAL: a byte the code page does not define, or a cut-off sequence.
        const auto byte = static_cast<unsigned char>(*in);
        // In code page 1252 the undefined byte 0x81 becomes U+0081; in 932 a bad byte becomes
        // U+FFFD.
        out += singleByte ? QChar(char16_t{byte}) : QChar(QChar::ReplacementCharacter);
        // Only one byte is skipped, so the byte after a broken lead byte is decoded afresh, and
        // the loop is sure to end because every failure uses up input.
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Code pages with combining marks (1258) may hold back a character until the end.
    char* outPtr = reinterpret_cast<char*>(buffer);
    std::size_t outLeft = sizeof buffer;
    // A null input with a real output buffer makes iconv write out what it still holds, so this
    // must come before iconv_close.
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(reinterpret_cast<const QChar*>(buffer),
               static_cast<qsizetype>((sizeof buffer - outLeft) / sizeof(char16_t)));
    iconv_close(cd);
    return out;
}

}  // namespace parketon::localisation

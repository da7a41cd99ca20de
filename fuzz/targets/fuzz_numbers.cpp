// The text-to-number conversion (TryParseInt32 / StrToInt), checked against an independent
// reading of the same syntax and against printing the result back.

#include "core/errors.h"
#include "core/numbers.h"
#include "fuzzsupport.h"

#include <optional>

namespace {

using parketon::fuzz::Fail;

// The syntax once more, written differently: strip, then count significant digits.
std::optional<std::int32_t> Reference(QStringView text, bool skipSpaces) {
    // Only U+0020 is skipped, and only when asked. A tab, or a space with the flag off, stays in
    // the text and fails the digit check below.
    if (skipSpaces)
        while (!text.isEmpty() && text.front() == u' ') text = text.sliced(1);
    bool negative = false;
    // One sign at most, and it stands before the prefix: "-$10" is read, while "$-10" fails
    // because '-' is no digit.
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    int base = 10;
    // The two-character prefix is tested as a pair: left in place, its '0' would pass as a decimal
    // digit and the 'x' would make the text invalid.
    if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        text = text.sliced(2);
    } else if (!text.isEmpty() &&
               (text.front() == u'$' || text.front() == u'x' || text.front() == u'X')) {
        base = 16;
        text = text.sliced(1);
    }
    // A sign or a prefix with nothing after it is not a number: "-", "$" and "0x" all end here.
    if (text.isEmpty()) return std::nullopt;
    // toLongLong accepts surrounding whitespace and a sign of its own, so each character is
    // checked first; "- 5" must not slip through as -5.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool decimal = u >= u'0' && u <= u'9';
        const bool hexLetter = (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!decimal && !(base == 16 && hexLetter)) return std::nullopt;
    }
    while (text.size() > 1 && text.front() == u'0') text = text.sliced(1);
    // With leading zeros gone, 8 hex digits reach at most FFFFFFFF and 10 decimal digits at most
    // 9999999999. Both fit in a qint64, so the conversion below cannot overflow.
    if (text.size() > (base == 16 ? 8 : 10)) return std::nullopt;
    bool ok = false;
    const qint64 magnitude = text.toLongLong(&ok, base);
    if (!ok) Fail("reference could not read its own digits", text.toString());
    // Hex text is a 32-bit pattern, not a magnitude: "$FFFFFFFF" gives -1. Negation stays unsigned
    // so that it wraps, and "-$FFFFFFFF" gives 1.
    if (base == 16) {
        const auto pattern = static_cast<quint32>(magnitude);
        return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
    }
    // The sign goes on before the range check, so "-2147483648" is accepted and "2147483648" is
    // not.
    const qint64 value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool skipSpaces = (data[0] & 1) != 0;
    const bool wide = (data[0] & 2) != 0;
    QString text;
    if (wide) {
        // An odd last byte is dropped. The units are taken as they come, so unpaired surrogates
        // occur.
        for (std::size_t i = 1; i + 1 < size; i += 2)
            text += QChar(char16_t(data[i] | data[i + 1] << 8));
    } else {
        text = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    }

    const std::optional<std::int32_t> parsed = parketon::TryParseInt32(text, skipSpaces);
    const std::optional<std::int32_t> expected = Reference(text, skipSpaces);
    PARKETON_REQUIRE(parsed == expected, text);

    if (parsed) {
        // Printed back in either base, the number reads as itself.
        PARKETON_REQUIRE(parketon::TryParseInt32(QString::number(*parsed)) == parsed, text);
        // Going through quint32 prints the bit pattern without a sign: -1 becomes "$ffffffff",
        // which must read as -1 again.
        const QString hex = QStringLiteral("$") + QString::number(quint32(*parsed), 16);
        PARKETON_REQUIRE(parketon::TryParseInt32(hex) == parsed, hex);
    }

    // StrToInt (which always skips leading spaces) agrees, and fails with its exact text.
    const std::optional<std::int32_t> skipping = parketon::TryParseInt32(text, true);
    try {
        const std::int32_t value = parketon::StrToInt(text);
        PARKETON_REQUIRE(skipping && *skipping == value, text);
    } catch (const parketon::EConvertError& e) {
        PARKETON_REQUIRE(!skipping, text);
        PARKETON_REQUIRE(
            e.message() == QStringLiteral("'%1' is not a valid integer value").arg(text),
            e.message());
    }
    return 0;
}

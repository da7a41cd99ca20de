/*
 * Reads a signed 32-bit integer in one pass from left to right: spaces, sign, prefix, then digits
 * up to the end. TryParseInt32 reports a refusal as an empty optional, and StrToInt turns that
 * into an exception quoting the text.
 */
#include "core/numbers.h"

#include "core/errors.h"

namespace parketon {

namespace {

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::int32_t> TryParseInt32(QStringView text, bool skipLeadingSpaces) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (skipLeadingSpaces)
        while (i < n && text[i] == u' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Refuses the empty text and a sign or prefix without digits, such as "-" or "0x".
    if (i >= n) return std::nullopt;

    std::uint64_t value = 0;
    if (hex) {
        int significant = 0;
        for (; i < n; ++i) {
            const int d = HexDigit(text[i]);
            if (d < 0) return std::nullopt;
            // Leading zeros are not counted, so "$0000000001" is accepted, while the limit of
            // eight keeps value within 32 bits.
            if (value != 0 || d != 0) ++significant;
            if (significant > 8) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(d);
        }
        // The digits are a 32-bit pattern; the sign then negates it with wrap-around.
        std::uint32_t pattern = static_cast<std::uint32_t>(value);
        // Unsigned subtraction wraps where signed negation could overflow: "$FFFFFFFF" gives -1,
        // "-$FFFFFFFF" gives 1 and "-$80000000" stays -2147483648.
        if (negative) pattern = 0u - pattern;
        return static_cast<std::int32_t>(pattern);
    }
    // The negative range reaches one further, so "-2147483648" passes and "2147483648" does not.
    // Checking after each digit stops long input before the 64-bit value can overflow.
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9') return std::nullopt;
        value = value * 10 + (u - u'0');
        if (value > limit) return std::nullopt;
    }
    const std::int64_t signedValue =
        negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return static_cast<std::int32_t>(signedValue);
}

std::int32_t StrToInt(const QString& text) {
    if (const auto value = TryParseInt32(text)) return *value;
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

}  // namespace parketon

#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace parketon {

/**
 * The program's text-to-number syntax: leading spaces skipped (when asked), an optional
 * sign, then decimal digits or hexadecimal digits after "$", "x", "X", "0x" or "0X", up to
 * the end of the text. Decimal values must fit the signed 32-bit range; hexadecimal ones may
 * have up to eight significant digits and are taken as a signed 32-bit pattern. Returns
 * nothing for any other text, the empty text included.
 */
std::optional<std::int32_t> TryParseInt32(QStringView text, bool skipLeadingSpaces = true);

/** TryParseInt32, failing with "'%s' is not a valid integer value" (EConvertError). */
std::int32_t StrToInt(const QString& text);

}  // namespace parketon

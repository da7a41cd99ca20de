#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace parketon::localisation {

/**
 * The default ANSI code page of a Windows language id as Windows' locale data gives it, or 0
 * for ids that have none (unknown ids and the Unicode-only locales).
 */
int LocaleAnsiCodePage(std::uint16_t langId);

/**
 * The code page standing in for the system's ANSI code page: Windows-1252, the code page of
 * the program's built-in fallback language (English), since Linux has no such setting.
 */
int SystemAnsiCodePage();

/** LocaleAnsiCodePage, or the system's ANSI code page when the locale data has none. */
int CodePageOfLanguage(std::uint16_t langId);

/**
 * Decodes 8-bit text in a Windows code page. A byte the code page leaves undefined never
 * stops the decoding: in single-byte code pages it becomes the character of the same code
 * (as Windows does), in multi-byte ones U+FFFD.
 */
QString DecodeCodePage(QByteArrayView bytes, int codePage);

}  // namespace parketon::localisation

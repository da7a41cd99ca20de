#pragma once

#include "localisation/constants.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace parketon::localisation {

/** What reading a language file yields: header parameters, constants and per-window texts. */
struct Translation {
    struct Section {
        QString name;
        std::map<std::int32_t, QString> texts;  // by entry id
    };

    std::vector<std::pair<QString, QString>> parameters;  // header, names unique (case ignored)
    ConstantTable constants;
    std::vector<Section> sections;  // names unique (case ignored)

    /** The value of a header parameter (name case ignored), or nothing. */
    std::optional<QString> Parameter(QStringView name) const;
    /** The section of that name (case ignored), or null. */
    const Section* FindSection(QStringView name) const;
};

/**
 * The number syntax of language files (LANGID values, entry ids): optional sign, then decimal
 * digits, or hexadecimal ones after "$", "x", "X", "0x" or "0X"; nothing for any other text.
 */
std::optional<std::int32_t> ParseLanguageNumber(QStringView text);

/**
 * Reads a language file. `headerOnly` stops at the first line that begins with "[".
 * Throws EFOpenError "Cannot open file "%s". %s" when the file cannot be opened and
 * EDKLangError "Loading translations failed.\r\nLine %d: %s" (line counted from 0) for a
 * faulty constant or entry line.
 */
Translation ReadLanguageFile(const QString& path, bool headerOnly);

/** The parsing step of ReadLanguageFile on decoded text. */
Translation ParseLanguageText(QStringView text, bool headerOnly);

/**
 * Decodes a language file's bytes: UTF-16LE after an FF FE mark, otherwise 8-bit text in the
 * ANSI code page of the file's own LANGID (see FileLanguageId).
 */
QString DecodeLanguageFile(QByteArrayView bytes);

/**
 * The language of an 8-bit file: the first line anywhere whose entry name is LANGID (case
 * ignored), its value's low 16 bits; 1033 when there is none or it is no number.
 */
std::uint16_t FileLanguageId(QByteArrayView bytes);

}  // namespace parketon::localisation

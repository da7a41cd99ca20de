#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace parketon::localisation {

/**
 * A table of named text constants: names are ASCII identifiers, unique and ordered with the
 * case of ASCII letters folded; each constant has a current text and the default text it was
 * added with. The language manager owns the process-wide one; a language file's constants
 * section is read into a table of its own.
 */
class ConstantTable {
public:
    struct Constant {
        QByteArray name;
        QString text;
        QString defaultText;
    };

    /**
     * Adds a constant whose current and default text are `text`. Throws EDKLangError
     * "Invalid constant name ("%s")" for a name that is not an identifier and
     * "Duplicate constant name ("%s")" for a name already present (case ignored).
     */
    void Add(QStringView name, const QString& text);

    /** Index of the constant named `name` (ASCII case ignored), or -1. */
    qsizetype IndexOf(QByteArrayView name) const;

    /** Current text of `name`; throws EDKLangError "Constant "%s" not found" when absent. */
    QString Lookup(QByteArrayView name) const;

    /**
     * With no set, every current text returns to its default text. With a set, every constant
     * that the set names (case ignored) takes the set's text; the others keep theirs and names
     * that this table lacks are ignored.
     */
    void Translate(const ConstantTable* set);

    /** Fills the table from the stored layout (format version, flag, count, entries). */
    void Load(QByteArrayView data);

    const std::vector<Constant>& Constants() const { return constants_; }
    qsizetype Count() const { return static_cast<qsizetype>(constants_.size()); }
    bool Flag() const { return flag_; }
    void Clear() { constants_.clear(); }

private:
    std::vector<Constant> constants_;  // ordered by CompareNames
    bool flag_ = false;
};

/** True when `name` is an identifier: a letter or "_", then letters, digits or "_". */
bool IsConstantName(QStringView name);

/** Orders names byte by byte with a to z folded onto A to Z. */
int CompareConstantNames(QByteArrayView a, QByteArrayView b);

/** The stored layout's format version that the reader understands. */
inline constexpr std::uint8_t kConstantsStreamVersion = 2;

}  // namespace parketon::localisation

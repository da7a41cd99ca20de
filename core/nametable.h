#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>

namespace parketon {

/**
 * One value of an enumeration and the word that names it, on the command line and in the
 * files we write; `alias` is another spelling the command line also takes ("jpeg").
 */
template <typename Enum>
struct NameOf {
    Enum value;
    QStringView name;
    QStringView alias = {};
};

/** An enumeration's names, one entry per value, in the order lists show them. */
template <typename Enum, std::size_t N>
using NameTable = std::array<NameOf<Enum>, N>;

/** The name of `value`; empty for a value the table lacks. */
template <typename Enum, std::size_t N>
QString NameFor(const NameTable<Enum, N>& table, Enum value) {
    for (const NameOf<Enum>& entry : table) {
        if (entry.value == value) return entry.name.toString();
    }
    return {};
}

/** The value a name or an alias stands for, in any case, as the command line reads it. */
template <typename Enum, std::size_t N>
std::optional<Enum> ValueNamed(const NameTable<Enum, N>& table, QStringView text) {
    for (const NameOf<Enum>& entry : table) {
        if (text.compare(entry.name, Qt::CaseInsensitive) == 0) return entry.value;
        if (!entry.alias.isEmpty() && text.compare(entry.alias, Qt::CaseInsensitive) == 0)
            return entry.value;
    }
    return std::nullopt;
}

/** The value of a name exactly as we write it (no alias, same case), as a file reader wants. */
template <typename Enum, std::size_t N>
std::optional<Enum> ValueNamedExactly(const NameTable<Enum, N>& table, QStringView text) {
    for (const NameOf<Enum>& entry : table) {
        if (text == entry.name) return entry.value;
    }
    return std::nullopt;
}

/** Every name in the table's order, each after `prefix` (".bmp" for a prefix "."). */
template <typename Enum, std::size_t N>
QStringList NamesIn(const NameTable<Enum, N>& table, QStringView prefix = {}) {
    QStringList names;
    for (const NameOf<Enum>& entry : table) {
        QString word = prefix.toString();
        word += entry.name;
        names << word;
    }
    return names;
}

/** "a", "a or b", "a, b or c": words listed as a sentence says them, joined by `last`. */
inline QString SpokenList(const QStringList& words, QStringView last = u"or") {
    if (words.size() < 2) return words.join(QString());
    QString list = words.mid(0, words.size() - 1).join(QStringLiteral(", "));
    list += u' ';
    list += last;
    list += u' ';
    list += words.back();
    return list;
}

}  // namespace parketon

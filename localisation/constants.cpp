/*
 * Keeps named texts in a vector ordered by case-folded name, so lookups and inserts share one
 * binary search. Load reads a stored table through BinaryReader and passes each entry to Add,
 * which checks the name and finds its place. Translate then swaps the current texts without
 * touching names or order.
 */
#include "localisation/constants.h"

#include "core/errors.h"
#include "localisation/binaryreader.h"

#include <algorithm>

namespace parketon::localisation {

namespace {

constexpr char FoldAscii(char c) {
    // Folding to upper case puts "_" (95) after the letters (65 to 90); folding to lower case
    // would put it before them and change the table's order.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool IsLetterOrUnderscore(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

}  // namespace

bool IsConstantName(QStringView name) {
    // The empty test must come first, as it guards name[0].
    if (name.isEmpty() || !IsLetterOrUnderscore(name[0].unicode())) return false;
    return std::all_of(name.begin() + 1, name.end(), [](QChar c) {
        return IsLetterOrUnderscore(c.unicode()) || (c >= u'0' && c <= u'9');
    });
}

int CompareConstantNames(QByteArrayView a, QByteArrayView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes above 127 sort after ASCII whether or not char is signed.
        const auto ca = static_cast<unsigned char>(FoldAscii(a[i]));
        const auto cb = static_cast<unsigned char>(FoldAscii(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // With a common prefix the shorter name comes first: "Text_Cast" sorts before "Text_Cast_0".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

namespace {

auto LowerBound(const std::vector<ConstantTable::Constant>& constants, QByteArrayView name) {
    return std::lower_bound(constants.begin(), constants.end(), name,
                            [](const ConstantTable::Constant& c, QByteArrayView n) {
                                return CompareConstantNames(c.name, n) < 0;
                            });
}

}  // namespace

void ConstantTable::Add(QStringView name, const QString& text) {
    if (!IsConstantName(name))
        throw EDKLangError(QStringLiteral("Invalid constant name (\"%1\")").arg(name));
    const QByteArray ascii = name.toLatin1();  // an identifier is plain ASCII
    // This is both where an equal name would be and where a new one keeps the order. Both checks
    // throw before the table changes.
    const auto at = LowerBound(constants_, ascii);
    if (at != constants_.end() && CompareConstantNames(at->name, ascii) == 0)
        throw EDKLangError(QStringLiteral("Duplicate constant name (\"%1\")").arg(name));
    constants_.insert(at, Constant{ascii, text, text});
}

qsizetype ConstantTable::IndexOf(QByteArrayView name) const {
    const auto at = LowerBound(constants_, name);
    if (at == constants_.end() || CompareConstantNames(at->name, name) != 0) return -1;
    // The index holds only until the next Add or Clear, since an insert shifts the entries after
    // it.
    return at - constants_.begin();
}

QString ConstantTable::Lookup(QByteArrayView name) const {
    const qsizetype i = IndexOf(name);
    if (i < 0)
        throw EDKLangError(
            QStringLiteral("Constant \"%1\" not found").arg(QString::fromLatin1(name)));
    return constants_[static_cast<std::size_t>(i)].text;
}

void ConstantTable::Translate(const ConstantTable* set) {
    for (Constant& c : constants_) {
        if (!set) {
            c.text = c.defaultText;
        } else if (const qsizetype i = set->IndexOf(c.name); i >= 0) {
            // Constants the set lacks keep their current text, which may come from an earlier set
            // unless Translate(nullptr) ran in between.
            c.text = set->constants_[static_cast<std::size_t>(i)].text;
        }
    }
}

// Entries are added to those already present, so a name the table holds throws as a duplicate.
// Entries read before an exception stay in the table.
void ConstantTable::Load(QByteArrayView data) {
    BinaryReader in(data);
    const int version = in.U8();
    if (version > kConstantsStreamVersion)
        throw EDKLangError(
            QStringLiteral("Stream version (%1) is greater than the current one (%2)")
                .arg(version)
                .arg(int{kConstantsStreamVersion}));
    // Older versions carried nothing the program ever had; only version 2 is read.
    if (version != kConstantsStreamVersion) return;
    flag_ = in.U8() != 0;
    const std::int32_t count = in.I32();
    for (std::int32_t i = 0; i < count; ++i) {
        const QByteArray name = in.ShortString();
        const QString text = in.WideString();
        // Latin-1 maps each byte to one character, so a non-ASCII byte in a name reaches Add's
        // check and is rejected there.
        Add(QString::fromLatin1(name), text);
    }
}

}  // namespace parketon::localisation

// The text-constant table reader, on the stored layout the built-in table uses.

#include "core/errors.h"
#include "fuzzsupport.h"
#include "localisation/binaryencoding.h"
#include "localisation/constants.h"

using namespace parketon;
using localisation::ConstantTable;

namespace {

// The stored layout of a table, as the built-in one is written.
QByteArray Store(const ConstantTable& table) {
    QByteArray out;
    // Low byte first, whatever the machine's own byte order: 0x0141 goes out as 41 01.
    auto u16 = [&](quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    out.append(char(localisation::kConstantsStreamVersion));
    out.append(char(table.Flag() ? 1 : 0));
    const auto count = quint32(table.Count());
    // The count takes four bytes, lowest first, so 300 constants are stored as 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) out.append(char((count >> shift) & 0xFF));
    for (const ConstantTable::Constant& c : table.Constants()) {
        u16(quint16(c.name.size()));
        out.append(c.name);
        // This length counts UTF-16 units, not bytes: a text of two units stores 2 and then four
        // bytes. The name above is 8-bit, so there the length and the bytes agree.
        u16(quint16(c.text.size()));
        for (QChar ch : c.text) u16(ch.unicode());
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::Bytes(data, size);
    ConstantTable table;
    try {
        table.Load(bytes);
    } catch (const EReadError&) {
        // A read error is an accepted outcome whatever its message; the table is not looked at
        // afterwards.
        return 0;
    } catch (const EDKLangError& e) {
        PARKETON_REQUIRE(fuzz::IsKnownMessage(e.message(), {},
                                              {QStringLiteral("Invalid constant name (\""),
                                               QStringLiteral("Duplicate constant name (\""),
                                               QStringLiteral("Stream version (")}),
                         e.message());
        return 0;
    }

    // Names are identifiers, unique and in order; each text is its own default.
    const auto& constants = table.Constants();
    for (std::size_t i = 0; i < constants.size(); ++i) {
        PARKETON_REQUIRE(localisation::IsConstantName(QString::fromLatin1(constants[i].name)),
                         QString::fromLatin1(constants[i].name));
        PARKETON_REQUIRE(constants[i].text == constants[i].defaultText, QString());
        // Strictly less than the previous name proves both order and uniqueness, since equal
        // neighbours would compare as 0.
        if (i > 0)
            PARKETON_REQUIRE(
                localisation::CompareConstantNames(constants[i - 1].name, constants[i].name) < 0,
                QString::fromLatin1(constants[i].name));
        // The lower-cased name must still find its constant, so lookup may not depend on the case
        // of the stored name.
        PARKETON_REQUIRE(table.Lookup(constants[i].name.toLower()) == constants[i].text, QString());
    }

    // Stored again, the table reads back the same.
    if (!constants.empty() ||
        (!bytes.isEmpty() && bytes[0] == char(localisation::kConstantsStreamVersion))) {
        ConstantTable again;
        // No try block here: the bytes come from a table that was already accepted, so an
        // exception from this load escapes and ends the run as a failure.
        again.Load(Store(table));
        PARKETON_REQUIRE(again.Count() == table.Count() && again.Flag() == table.Flag(), QString());
        // The counts were compared first, so the same index is valid in both tables.
        for (std::size_t i = 0; i < constants.size(); ++i) {
            PARKETON_REQUIRE(again.Constants()[i].name == constants[i].name &&
                                 again.Constants()[i].text == constants[i].text,
                             QString());
        }
    }
    return 0;
}

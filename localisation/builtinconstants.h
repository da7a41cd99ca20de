#pragma once

// The program's built-in (Czech) text constants, declared once here and encoded at compile
// time into the stored table layout: version byte, flag byte, 32-bit count, then per constant
// a 16-bit name length, the ASCII name, a 16-bit length in UTF-16 code units and the text.

#include "localisation/binaryencoding.h"
#include "localisation/constants.h"

#include <span>

namespace parketon::localisation {

struct ConstantDecl {
    std::string_view name;
    std::u16string_view text;
};

// The texts are the program's own, typos included.
inline constexpr ConstantDecl kBuiltinConstantDecls[] = {
    {"Error1", u"Roměry oříznutého obrázku mysí být větší než 0x0"},
    {"Info_VypisVerze", u"Verze"},
    {"Text_Cast_0", u"částí."},
    {"Text_Cast_1", u"část."},
    {"Text_Cast_2", u"části."},
};

constexpr void EncodeConstantTable(encoding::ByteSink& sink, std::span<const ConstantDecl> decls,
                                   std::uint8_t version = kConstantsStreamVersion,
                                   bool flag = true) {
    sink.U8(version);
    sink.U8(flag ? 1 : 0);
    sink.I32(static_cast<std::int32_t>(decls.size()));
    for (const ConstantDecl& decl : decls) {
        sink.ShortString(decl.name);
        sink.WideString(decl.text);
    }
}

inline constexpr auto kEncodeBuiltinConstants = [](encoding::ByteSink& sink) {
    EncodeConstantTable(sink, kBuiltinConstantDecls);
};

/** The stored table DKLANG_CONSTS, as the program carries it. */
inline constexpr auto kBuiltinConstants =
    encoding::Encode<encoding::EncodedSize(kEncodeBuiltinConstants)>(kEncodeBuiltinConstants);

static_assert(kBuiltinConstants.size() == 220, "the stored constants table is 220 bytes");

inline QByteArrayView BuiltinConstantsData() {
    return QByteArrayView(kBuiltinConstants.data(),
                          static_cast<qsizetype>(kBuiltinConstants.size()));
}

}  // namespace parketon::localisation

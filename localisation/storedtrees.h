#pragma once

// The stored trees of translatable properties (LangData) of the program's two windows,
// declared once here and encoded at compile time. Ids are never renumbered: gaps stay gaps.

#include "localisation/propertytree.h"

namespace parketon::localisation {

// Section HlavniForm. Nodes without properties are kept: they are part of the stored form.
// N1 stands for a menu separator the window no longer has; binding drops it.
inline constexpr TreeRowDecl kHlavniFormTree[] = {
    {0, "HlavniForm", {{{1, "Caption"}}}},
    {1, "FilePath", {{{2, "Text"}}}},
    {1, "BtnFilePath"},
    {1, "XPManifest1"},
    {1, "OtevritObrazek", {{{7, "Filter"}, {8, "Title"}}}},
    {2, "PicturePanel"},
    {2, "PictureLabel"},
    {2, "PreviewButton", {{{3, "Hint"}}}},
    {2, "PaintPanel"},
    {2, "PaintBox"},
    {1, "Obrazek"},
    {1, "X"},
    {1, "Label1", {{{5, "Caption"}}}},
    {1, "Y"},
    {1, "BtnGO", {{{6, "Caption"}}}},
    {1, "TextInfo", {{{9, "Caption"}}}},
    {1, "TextSize", {{{10, "Caption"}}}},
    {1, "TextRozdeleni", {{{11, "Caption"}}}},
    {1, "TextHodnota", {{{19, "Caption"}}}},
    {1, "PBar"},
    {1, "MainMenu1"},
    {2, "N1"},
    {1, "Soubor1", {{{13, "Caption"}}}},
    {1, "Jazyk1", {{{14, "Caption"}}}},
    {1, "Konec1", {{{15, "Caption"}}}},
    {1, "Info", {{{16, "Caption"}}}},
    {1, "LangCZ", {{{17, "Caption"}}}},
    {1, "LangENG", {{{18, "Caption"}}}},
};

// Section InfoForm.
// clang-format off
inline constexpr TreeRowDecl kInfoFormTree[] = {
    {0, "InfoForm", {{{1, "Caption"}}}},
    {1, "TextCopy", {{{2, "Caption"}}}},
    {1, "VypisVerze", {{{3, "Caption"}}}},
    {1, "Copyright", {{{4, "Caption"}}}},
    {1, "Odkaz1", {{{5, "Caption"}}}},
    {1, "Label1", {{{6, "Caption"}}}},
    {1, "TlacitkoOK", {{{7, "Caption"}}}},
    {1, "XPManifest1"},
};
// clang-format on

static_assert(IsWellFormedTree(kHlavniFormTree));
static_assert(IsWellFormedTree(kInfoFormTree));

inline constexpr auto kEncodeHlavniFormTree = [](encoding::ByteSink& sink) {
    EncodePropertyTree(sink, kHlavniFormTree);
};
inline constexpr auto kEncodeInfoFormTree = [](encoding::ByteSink& sink) {
    EncodePropertyTree(sink, kInfoFormTree);
};

inline constexpr auto kHlavniFormLangData =
    encoding::Encode<encoding::EncodedSize(kEncodeHlavniFormTree)>(kEncodeHlavniFormTree);
inline constexpr auto kInfoFormLangData =
    encoding::Encode<encoding::EncodedSize(kEncodeInfoFormTree)>(kEncodeInfoFormTree);

static_assert(kHlavniFormLangData.size() == 620, "the main window's stored tree is 620 bytes");
static_assert(kInfoFormLangData.size() == 223, "the About window's stored tree is 223 bytes");

/** The main window's stored tree. */
inline QByteArrayView HlavniFormLangData() {
    return QByteArrayView(kHlavniFormLangData.data(),
                          static_cast<qsizetype>(kHlavniFormLangData.size()));
}

/** The About window's stored tree. */
inline QByteArrayView InfoFormLangData() {
    return QByteArrayView(kInfoFormLangData.data(),
                          static_cast<qsizetype>(kInfoFormLangData.size()));
}

}  // namespace parketon::localisation

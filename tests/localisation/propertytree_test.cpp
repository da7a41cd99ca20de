/*
 * Checks that the stored component trees of the two windows decode into the expected nodes, and
 * that damaged data is refused. The trees are read with ReadPropertyTree and flattened by two
 * helpers, so that names, entry ids and their order can be compared as plain lists. One test
 * compares raw bytes instead, which pins the storage format independently of the reader.
 */
#include "localisation/propertytree.h"
#include "core/errors.h"
#include "localisation/storedtrees.h"
#include "tests/localisation/langtestsupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace parketon::localisation {
namespace {

// Lists direct children only; deeper levels need a call of their own.
std::vector<QByteArray> ChildNames(const PropertyNode& node) {
    std::vector<QByteArray> names;
    for (const PropertyNode& child : node.children) names.push_back(child.name);
    return names;
}

// "<id> <component>.<property>" of every entry, in walking order.
void CollectEntries(const PropertyNode& node, std::vector<QByteArray>& out) {
    // A node's own entries come before those of its children, so the order follows the tree and
    // not the ids: PreviewButton's 3 comes after its parent's 7 and 8.
    for (const auto& [id, name] : node.properties)
        out.push_back(QByteArray::number(id) + ' ' + node.name + '.' + name);
    for (const PropertyNode& child : node.children) CollectEntries(child, out);
}

TEST(StoredTrees, HaveTheDocumentedSizes) {
    EXPECT_EQ(HlavniFormLangData().size(), 620);
    EXPECT_EQ(InfoFormLangData().size(), 223);
}

TEST(StoredTrees, MainWindowTreeReadsBackInStoredOrder) {
    const PropertyNode root = ReadPropertyTree(HlavniFormLangData());
    EXPECT_EQ(root.name, "HlavniForm");
    EXPECT_EQ(ChildNames(root),
              (std::vector<QByteArray>{
                  "FilePath", "BtnFilePath",   "XPManifest1", "OtevritObrazek", "Obrazek",
                  "X",        "Label1",        "Y",           "BtnGO",          "TextInfo",
                  "TextSize", "TextRozdeleni", "TextHodnota", "PBar",           "MainMenu1",
                  "Soubor1",  "Jazyk1",        "Konec1",      "Info",           "LangCZ",
                  "LangENG"}));
    // Index 3 is OtevritObrazek and index 14 below is MainMenu1, counted from 0 in the list above.
    // Both rely on the order just checked.
    EXPECT_EQ(ChildNames(root.children[3]),
              (std::vector<QByteArray>{"PicturePanel", "PictureLabel", "PreviewButton",
                                       "PaintPanel", "PaintBox"}));
    EXPECT_EQ(ChildNames(root.children[14]), (std::vector<QByteArray>{"N1"}));

    std::vector<QByteArray> entries;
    CollectEntries(root, entries);
    // Properties carry their stored names here, such as Caption and Hint, where the fake window
    // uses text and toolTip. Ids 4 and 12 do not occur, and N1 has no entry.
    EXPECT_EQ(entries, (std::vector<QByteArray>{
                           "1 HlavniForm.Caption", "2 FilePath.Text", "7 OtevritObrazek.Filter",
                           "8 OtevritObrazek.Title", "3 PreviewButton.Hint", "5 Label1.Caption",
                           "6 BtnGO.Caption", "9 TextInfo.Caption", "10 TextSize.Caption",
                           "11 TextRozdeleni.Caption", "19 TextHodnota.Caption",
                           "13 Soubor1.Caption", "14 Jazyk1.Caption", "15 Konec1.Caption",
                           "16 Info.Caption", "17 LangCZ.Caption", "18 LangENG.Caption"}));
}

TEST(StoredTrees, AboutWindowTreeReadsBackInStoredOrder) {
    const PropertyNode root = ReadPropertyTree(InfoFormLangData());
    EXPECT_EQ(root.name, "InfoForm");
    EXPECT_EQ(ChildNames(root),
              (std::vector<QByteArray>{"TextCopy", "VypisVerze", "Copyright", "Odkaz1", "Label1",
                                       "TlacitkoOK", "XPManifest1"}));
    std::vector<QByteArray> entries;
    CollectEntries(root, entries);
    EXPECT_EQ(entries, (std::vector<QByteArray>{"1 InfoForm.Caption", "2 TextCopy.Caption",
                                                "3 VypisVerze.Caption", "4 Copyright.Caption",
                                                "5 Odkaz1.Caption", "6 Label1.Caption",
                                                "7 TlacitkoOK.Caption"}));
}

// Numbers are little-endian. A name is a 2-byte length and its characters. A flag byte 01
// announces a 4-byte count and the properties, each a 4-byte id and a name; a second flag does the
// same for the children, and 00 means none. The root head takes 33 bytes and TextCopy 29, together
// 62. The length is passed because the data contains zero bytes. The literals are split because
// \x00 directly before Caption would take the C as another hex digit.
TEST(StoredTrees, NodeLayoutIsByteExact) {
    // The About window's tree: root with one property and seven children, then the first
    // child, which has a property and no children.
    const QByteArray expectedStart = QByteArray(
        "\x08\x00"
        "InfoForm"
        "\x01"
        "\x01\x00\x00\x00"
        "\x01\x00\x00\x00"
        "\x07\x00"
        "Caption"
        "\x01"
        "\x07\x00\x00\x00"
        "\x08\x00"
        "TextCopy"
        "\x01"
        "\x01\x00\x00\x00"
        "\x02\x00\x00\x00"
        "\x07\x00"
        "Caption"
        "\x00",
        62);
    // Only the first 62 bytes are compared; the remaining children are covered by the test that
    // reads the tree.
    EXPECT_EQ(InfoFormLangData().first(expectedStart.size()), expectedStart);
    // The last node, XPManifest1, carries neither properties nor children.
    EXPECT_EQ(InfoFormLangData().last(15), QByteArrayView("\x0b\x00XPManifest1\x00\x00", 15));
}

// 619 is one byte short of the full 620, so only the closing flag of the last node, LangENG, is
// lost, and even that must not be taken as "no children". Empty input already fails at the length
// of the root's name.
TEST(StoredTrees, TruncatedTreeIsAReadError) {
    EXPECT_THROW(ReadPropertyTree(HlavniFormLangData().first(619)), EReadError);
    EXPECT_THROW(ReadPropertyTree(QByteArrayView()), EReadError);
}

}  // namespace
}  // namespace parketon::localisation

// The reader of stored trees of translatable properties.

#include "core/errors.h"
#include "fuzzsupport.h"
#include "localisation/propertytree.h"

using namespace parketon;
using localisation::PropertyNode;

namespace {

void StoreNode(const PropertyNode& node, QByteArray& out) {
    auto u16 = [&](quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto i32 = [&](qint32 v) {
        for (int shift = 0; shift < 32; shift += 8) out.append(char((quint32(v) >> shift) & 0xFF));
    };
    u16(quint16(node.name.size()));
    out.append(node.name);
    out.append(char(node.properties.empty() ? 0 : 1));
    if (!node.properties.empty()) {
        i32(qint32(node.properties.size()));
        for (const auto& [id, name] : node.properties) {
            i32(id);
            u16(quint16(name.size()));
            out.append(name);
        }
    }
    out.append(char(node.children.empty() ? 0 : 1));
    if (!node.children.empty()) {
        i32(qint32(node.children.size()));
        for (const PropertyNode& child : node.children) StoreNode(child, out);
    }
}

bool Same(const PropertyNode& a, const PropertyNode& b) {
    if (a.name != b.name || a.properties != b.properties || a.children.size() != b.children.size())
        return false;
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (!Same(a.children[i], b.children[i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PropertyNode tree;
    try {
        tree = localisation::ReadPropertyTree(fuzz::Bytes(data, size));
    } catch (const EReadError& e) {
        PARKETON_REQUIRE(e.message() == QStringLiteral("Stream read error"), e.message());
        return 0;
    }
    // Stored again, the tree reads back the same, and its stored form is no longer than
    // what was read (an empty list may be stored with a count of 0, never the other way).
    QByteArray stored;
    StoreNode(tree, stored);
    PARKETON_REQUIRE(stored.size() <= qsizetype(size), QString());
    PARKETON_REQUIRE(Same(localisation::ReadPropertyTree(stored), tree), QString());
    return 0;
}

#pragma once

// A window's tree of translatable properties: one node per component, the window first; each
// node lists (entry id, property name) pairs and the nodes of the components it owns. The
// stored form (LangData) is, per node, little-endian:
//   u16 name length, name bytes; u8 1/0 property list follows; [i32 count, per property
//   i32 entry id, u16 name length, name bytes]; u8 1/0 children follow; [i32 count, children]

#include "localisation/binaryencoding.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace parketon::localisation {

struct PropertyNode {
    QByteArray name;
    std::vector<std::pair<std::int32_t, QByteArray>> properties;  // entry id, property name
    std::vector<PropertyNode> children;
};

/** Reads a stored tree; a truncated one raises "Stream read error". */
PropertyNode ReadPropertyTree(QByteArrayView data);

// --- Declaring a stored tree readably, encoded at compile time -----------------------------

struct PropertyDecl {
    std::int32_t id = 0;  // 0: no property in this slot
    std::string_view name;
};

/** One node per row, in stored order; `depth` 0 is the window, 1 its components, and so on. */
struct TreeRowDecl {
    int depth = 0;
    std::string_view name;
    std::array<PropertyDecl, 2> properties{};
};

/** Rows form one tree: a single root first, each row at most one level below the one before. */
constexpr bool IsWellFormedTree(std::span<const TreeRowDecl> rows) {
    if (rows.empty() || rows[0].depth != 0) return false;
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i].depth < 1 || rows[i].depth > rows[i - 1].depth + 1) return false;
    return true;
}

namespace detail {

constexpr std::size_t EncodeNode(encoding::ByteSink& sink, std::span<const TreeRowDecl> rows,
                                 std::size_t at) {
    const TreeRowDecl& row = rows[at];
    sink.ShortString(row.name);
    int propertyCount = 0;
    for (const PropertyDecl& p : row.properties)
        if (p.id != 0) ++propertyCount;
    sink.U8(propertyCount > 0 ? 1 : 0);
    if (propertyCount > 0) {
        sink.I32(propertyCount);
        for (const PropertyDecl& p : row.properties) {
            if (p.id == 0) continue;
            sink.I32(p.id);
            sink.ShortString(p.name);
        }
    }
    int childCount = 0;
    std::size_t end = at + 1;
    for (; end < rows.size() && rows[end].depth > row.depth; ++end)
        if (rows[end].depth == row.depth + 1) ++childCount;
    sink.U8(childCount > 0 ? 1 : 0);
    if (childCount > 0) {
        sink.I32(childCount);
        for (std::size_t child = at + 1; child < end;) child = EncodeNode(sink, rows, child);
    }
    return end;
}

}  // namespace detail

/** Writes the stored form of the tree declared by `rows`. */
constexpr void EncodePropertyTree(encoding::ByteSink& sink, std::span<const TreeRowDecl> rows) {
    detail::EncodeNode(sink, rows, 0);
}

}  // namespace parketon::localisation

/*
 * Rebuilds a stored tree by recursive descent, with one reader shared by all the calls, so each
 * node starts where the one before it ended.
 */
#include "localisation/propertytree.h"

#include "localisation/binaryreader.h"

namespace parketon::localisation {

namespace {

PropertyNode ReadNode(BinaryReader& in) {
    PropertyNode node;
    node.name = in.ShortString();
    if (in.U8() != 0) {
        const std::int32_t count = in.I32();
        for (std::int32_t i = 0; i < count; ++i) {
            // Read in its own statement: C++ does not fix the order in which function arguments
            // are evaluated.
            const std::int32_t id = in.I32();
            node.properties.emplace_back(id, in.ShortString());
        }
    }
    if (in.U8() != 0) {
        const std::int32_t count = in.I32();
        for (std::int32_t i = 0; i < count; ++i) node.children.push_back(ReadNode(in));
    }
    return node;
}

}  // namespace

PropertyNode ReadPropertyTree(QByteArrayView data) {
    BinaryReader in(data);
    return ReadNode(in);
}

}  // namespace parketon::localisation

/*
 * Reads a version block out of an ELF file and looks up values in it. ParseNode checks one node
 * against its parent's bounds, and VerQueryValue walks down the tree one path key at a time,
 * parsing siblings until one matches. GetVersionText chains the steps: the size query, the read
 * with that size, then the lookup of the root value that holds the product version. A failed step
 * ends as 0, nullopt or empty text. Node values are views into the block, so its bytes must
 * outlive them.
 */
#include "versioninfo/versionquery.h"

#include "versioninfo/elfsection.h"
#include "versioninfo/parketonversion.h"

#include <QList>

namespace parketon::versioninfo {

namespace {

constexpr qsizetype kNodeHeaderSize = 6;
// wLength is 16 bits, so no block is longer than this.
constexpr qint64 kMaxBlockSize = 0xFFFF;

// Little-endian: bytes 34 12 give 0x1234. Going through quint8 keeps a byte such as 0xFF from
// being sign-extended over the other half. The caller must have checked that at + 1 is inside the
// view.
quint16 Read16(QByteArrayView bytes, qsizetype at) {
    return static_cast<quint16>(static_cast<quint8>(bytes[at]) | static_cast<quint8>(bytes[at + 1])
                                                                     << 8);
}

quint32 Read32(QByteArrayView bytes, qsizetype at) {
    return Read16(bytes, at) | static_cast<quint32>(Read16(bytes, at + 2)) << 16;
}

constexpr qsizetype AlignTo32Bits(qsizetype offset) {
    return (offset + 3) & ~qsizetype{3};
}

// One node of the block, checked to lie wholly inside its parent.
struct Node {
    QString key;
    QByteArrayView value;
    qsizetype childrenBegin = 0;
    qsizetype end = 0;
};

// Offsets are from the block's start, which is where the 32-bit alignment is counted from.
std::optional<Node> ParseNode(QByteArrayView block, qsizetype at, qsizetype limit) {
    if (at < 0 || limit - at < kNodeHeaderSize) return std::nullopt;
    const qsizetype length = Read16(block, at);
    const quint16 valueLength = Read16(block, at + 2);
    const quint16 type = Read16(block, at + 4);
    if (length < kNodeHeaderSize || length > limit - at) return std::nullopt;
    Node node;
    node.end = at + length;

    qsizetype pos = at + kNodeHeaderSize;
    for (;;) {
        if (node.end - pos < 2) return std::nullopt;  // key without its terminator
        const quint16 unit = Read16(block, pos);
        pos += 2;
        if (unit == 0) break;
        node.key.append(QChar(unit));
    }
    // The key's length decides the padding: in a node at 0, a 15-unit key with its terminator ends
    // at 38, so the value starts at 40.
    pos = AlignTo32Bits(pos);
    // Text nodes (type 1) count their value in 16-bit units, others in bytes: a length of 5 means
    // 10 bytes or 5.
    const qsizetype valueBytes = type == 1 ? qsizetype{valueLength} * 2 : valueLength;
    if (valueBytes > 0) {
        if (pos > node.end || valueBytes > node.end - pos) return std::nullopt;
        node.value = block.sliced(pos, valueBytes);
        pos += valueBytes;
    }
    // Alignment may step past the end of a node without children; the clamp makes childrenBegin
    // equal end, so the child loop does not start.
    node.childrenBegin = std::min(AlignTo32Bits(pos), node.end);
    return node;
}

}  // namespace

std::optional<QByteArrayView> VerQueryValue(QByteArrayView block, QStringView subBlock) {
    std::optional<Node> node = ParseNode(block, 0, block.size());
    if (!node) return std::nullopt;
    // A lone "\" splits into no keys, so the root itself is the answer.
    for (QStringView key : subBlock.split(u'\\', Qt::SkipEmptyParts)) {
        std::optional<Node> found;
        qsizetype at = node->childrenBegin;
        while (at < node->end) {
            // A damaged child ahead of the match ends the lookup, since its length is needed to
            // find the next sibling.
            std::optional<Node> child = ParseNode(block, at, node->end);
            if (!child) return std::nullopt;
            if (key.compare(child->key, Qt::CaseInsensitive) == 0) {
                found = std::move(child);
                break;
            }
            // An accepted child is at least 6 bytes long, so this moves forward and the loop ends.
            at = AlignTo32Bits(child->end);
        }
        if (!found) return std::nullopt;
        node = std::move(found);
    }
    if (node->value.isEmpty()) return std::nullopt;
    return node->value;
}

QString VersionValueText(QByteArrayView value) {
    QString text;
    for (qsizetype at = 0; at + 1 < value.size(); at += 2) {
        const quint16 unit = Read16(value, at);
        if (unit == 0) break;
        text.append(QChar(unit));
    }
    return text;
}

qsizetype GetFileVersionInfoSize(const QString& fileName) {
    const std::optional<QByteArray> section =
        ReadElfSection(fileName, kVersionSectionName, kMaxBlockSize);
    if (!section || section->size() < kNodeHeaderSize) return 0;
    const qsizetype length = Read16(*section, 0);
    if (length < kNodeHeaderSize || length > section->size()) return 0;
    return length;
}

std::optional<QByteArray> GetFileVersionInfo(const QString& fileName, qsizetype size) {
    if (size <= 0) return std::nullopt;
    std::optional<QByteArray> section = ReadElfSection(fileName, kVersionSectionName, size);
    if (!section || section->isEmpty()) return std::nullopt;
    return section;
}

QString GetVersionText(const QString& fileName) {
    const qsizetype size = GetFileVersionInfoSize(fileName);
    if (size == 0) return QString();
    const std::optional<QByteArray> block = GetFileVersionInfo(fileName, size);
    if (!block) return QString();
    const std::optional<QByteArrayView> fixed = VerQueryValue(*block, u"\\");
    if (!fixed || fixed->size() < static_cast<qsizetype>(kFixedFileInfoSize) ||
        Read32(*fixed, 0) != kFixedFileInfoSignature) {
        return QString();
    }
    const quint32 productMS = Read32(*fixed, offsetof(FixedFileInfo, dwProductVersionMS));
    const quint32 productLS = Read32(*fixed, offsetof(FixedFileInfo, dwProductVersionLS));
    // Each part is an unsigned 16-bit word: 65535 stays 65535.
    return QStringLiteral("%1.%2.%3")
        .arg(productMS >> 16)
        .arg(productMS & 0xFFFF)
        .arg(productLS >> 16);
}

}  // namespace parketon::versioninfo

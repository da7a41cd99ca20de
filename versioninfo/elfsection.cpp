/*
 * Finds a named section in an ELF file and returns the start of its contents. ReadElfSection goes
 * from the identification bytes to the file header, the section header table and the name table,
 * and each step supplies the offsets for the next. Reads go through ElfFile, which checks every
 * range against the file size taken at opening. Tables are loaded whole, while section contents
 * are read only after a name matches.
 */
#include "versioninfo/elfsection.h"

#include <QFile>

#include <algorithm>
#include <cstdint>

namespace parketon::versioninfo {

namespace {

constexpr quint16 SHN_XINDEX = 0xFFFF;
constexpr quint32 SHT_NOBITS = 8;
// A section header table or name table beyond this is no file we made; refusing it keeps a
// hostile header from making us allocate the whole file.
constexpr qint64 kMaxTableBytes = 16 * 1024 * 1024;

struct Layout {
    bool is64 = false;
    bool bigEndian = false;
};

// Goes from the most significant byte down, whatever the file's order: little-endian 34 12 is read
// as 0x12, then 0x34, giving 0x1234. The caller must make sure that `size` bytes exist at `at`.
quint64 ReadNumber(const QByteArray& bytes, qsizetype at, int size, bool bigEndian) {
    quint64 value = 0;
    for (int i = 0; i < size; ++i) {
        const auto byte = static_cast<quint8>(bytes[at + (bigEndian ? i : size - 1 - i)]);
        value = value << 8 | byte;
    }
    return value;
}

struct SectionHeader {
    quint32 name = 0;
    quint32 type = 0;
    quint64 offset = 0;
    quint64 size = 0;
    quint32 link = 0;
};

class ElfFile {
public:
    explicit ElfFile(const QString& path) : file_(path) {}

    bool Open() {
        if (!file_.open(QIODevice::ReadOnly)) return false;
        fileSize_ = file_.size();
        return fileSize_ > 0;
    }

    // Subtracting after the first test avoids the wrap that offset + size could suffer. In a
    // 100-byte file, offset 90 with size 10 passes and size 11 fails; offset 100 passes only with
    // size 0.
    bool Contains(quint64 offset, quint64 size) const {
        const auto fileSize = static_cast<quint64>(fileSize_);
        return offset <= fileSize && size <= fileSize - offset;
    }

    // `size` bytes at `offset`, or nothing when that range is not wholly inside the file.
    std::optional<QByteArray> ReadAt(quint64 offset, quint64 size) {
        if (!Contains(offset, size)) return std::nullopt;
        if (!file_.seek(static_cast<qint64>(offset))) return std::nullopt;
        QByteArray bytes = file_.read(static_cast<qint64>(size));
        // A file that shrank after Open can still come up short here.
        if (bytes.size() != static_cast<qsizetype>(size)) return std::nullopt;
        return bytes;
    }

private:
    QFile file_;
    qint64 fileSize_ = 0;
};

std::optional<Layout> ReadIdent(const QByteArray& header) {
    // The literal is split because E and F are hex digits, which the \x escape would otherwise
    // take in.
    if (header.size() < 16 || !header.startsWith("\x7F"
                                                 "ELF"))
        return std::nullopt;
    Layout layout;
    switch (header[4]) {
        case 1:
            layout.is64 = false;
            break;
        case 2:
            layout.is64 = true;
            break;
        default:
            return std::nullopt;
    }
    switch (header[5]) {
        case 1:
            layout.bigEndian = false;
            break;
        case 2:
            layout.bigEndian = true;
            break;
        default:
            return std::nullopt;
    }
    return layout;
}

// `at` must leave a full entry in `table`. The fields after the type move because flags, address,
// offset and size are 8 bytes wide in 64-bit files and 4 in 32-bit ones.
SectionHeader ParseSectionHeader(const QByteArray& table, qsizetype at, Layout l) {
    SectionHeader h;
    h.name = static_cast<quint32>(ReadNumber(table, at + 0, 4, l.bigEndian));
    h.type = static_cast<quint32>(ReadNumber(table, at + 4, 4, l.bigEndian));
    if (l.is64) {
        h.offset = ReadNumber(table, at + 0x18, 8, l.bigEndian);
        h.size = ReadNumber(table, at + 0x20, 8, l.bigEndian);
        h.link = static_cast<quint32>(ReadNumber(table, at + 0x28, 4, l.bigEndian));
    } else {
        h.offset = ReadNumber(table, at + 0x10, 4, l.bigEndian);
        h.size = ReadNumber(table, at + 0x14, 4, l.bigEndian);
        h.link = static_cast<quint32>(ReadNumber(table, at + 0x18, 4, l.bigEndian));
    }
    return h;
}

}  // namespace

std::optional<QByteArray> ReadElfSection(const QString& path, const QByteArray& sectionName,
                                         qint64 maxBytes) {
    ElfFile file(path);
    if (!file.Open()) return std::nullopt;

    const std::optional<QByteArray> ident = file.ReadAt(0, 16);
    if (!ident) return std::nullopt;
    const std::optional<Layout> layout = ReadIdent(*ident);
    if (!layout) return std::nullopt;
    const Layout l = *layout;

    const std::optional<QByteArray> header = file.ReadAt(0, l.is64 ? 64 : 52);
    if (!header) return std::nullopt;
    const quint64 shoff = l.is64 ? ReadNumber(*header, 0x28, 8, l.bigEndian)
                                 : ReadNumber(*header, 0x20, 4, l.bigEndian);
    // Entry size, entry count and name-table index are three adjacent 16-bit fields from here.
    const int base = l.is64 ? 0x3A : 0x2E;
    const auto shentsize = static_cast<quint16>(ReadNumber(*header, base, 2, l.bigEndian));
    quint64 shnum = ReadNumber(*header, base + 2, 2, l.bigEndian);
    quint32 shstrndx = static_cast<quint16>(ReadNumber(*header, base + 4, 2, l.bigEndian));
    // Larger entries are accepted, since the table is stepped by shentsize; smaller ones would let
    // ParseSectionHeader read past an entry.
    const quint64 minEntrySize = l.is64 ? 64 : 40;
    if (shoff == 0 || shentsize < minEntrySize) return std::nullopt;

    // With many sections the real count and name-table index live in section 0.
    if (shnum == 0 || shstrndx == SHN_XINDEX) {
        const std::optional<QByteArray> first = file.ReadAt(shoff, shentsize);
        if (!first) return std::nullopt;
        const SectionHeader zero = ParseSectionHeader(*first, 0, l);
        if (shnum == 0) shnum = zero.size;
        if (shstrndx == SHN_XINDEX) shstrndx = zero.link;
    }
    // The count may be a 64-bit value from section 0, so dividing the limit keeps the product
    // below from overflowing. With 64-byte entries at most 262144 sections pass.
    if (shnum == 0 || shnum > static_cast<quint64>(kMaxTableBytes) / shentsize) {
        return std::nullopt;
    }
    const std::optional<QByteArray> table = file.ReadAt(shoff, shnum * shentsize);
    // The index must be checked before it is used to address the table.
    if (!table || shstrndx >= shnum) return std::nullopt;

    const SectionHeader names =
        ParseSectionHeader(*table, static_cast<qsizetype>(shstrndx) * shentsize, l);
    // A NOBITS section occupies no file space, so its offset leads to no names.
    if (names.type == SHT_NOBITS || names.size > static_cast<quint64>(kMaxTableBytes)) {
        return std::nullopt;
    }
    const std::optional<QByteArray> nameTable = file.ReadAt(names.offset, names.size);
    if (!nameTable) return std::nullopt;

    for (quint64 i = 0; i < shnum; ++i) {
        const SectionHeader section =
            ParseSectionHeader(*table, static_cast<qsizetype>(i * shentsize), l);
        // A name that starts outside the table or lacks its terminator rules out this section
        // only; the search goes on.
        if (section.name >= static_cast<quint64>(nameTable->size())) continue;
        const qsizetype nameEnd = nameTable->indexOf('\0', section.name);
        if (nameEnd < 0) continue;
        if (QByteArrayView(*nameTable).sliced(section.name, nameEnd - section.name) !=
            sectionName) {
            continue;
        }
        // The first section with the right name settles the result, even when it has nothing to
        // give.
        if (section.type == SHT_NOBITS) return std::nullopt;
        // A negative maxBytes counts as 0 and yields an empty array, not nullopt.
        const quint64 wanted =
            std::min<quint64>(section.size, static_cast<quint64>(std::max<qint64>(maxBytes, 0)));
        // The whole section must lie inside the file, even the part we do not read.
        if (!file.Contains(section.offset, section.size)) return std::nullopt;
        return file.ReadAt(section.offset, wanted);
    }
    return std::nullopt;
}

}  // namespace parketon::versioninfo

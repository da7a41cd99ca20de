/*
 * Lays out a small ELF file in memory, first reserving a zeroed ELF header and then appending
 * section data, the name table and zeroed section headers. Fields are filled in only once the
 * parts they point at have their final offsets. Numbers wider than a byte go through Put, which
 * takes the byte order from the image, so bigEndian has to be set before the first one is written.
 */
#include "tests/versioninfo/elffixture.h"

namespace parketon::testing {

void ElfImage::Put(qsizetype at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        // The value 2 in two bytes becomes 02 00 in little-endian order; big-endian order starts
        // with shift 8 and gives 00 02.
        const int shift = 8 * (bigEndian ? size - 1 - i : i);
        bytes[at + i] = static_cast<char>((value >> shift) & 0xFF);
    }
}

namespace {

void Align(QByteArray& bytes, int to) {
    while (bytes.size() % to != 0) bytes.append('\0');
}

}  // namespace

ElfImage BuildElf(const std::vector<ElfSection>& sections, bool is64, bool bigEndian) {
    ElfImage image;
    image.is64 = is64;
    image.bigEndian = bigEndian;
    image.sectionHeaderSize = is64 ? 64 : 40;
    const int headerSize = is64 ? 64 : 52;
    image.bytes = QByteArray(headerSize, '\0');

    for (const ElfSection& section : sections) {
        Align(image.bytes, 8);
        image.dataOffsets.push_back(image.bytes.size());
        // Type 8 occupies no room in the file, but its offset is still recorded and its header
        // still carries the size of the given data.
        if (section.type != 8) image.bytes.append(section.data);
    }
    // The leading zero byte is the empty name that the null section's zeroed header refers to.
    // Sections .text and .data would then get name offsets 1 and 7.
    QByteArray names(1, '\0');
    std::vector<qsizetype> nameOffsets;
    for (const ElfSection& section : sections) {
        nameOffsets.push_back(names.size());
        names.append(section.name).append('\0');
    }
    const qsizetype namesName = names.size();
    names.append(".shstrtab").append('\0');
    Align(image.bytes, 8);
    const qsizetype namesOffset = image.bytes.size();
    image.bytes.append(names);
    Align(image.bytes, 8);
    image.sectionHeaders = image.bytes.size();
    // The null section and the name table add two; the name table comes last, at index count - 1.
    const int count = static_cast<int>(sections.size()) + 2;
    image.bytes.append(QByteArray(count * image.sectionHeaderSize, '\0'));

    // The ELF header.
    image.bytes[0] = '\x7F';
    image.bytes[1] = 'E';
    image.bytes[2] = 'L';
    image.bytes[3] = 'F';
    image.bytes[4] = is64 ? 2 : 1;
    image.bytes[5] = bigEndian ? 2 : 1;
    image.bytes[6] = 1;
    image.Put(16, 2, 2);   // e_type: executable
    image.Put(18, 62, 2);  // e_machine
    image.Put(20, 1, 4);   // e_version
    const int w = is64 ? 8 : 4;
    const qsizetype shoffAt = is64 ? 0x28 : 0x20;
    image.Put(shoffAt, static_cast<std::uint64_t>(image.sectionHeaders), w);
    const qsizetype sizesAt = is64 ? 0x34 : 0x28;
    image.Put(sizesAt, static_cast<std::uint64_t>(headerSize), 2);  // e_ehsize
    image.Put(sizesAt + 6, static_cast<std::uint64_t>(image.sectionHeaderSize), 2);
    image.Put(sizesAt + 8, static_cast<std::uint64_t>(count), 2);
    image.Put(sizesAt + 10, static_cast<std::uint64_t>(count - 1), 2);

    // The section headers: name, type, then offset and size.
    const int offsetField = is64 ? 0x18 : 0x10;
    // The size field follows the offset field by one word: 0x18 and 0x20 in ELF64, 0x10 and 0x14
    // in ELF32.
    auto header = [&](int index, qsizetype name, std::uint32_t type, qsizetype offset,
                      qsizetype size) {
        image.Put(image.SectionField(index, 0), static_cast<std::uint64_t>(name), 4);
        image.Put(image.SectionField(index, 4), type, 4);
        image.Put(image.SectionField(index, offsetField), static_cast<std::uint64_t>(offset), w);
        image.Put(image.SectionField(index, offsetField + w), static_cast<std::uint64_t>(size), w);
    };
    for (std::size_t i = 0; i < sections.size(); ++i) {
        header(static_cast<int>(i) + 1, nameOffsets[i], sections[i].type, image.dataOffsets[i],
               sections[i].data.size());
    }
    header(count - 1, namesName, 3, namesOffset, names.size());
    return image;
}

}  // namespace parketon::testing

#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace parketon::testing {

/** A section of a crafted ELF file. */
struct ElfSection {
    QByteArray name;
    QByteArray data;
    std::uint32_t type = 1;  // SHT_PROGBITS; 8 is SHT_NOBITS
};

/** A crafted ELF file with where its parts lie, so that a test can damage them. */
struct ElfImage {
    QByteArray bytes;
    bool is64 = true;
    bool bigEndian = false;
    qsizetype sectionHeaders = 0;  // offset of the section header table
    int sectionHeaderSize = 64;
    std::vector<qsizetype> dataOffsets;  // per given section, where its data lies

    /** Offset of field `field` (offset inside the header entry) of section `index` (0 is
     *  the null section, 1 the first given one). */
    qsizetype SectionField(int index, int field) const {
        return sectionHeaders + static_cast<qsizetype>(index) * sectionHeaderSize + field;
    }
    /** Writes a number of `size` bytes at `at` in the file's byte order. */
    void Put(qsizetype at, std::uint64_t value, int size);
};

/**
 * Builds a minimal ELF file: the header, the given sections' data, a section-name table
 * and the section header table at the end (section 0 null, then the given sections in
 * order, then ".shstrtab").
 */
ElfImage BuildElf(const std::vector<ElfSection>& sections, bool is64 = true,
                  bool bigEndian = false);

}  // namespace parketon::testing

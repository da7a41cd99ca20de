// The version block: its encoding, the reader of an executable's version section, and the
// version text, on crafted ELF files and on this test program itself.
#include "core/apppaths.h"
#include "tests/versioninfo/elffixture.h"
#include "versioninfo/elfsection.h"
#include "versioninfo/parketonversion.h"
#include "versioninfo/versionquery.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace parketon::versioninfo {
namespace {

using testing::BuildElf;
using testing::ElfImage;
using testing::ElfSection;

// The expected bytes, written out field by field from the format's definition.
class Bytes {
public:
    // Low byte first, whatever the host's byte order: 0x0405 is stored as 05 04.
    Bytes& W16(std::uint16_t v) {
        bytes_.append(static_cast<char>(v & 0xFF)).append(static_cast<char>(v >> 8));
        return *this;
    }
    // The low half goes first, so 0x00010002 becomes 02 00 01 00.
    Bytes& W32(std::uint32_t v) { return W16(v & 0xFFFF).W16(static_cast<std::uint16_t>(v >> 16)); }
    Bytes& Text(const char* ascii) {  // UTF-16 with its terminator
        // Widening each char to 16 bits gives correct UTF-16 for ASCII only.
        for (const char* c = ascii; *c != 0; ++c) W16(static_cast<std::uint16_t>(*c));
        return W16(0);
    }
    Bytes& Zeros(int n) {
        bytes_.append(QByteArray(n, '\0'));
        return *this;
    }
    qsizetype size() const { return bytes_.size(); }
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

constexpr VersionString kOneString[] = {{"A", "B"}};

// The product version comes first here, although the structure starts with the file version. Both
// have the same type, so swapped arguments still compile. Language and code page together form the
// string table key 040504E2 that the layout test expects.
VersionDeclaration Declaration(VersionNumber product, VersionNumber file) {
    return VersionDeclaration{.fileVersion = file,
                              .productVersion = product,
                              .fileFlagsMask = 0x3F,
                              .fileOS = VOS__WINDOWS32,
                              .fileType = VFT_APP,
                              .language = 0x0405,
                              .codePage = 0x04E2,
                              .strings = kOneString};
}

// The directory and everything in it go away with this object, so it has to outlive each use of a
// path it returned.
class TempFiles {
public:
    // Writing to a name again replaces the earlier contents, which lets the loops below reuse one
    // file name. The QFile is closed when it leaves scope, so the bytes are flushed before a
    // caller opens the returned path.
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(bytes);
        return path;
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

// The block's section has index 2, after the null section and .text, and tests that damage its
// header depend on that. With .data behind it, the file goes on after the block, so running past
// the section does not mean running past the file.
ElfImage ExecutableWithBlock(const QByteArray& block, bool is64 = true, bool bigEndian = false) {
    return BuildElf({{".text", QByteArray(24, '\x90')},
                     {kVersionSectionName, block},
                     {".data", QByteArray("data")}},
                    is64, bigEndian);
}

TEST(VersionBlock, EncodesTheWindowsLayout) {
    Bytes expected;
    // Each node starts with three words: its whole length, the length of its value, and its type,
    // 0 for binary and 1 for text. Here 6 bytes of header and 32 of key make 38, so two zeros
    // bring the fixed part to a multiple of four, at 40.
    expected.W16(236).W16(52).W16(0).Text("VS_VERSION_INFO").Zeros(2);
    expected.W32(0xFEEF04BD).W32(0x00010000);
    expected.W32(0x00010002).W32(0x00030004);  // file version 1.2.3.4
    expected.W32(0x00050006).W32(0x00070008);  // product version 5.6.7.8
    expected.W32(0x3F).W32(0).W32(4).W32(1).W32(0).W32(0).W32(0);
    // 40 bytes up to the fixed part plus its 13 fields of 4 bytes.
    ASSERT_EQ(expected.size(), 92);
    // A node's length includes its children: 36 bytes of header and key plus the 40-byte string
    // table make 76.
    expected.W16(76).W16(0).W16(1).Text("StringFileInfo");
    expected.W16(40).W16(0).W16(1).Text("040504E2");
    // The value length of a text node counts UTF-16 units with the terminator, so "B" gives 2 and
    // not 4. The node takes 6 + 4 bytes, 2 of padding and 4 of value, 16 in all.
    expected.W16(16).W16(2).W16(1).Text("A").Zeros(2).Text("B");
    ASSERT_EQ(expected.size(), 168);
    expected.W16(68).W16(0).W16(1).Text("VarFileInfo").Zeros(2);
    // This value is binary, so its length is in bytes: two words make 4. The node is 6 + 24 + 2 +
    // 4 = 36 bytes, and with the 32 before it VarFileInfo reaches 68.
    expected.W16(36).W16(4).W16(0).Text("Translation").Zeros(2).W16(0x0405).W16(0x04E2);
    ASSERT_EQ(expected.size(), 236);

    const VersionDeclaration declaration = Declaration({5, 6, 7, 8}, {1, 2, 3, 4});
    // Comparing as spaced hex makes a mismatch show the differing bytes in the failure message.
    EXPECT_EQ(EncodeVersionInfo(declaration).toHex(' '), expected.bytes().toHex(' '));
    EXPECT_EQ(EncodedVersionInfoSize(declaration), 236u);
}

TEST(VersionBlock, RefusesWhatTheFormatCannotHold) {
    const std::string longValue(40000, 'x');  // 80000 bytes of UTF-16 overflow wLength
    const VersionString tooLong[] = {{"Comments", longValue}};
    // The first two bytes are one non-ASCII character in UTF-8.
    const VersionString notAscii[] = {{"Comments", "\xC2\xA9 2026"}};
    // One declaration serves both checks; replacing its strings each time leaves a single reason
    // for each refusal.
    VersionDeclaration declaration = Declaration({1, 0, 0, 0}, {1, 0, 0, 0});
    declaration.strings = tooLong;
    EXPECT_THROW(EncodeVersionInfo(declaration), std::length_error);
    declaration.strings = notAscii;
    EXPECT_THROW(EncodeVersionInfo(declaration), std::invalid_argument);
}

// The block this program carries, read back from its own executable file.
TEST(ProgramVersionData, IsInTheExecutableWithTheDeclaredContents) {
    const QString self = ExecutablePath();
    const qsizetype size = GetFileVersionInfoSize(self);
    // Stops here because a size of 0 means that no version data was found, and the rest of the
    // test would have nothing to read.
    ASSERT_GT(size, 0) << "no version section in " << self.toStdString();
    const std::optional<QByteArray> block = GetFileVersionInfo(self, size);
    ASSERT_TRUE(block.has_value());
    // Compares the complete block, so a section with extra bytes after the encoded data would fail
    // as well. The queries below then test the lookup on a block known to match the declaration.
    EXPECT_EQ(*block, EncodeVersionInfo(kParketonVersionInfo));

    // A lone backslash names the root node, whose value is the fixed part.
    const std::optional<QByteArrayView> fixed = VerQueryValue(*block, u"\\");
    ASSERT_TRUE(fixed.has_value());
    // Has to hold before the copy below, which reads sizeof info bytes from this view.
    ASSERT_EQ(fixed->size(), 52);
    FixedFileInfo info;
    std::memcpy(&info, fixed->data(), sizeof info);  // the test host is little-endian
    // Two 16-bit numbers share one field, the first in the high half: 1 and 2 give 0x00010002.
    const std::uint32_t ms = PARKETON_VERSION_MAJOR << 16 | PARKETON_VERSION_MINOR;
    const std::uint32_t ls = PARKETON_VERSION_RELEASE << 16 | PARKETON_VERSION_BUILD;
    EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(info.dwFileVersionMS, ms);
    EXPECT_EQ(info.dwFileVersionLS, ls);
    EXPECT_EQ(info.dwProductVersionMS, ms);
    EXPECT_EQ(info.dwProductVersionLS, ls);
    EXPECT_EQ(info.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(info.dwFileFlags, 0u);
    EXPECT_EQ(info.dwFileOS, 4u);    // VOS__WINDOWS32
    EXPECT_EQ(info.dwFileType, 1u);  // VFT_APP
    EXPECT_EQ(info.dwFileSubtype, 0u);

    const QString versionText = QStringLiteral("%1.%2.%3.%4")
                                    .arg(PARKETON_VERSION_MAJOR)
                                    .arg(PARKETON_VERSION_MINOR)
                                    .arg(PARKETON_VERSION_RELEASE)
                                    .arg(PARKETON_VERSION_BUILD);
    const struct {
        const char16_t* key;
        QString value;
    } strings[] = {{u"FileVersion", versionText}, {u"ProductVersion", versionText},
                   {u"CompanyName", {}},          {u"FileDescription", {}},
                   {u"InternalName", {}},         {u"LegalCopyright", {}},
                   {u"LegalTrademarks", {}},      {u"OriginalFilename", {}},
                   {u"ProductName", {}},          {u"Comments", {}}};
    // The keys declared without text must still be found; a missing key and an empty value are
    // different results. QString compares null and empty as equal, so the default values in the
    // table match either.
    for (const auto& s : strings) {
        const QString path =
            QStringLiteral("\\StringFileInfo\\040504E2\\") + QString::fromUtf16(s.key);
        const std::optional<QByteArrayView> value = VerQueryValue(*block, path);
        ASSERT_TRUE(value.has_value()) << path.toStdString();  // empty ones hold a terminator
        EXPECT_EQ(VersionValueText(*value), s.value) << path.toStdString();
    }
    // Keys are matched without regard to case, as Windows does.
    const std::optional<QByteArrayView> translation =
        VerQueryValue(*block, u"\\varfileinfo\\TRANSLATION");
    ASSERT_TRUE(translation.has_value());
    // The words 0x0405 and 0x04E2, low byte first; they are the same pair as in the string table's
    // key.
    EXPECT_EQ(translation->toByteArray(), QByteArray::fromHex("0504e204"));
    // Asking for a language and code page that the block lacks finds nothing, with no fallback to
    // the table that is there.
    EXPECT_FALSE(VerQueryValue(*block, u"\\StringFileInfo\\040904E4\\ProductVersion"));
    EXPECT_FALSE(VerQueryValue(*block, u"\\StringFileInfo"));  // a node without a value
}

TEST(ProgramVersionData, GivesTheProjectVersionAsText) {
    // This program is linked with --gc-sections: the block must survive it.
    EXPECT_EQ(GetVersionText(ExecutablePath()), QStringLiteral("%1.%2.%3")
                                                    .arg(PARKETON_VERSION_MAJOR)
                                                    .arg(PARKETON_VERSION_MINOR)
                                                    .arg(PARKETON_VERSION_RELEASE));
}

struct VersionCase {
    const char* what;
    VersionNumber product;
    VersionNumber file;
    const char* expected;
};

// The expected text comes from the first three product numbers alone, so cases with a different
// file version or a nonzero fourth number would expose a reader that takes the wrong field.
TEST(VersionText, ShowsMajorMinorReleaseOfTheProductVersion) {
    // The large values guard against signed 16-bit arithmetic, in which 65535 would print as -1
    // and 32768 as -32768.
    const VersionCase cases[] = {
        {"1.0.0.0", {1, 0, 0, 0}, {1, 0, 0, 0}, "1.0.0"},
        {"build number dropped", {2, 5, 13, 77}, {2, 5, 13, 77}, "2.5.13"},
        {"no leading zeros", {1, 10, 0, 0}, {1, 10, 0, 0}, "1.10.0"},
        {"words are unsigned", {65535, 65535, 65535, 65535}, {1, 0, 0, 0}, "65535.65535.65535"},
        {"high bit set", {32768, 0, 40000, 0}, {32768, 0, 40000, 0}, "32768.0.40000"},
        {"file version ignored", {1, 0, 0, 0}, {9, 8, 7, 6}, "1.0.0"},
        {"all zero", {0, 0, 0, 0}, {0, 0, 0, 0}, "0.0.0"},
    };
    TempFiles files;
    for (const VersionCase& c : cases) {
        // The block goes through the encoder, a file and the ELF reader, so a failure here can
        // come from any of them; the layout test checks the encoder alone.
        const QByteArray block = EncodeVersionInfo(Declaration(c.product, c.file));
        const QString path =
            files.Write(QStringLiteral("program"), ExecutableWithBlock(block).bytes);
        EXPECT_EQ(GetVersionText(path), QString::fromLatin1(c.expected)) << c.what;
    }
}

// The same little-endian block is put into all four files. Only the ELF fields around it change
// width and byte order, so the reader must not apply the file's byte order to the block.
TEST(VersionText, ReadsEveryElfLayout) {
    const QByteArray block = EncodeVersionInfo(Declaration({2, 5, 13, 77}, {1, 0, 0, 0}));
    TempFiles files;
    for (const bool is64 : {false, true}) {
        for (const bool bigEndian : {false, true}) {
            const QString path = files.Write(QStringLiteral("program"),
                                             ExecutableWithBlock(block, is64, bigEndian).bytes);
            EXPECT_EQ(GetVersionText(path), QStringLiteral("2.5.13"))
                << (is64 ? "ELF64 " : "ELF32 ") << (bigEndian ? "big-endian" : "little-endian");
        }
    }
}

// Damage to the file around the block. Offsets are those of a 64-bit little-endian file.
TEST(VersionText, IsEmptyForFilesWithoutReadableVersionData) {
    const QByteArray block = EncodeVersionInfo(Declaration({1, 0, 0, 0}, {1, 0, 0, 0}));
    // Index 0 is the null section, so the second given section has index 2.
    const int kVersionIndex = 2;  // .text is 1
    using Damage = std::function<void(ElfImage&)>;
    // Each case breaks one thing in a file that is otherwise readable. In the ELF header, 0x28
    // holds the section header offset, 0x3A the entry size, 0x3C the count and 0x3E the name
    // table's index; the file has five sections, so index 40 is out of range. In a section header,
    // 0 is the name, 4 the type, 0x18 the offset and 0x20 the size. Cutting the size to 100 keeps
    // the whole fixed part, which ends at byte 92, but the block's own length of 236 no longer
    // fits.
    const struct {
        const char* what;
        Damage damage;
    } cases[] = {
        {"not an ELF file", [](ElfImage& e) { e.bytes[1] = 'X'; }},
        {"unknown ELF class", [](ElfImage& e) { e.bytes[4] = 3; }},
        {"unknown byte order", [](ElfImage& e) { e.bytes[5] = 0; }},
        {"no section header table", [](ElfImage& e) { e.Put(0x28, 0, 8); }},
        {"section headers past the end",
         [](ElfImage& e) { e.Put(0x28, static_cast<std::uint64_t>(e.bytes.size()) - 8, 8); }},
        {"section header entries too small", [](ElfImage& e) { e.Put(0x3A, 16, 2); }},
        {"name table index out of range", [](ElfImage& e) { e.Put(0x3E, 40, 2); }},
        {"section count past the end", [](ElfImage& e) { e.Put(0x3C, 500, 2); }},
        {"section renamed",
         [&](ElfImage& e) {
             // The replacement must be as long as the name. The section headers lie behind the
             // name table, so a different length would move them away from the offset stored in
             // the ELF header, and the case would test that instead.
             e.bytes.replace(QByteArray(kVersionSectionName), QByteArray(".parketon.versioX"));
         }},
        {"section without contents",
         [&](ElfImage& e) { e.Put(e.SectionField(kVersionIndex, 4), 8, 4); }},
        {"section data past the end",
         [&](ElfImage& e) { e.Put(e.SectionField(kVersionIndex, 0x18), 0x7FFFFFF0, 8); }},
        {"section offset and size wrap around",
         [&](ElfImage& e) {
             // Added in 64 bits, this offset and the size 0x20 wrap to 0x10, which lies inside the
             // file. A check that compares only the sum with the file size would accept the
             // section.
             e.Put(e.SectionField(kVersionIndex, 0x18), 0xFFFFFFFFFFFFFFF0ull, 8);
             e.Put(e.SectionField(kVersionIndex, 0x20), 0x20, 8);
         }},
        {"section name offset outside the name table",
         [&](ElfImage& e) { e.Put(e.SectionField(kVersionIndex, 0), 0x7FFFFFFF, 4); }},
        {"section shorter than the block",
         [&](ElfImage& e) { e.Put(e.SectionField(kVersionIndex, 0x20), 100, 8); }},
        {"empty section", [&](ElfImage& e) { e.Put(e.SectionField(kVersionIndex, 0x20), 0, 8); }},
    };
    TempFiles files;
    for (const auto& c : cases) {
        // A fresh image for each case, so that damage does not add up.
        ElfImage image = ExecutableWithBlock(block);
        c.damage(image);
        const QString path = files.Write(QStringLiteral("program"), image.bytes);
        // The size query has to refuse the file too, not just the text built on top of it.
        EXPECT_EQ(GetFileVersionInfoSize(path), 0) << c.what;
        EXPECT_EQ(GetVersionText(path), QString()) << c.what;
    }

    EXPECT_EQ(GetVersionText(files.Path(QStringLiteral("missing"))), QString());
    EXPECT_EQ(GetVersionText(files.Write(QStringLiteral("empty"), {})), QString());
    // A folder is a path that exists but has no file contents to read.
    QDir(files.Path(QString())).mkdir(QStringLiteral("folder"));
    EXPECT_EQ(GetVersionText(files.Path(QStringLiteral("folder"))), QString());
    // A well-formed file that merely lacks the section, unlike the damaged ones above.
    const QString noSection =
        files.Write(QStringLiteral("plain"), BuildElf({{".text", QByteArray("code")}}).bytes);
    EXPECT_EQ(GetVersionText(noSection), QString());
}

// Damage inside the block itself.
TEST(VersionText, IsEmptyForDamagedBlocks) {
    const QByteArray good = EncodeVersionInfo(Declaration({1, 0, 0, 0}, {1, 0, 0, 0}));
    // Returns a changed copy and leaves the good block alone. The offset is in bytes and the low
    // byte goes first, as in the block: 0 is the root's length, 2 its value length and 40 the low
    // half of the signature.
    auto patched16 = [&](qsizetype at, std::uint16_t value) {
        QByteArray block = good;
        block[at] = static_cast<char>(value & 0xFF);
        block[at + 1] = static_cast<char>(value >> 8);
        return block;
    };
    // The good block is 236 bytes, so a length of 240 passes the section's end though the file
    // itself continues. A value length of 20 is less than the 52 bytes of the fixed part, and
    // 0xFFF0 is far more than the node holds. The node of 10 bytes ends right after two key
    // characters with no zero, and the last case is shorter than the six-byte node header.
    const struct {
        const char* what;
        QByteArray block;
    } cases[] = {
        {"length zero", patched16(0, 0)},
        {"length past the section", patched16(0, static_cast<std::uint16_t>(good.size() + 4))},
        {"no fixed part", patched16(2, 0)},
        {"fixed part too short", patched16(2, 20)},
        {"fixed part longer than the node", patched16(2, 0xFFF0)},
        {"wrong signature", patched16(40, 0x04BE)},
        {"key without terminator", Bytes().W16(10).W16(0).W16(0).W16('V').W16('S').bytes()},
        {"header only", Bytes().W16(6).W16(52).W16(0).bytes()},
        {"a few bytes", QByteArray("\x04\x00", 2)},
    };
    TempFiles files;
    for (const auto& c : cases) {
        const QString path =
            files.Write(QStringLiteral("program"), ExecutableWithBlock(c.block).bytes);
        EXPECT_EQ(GetVersionText(path), QString()) << c.what;
    }
}

TEST(VersionText, IsEmptyForEveryTruncationOfTheFile) {
    const QByteArray block = EncodeVersionInfo(Declaration({3, 1, 4, 1}, {3, 1, 4, 1}));
    const QByteArray whole = ExecutableWithBlock(block).bytes;
    TempFiles files;
    // The uncut file must give its version first; otherwise the empty results below would prove
    // nothing.
    ASSERT_EQ(GetVersionText(files.Write(QStringLiteral("whole"), whole)), QStringLiteral("3.1.4"));
    // The section headers sit at the end, so every shorter file lacks some of them.
    for (qsizetype length = 0; length < whole.size(); ++length) {
        // The longest cut drops just the final byte, which belongs to the name table's section
        // header. A reader that checks only where the header table starts would miss that.
        const QString path = files.Write(QStringLiteral("cut"), whole.first(length));
        // Stops at the first failing length instead of reporting one failure for each further cut.
        ASSERT_EQ(GetVersionText(path), QString()) << "cut at " << length;
    }
}

TEST(ElfSection, ReadsAtMostTheBytesAsked) {
    TempFiles files;
    const QString path = files.Write(
        QStringLiteral("program"),
        BuildElf({{".one", QByteArray("first")}, {".two", QByteArray("second section")}}).bytes);
    // A limit above the section's size is no error; the result has the 14 bytes that exist and is
    // not filled up.
    EXPECT_EQ(ReadElfSection(path, ".two", 1000), QByteArray("second section"));
    // A smaller limit cuts the data short and still counts as success.
    EXPECT_EQ(ReadElfSection(path, ".two", 6), QByteArray("second"));
    // Three padding bytes follow these five in the file and must not be returned.
    EXPECT_EQ(ReadElfSection(path, ".one", 1000), QByteArray("first"));
    // The name is a prefix of .one, so this fails if names are compared only over the length asked
    // for.
    EXPECT_FALSE(ReadElfSection(path, ".on", 1000).has_value());
}

}  // namespace
}  // namespace parketon::versioninfo

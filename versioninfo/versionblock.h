#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

namespace parketon::versioninfo {

// The Windows version-information block (VS_VERSIONINFO), encoded byte for byte as Windows
// lays it out: a tree of nodes, each a 16-bit length, value length and type, a UTF-16 key with
// its terminator, padding to a 32-bit boundary, the value, and then the child nodes, each
// starting on a 32-bit boundary. All numbers are little-endian whatever the host.

inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr std::uint32_t kFixedFileInfoStrucVersion = 0x00010000;
inline constexpr std::uint32_t VOS__WINDOWS32 = 0x00000004;
inline constexpr std::uint32_t VFT_APP = 0x00000001;

/** The fixed part of the block (VS_FIXEDFILEINFO), thirteen 32-bit fields. */
struct FixedFileInfo {
    std::uint32_t dwSignature = kFixedFileInfoSignature;
    std::uint32_t dwStrucVersion = kFixedFileInfoStrucVersion;
    std::uint32_t dwFileVersionMS = 0;
    std::uint32_t dwFileVersionLS = 0;
    std::uint32_t dwProductVersionMS = 0;
    std::uint32_t dwProductVersionLS = 0;
    std::uint32_t dwFileFlagsMask = 0;
    std::uint32_t dwFileFlags = 0;
    std::uint32_t dwFileOS = 0;
    std::uint32_t dwFileType = 0;
    std::uint32_t dwFileSubtype = 0;
    std::uint32_t dwFileDateMS = 0;
    std::uint32_t dwFileDateLS = 0;
};
inline constexpr std::size_t kFixedFileInfoSize = 13 * 4;
static_assert(sizeof(FixedFileInfo) == kFixedFileInfoSize);

/** A four-part version number: major.minor.release.build. */
struct VersionNumber {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t release = 0;
    std::uint16_t build = 0;

    constexpr std::uint32_t MS() const { return std::uint32_t{major} << 16 | minor; }
    constexpr std::uint32_t LS() const { return std::uint32_t{release} << 16 | build; }
};

/** One entry of the string table; key and value are ASCII. */
struct VersionString {
    std::string_view key;
    std::string_view value;
};

/**
 * Everything a version block says, declared readably; EncodeVersionInfo turns it into the
 * binary block. The block has one string table, named after the language and code page
 * ("040504E2" for Czech in code page 1250), and one translation entry with the same pair.
 */
struct VersionDeclaration {
    VersionNumber fileVersion;
    VersionNumber productVersion;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOS = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    std::uint16_t language = 0;
    std::uint16_t codePage = 0;
    std::span<const VersionString> strings;
};

namespace detail {

/** Counts the bytes an encoding would write. */
class CountingSink {
public:
    constexpr void Put(std::uint8_t) { ++size_; }
    constexpr void Patch16(std::size_t, std::uint16_t) {}
    constexpr std::size_t size() const { return size_; }

private:
    std::size_t size_ = 0;
};

/** Writes into a fixed array, so that the block can be built during compilation. */
template <std::size_t N>
class ArraySink {
public:
    constexpr void Put(std::uint8_t byte) {
        if (size_ >= N) throw std::length_error("version block larger than its array");
        data[size_++] = byte;
    }
    constexpr void Patch16(std::size_t at, std::uint16_t value) {
        data[at] = static_cast<std::uint8_t>(value & 0xFF);
        data[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    constexpr std::size_t size() const { return size_; }

    std::array<std::uint8_t, N> data{};

private:
    std::size_t size_ = 0;
};

template <class Sink>
constexpr void Put16(Sink& sink, std::uint16_t value) {
    sink.Put(static_cast<std::uint8_t>(value & 0xFF));
    sink.Put(static_cast<std::uint8_t>(value >> 8));
}

template <class Sink>
constexpr void Put32(Sink& sink, std::uint32_t value) {
    Put16(sink, static_cast<std::uint16_t>(value & 0xFFFF));
    Put16(sink, static_cast<std::uint16_t>(value >> 16));
}

template <class Sink>
constexpr void PadTo32Bits(Sink& sink) {
    while (sink.size() % 4 != 0) sink.Put(0);
}

// UTF-16 text with its terminator. Only ASCII is accepted: during compilation a non-ASCII
// character stops the build at the throw.
template <class Sink>
constexpr void PutText(Sink& sink, std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) > 0x7F) {
            throw std::invalid_argument("version texts must be ASCII");
        }
        Put16(sink, static_cast<std::uint16_t>(c));
    }
    Put16(sink, 0);
}

// wValueLength counts UTF-16 units, terminator included, for text values, bytes otherwise.
enum class ValueType : std::uint16_t { Binary = 0, Text = 1 };

template <class Sink>
constexpr std::size_t BeginNode(Sink& sink, std::string_view key, std::size_t valueLength,
                                ValueType type) {
    if (valueLength > 0xFFFF) throw std::length_error("version value too long");
    PadTo32Bits(sink);
    const std::size_t start = sink.size();
    Put16(sink, 0);  // wLength, patched by EndNode
    Put16(sink, static_cast<std::uint16_t>(valueLength));
    Put16(sink, static_cast<std::uint16_t>(type));
    PutText(sink, key);
    PadTo32Bits(sink);
    return start;
}

// A node's length runs to the end of its last value or child, without trailing padding.
template <class Sink>
constexpr void EndNode(Sink& sink, std::size_t start) {
    const std::size_t length = sink.size() - start;
    if (length > 0xFFFF) throw std::length_error("version block longer than 65535 bytes");
    sink.Patch16(start, static_cast<std::uint16_t>(length));
}

constexpr char HexDigit(unsigned value) {
    return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

template <class Sink>
constexpr void Encode(const VersionDeclaration& d, Sink& sink) {
    const std::size_t root =
        BeginNode(sink, "VS_VERSION_INFO", kFixedFileInfoSize, ValueType::Binary);
    const std::uint32_t fixed[] = {kFixedFileInfoSignature,
                                   kFixedFileInfoStrucVersion,
                                   d.fileVersion.MS(),
                                   d.fileVersion.LS(),
                                   d.productVersion.MS(),
                                   d.productVersion.LS(),
                                   d.fileFlagsMask,
                                   d.fileFlags,
                                   d.fileOS,
                                   d.fileType,
                                   d.fileSubtype,
                                   0,
                                   0};
    static_assert(sizeof(fixed) == kFixedFileInfoSize);
    for (std::uint32_t field : fixed) Put32(sink, field);

    const std::size_t stringFileInfo = BeginNode(sink, "StringFileInfo", 0, ValueType::Text);
    char tableKey[8] = {};
    const std::uint32_t langCodePage = std::uint32_t{d.language} << 16 | d.codePage;
    for (int i = 0; i < 8; ++i) tableKey[i] = HexDigit((langCodePage >> (28 - 4 * i)) & 0xF);
    const std::size_t table = BeginNode(sink, std::string_view(tableKey, 8), 0, ValueType::Text);
    for (const VersionString& s : d.strings) {
        const std::size_t node = BeginNode(sink, s.key, s.value.size() + 1, ValueType::Text);
        PutText(sink, s.value);
        EndNode(sink, node);
    }
    EndNode(sink, table);
    EndNode(sink, stringFileInfo);

    const std::size_t varFileInfo = BeginNode(sink, "VarFileInfo", 0, ValueType::Text);
    const std::size_t translation = BeginNode(sink, "Translation", 4, ValueType::Binary);
    Put16(sink, d.language);
    Put16(sink, d.codePage);
    EndNode(sink, translation);
    EndNode(sink, varFileInfo);
    EndNode(sink, root);
}

}  // namespace detail

/** The size in bytes of the block that EncodeVersionInfo writes for a declaration. */
constexpr std::size_t EncodedVersionInfoSize(const VersionDeclaration& declaration) {
    detail::CountingSink sink;
    detail::Encode(declaration, sink);
    return sink.size();
}

/**
 * The block for a declaration as a fixed array, usable in a constant expression; N must be
 * EncodedVersionInfoSize(declaration).
 */
template <std::size_t N>
constexpr std::array<std::uint8_t, N> EncodeVersionInfoArray(const VersionDeclaration& d) {
    detail::ArraySink<N> sink;
    detail::Encode(d, sink);
    if (sink.size() != N) throw std::length_error("version block shorter than its array");
    return sink.data;
}

/**
 * The block for a declaration, at run time. Throws std::invalid_argument for non-ASCII
 * texts and std::length_error when a node would exceed 65535 bytes.
 */
QByteArray EncodeVersionInfo(const VersionDeclaration& declaration);

}  // namespace parketon::versioninfo

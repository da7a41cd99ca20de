/*
 * Builds the version block at run time by running the shared encoder into a growing QByteArray.
 */
#include "versioninfo/versionblock.h"

namespace parketon::versioninfo {

namespace {

class ByteArraySink {
public:
    void Put(std::uint8_t byte) { bytes.append(static_cast<char>(byte)); }
    // Overwrites in place, low byte first, so both bytes must already exist; BeginNode puts zeros
    // there for EndNode to replace.
    void Patch16(std::size_t at, std::uint16_t value) {
        bytes[static_cast<qsizetype>(at)] = static_cast<char>(value & 0xFF);
        bytes[static_cast<qsizetype>(at) + 1] = static_cast<char>(value >> 8);
    }
    std::size_t size() const { return static_cast<std::size_t>(bytes.size()); }

    QByteArray bytes;
};

}  // namespace

QByteArray EncodeVersionInfo(const VersionDeclaration& declaration) {
    ByteArraySink sink;
    detail::Encode(declaration, sink);
    return sink.bytes;
}

}  // namespace parketon::versioninfo

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace parketon {

/** The hash functions Digest computes. */
enum class DigestKind { Sha256, Md5 };

/**
 * A SHA-256 or MD5 digest computed over bytes handed in piece by piece (OpenSSL's libcrypto):
 * what a split is drawn from, and the checksum of a file computed while it is written.
 */
class Digest {
public:
    explicit Digest(DigestKind kind);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    void add(std::span<const std::uint8_t> bytes);
    void add(std::string_view text);

    /** The digest of everything added, as raw bytes (32 for SHA-256, 16 for MD5). */
    std::string bytes() const;
    /** The digest as lower-case hexadecimal, as sha256sum and md5sum print it. */
    std::string hex() const;

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

/** The SHA-256 of `text`, raw. */
std::array<std::uint8_t, 32> Sha256(std::string_view text);

}  // namespace parketon

#include "core/digest.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>
#include <stdexcept>

namespace parketon {

// One EVP context; bytes() and hex() finish a copy of it, so that more can still be added.
struct Digest::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

Digest::Digest(DigestKind kind) : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (context_->md == nullptr) throw std::bad_alloc();
    const EVP_MD* type = kind == DigestKind::Sha256 ? EVP_sha256() : EVP_md5();
    if (EVP_DigestInit_ex(context_->md, type, nullptr) != 1)
        throw std::runtime_error("digest: cannot be initialised");
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::add(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("digest: update failed");
}

void Digest::add(std::string_view text) {
    add(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string Digest::bytes() const {
    Context copy;
    copy.md = EVP_MD_CTX_new();
    if (copy.md == nullptr) throw std::bad_alloc();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_MD_CTX_copy_ex(copy.md, context_->md) != 1 ||
        EVP_DigestFinal_ex(copy.md, out, &size) != 1)
        throw std::runtime_error("digest: cannot be finished");
    return std::string(reinterpret_cast<const char*>(out), size);
}

std::string Digest::hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char c : bytes()) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

std::array<std::uint8_t, 32> Sha256(std::string_view text) {
    Digest digest(DigestKind::Sha256);
    digest.add(text);
    const std::string raw = digest.bytes();
    std::array<std::uint8_t, 32> out{};
    std::memcpy(out.data(), raw.data(), out.size());
    return out;
}

}  // namespace parketon

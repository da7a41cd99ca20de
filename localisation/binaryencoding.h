#pragma once

// Compile-time encoding of the built-in localisation tables. A table is declared once as
// readable C++ data and turned into its exact byte layout by a constexpr encoder, so the
// program carries the same bytes a resource would and the compiler checks their size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace parketon::localisation::encoding {

/** Little-endian byte writer; with no buffer it only counts, which sizes the array. */
struct ByteSink {
    std::uint8_t* out = nullptr;
    std::size_t size = 0;

    constexpr void U8(std::uint8_t b) {
        if (out) out[size] = b;
        ++size;
    }
    constexpr void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v & 0xFF));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    constexpr void I32(std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) U8(static_cast<std::uint8_t>(u >> shift));
    }
    /** 8-bit text with a 16-bit length in bytes in front. */
    constexpr void ShortString(std::string_view s) {
        U16(static_cast<std::uint16_t>(s.size()));
        for (char c : s) U8(static_cast<std::uint8_t>(c));
    }
    /** UTF-16LE text with a 16-bit length in code units in front. */
    constexpr void WideString(std::u16string_view s) {
        U16(static_cast<std::uint16_t>(s.size()));
        for (char16_t c : s) U16(static_cast<std::uint16_t>(c));
    }
};

/** Number of bytes `encode` writes. */
template <typename Encoder>
constexpr std::size_t EncodedSize(Encoder encode) {
    ByteSink sink;
    encode(sink);
    return sink.size;
}

/** The bytes `encode` writes, as an array of exactly that size. */
template <std::size_t N, typename Encoder>
constexpr std::array<std::uint8_t, N> Encode(Encoder encode) {
    std::array<std::uint8_t, N> bytes{};
    ByteSink sink{bytes.data()};
    encode(sink);
    return bytes;
}

}  // namespace parketon::localisation::encoding

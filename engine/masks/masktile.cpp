#include "engine/masks/masktile.h"

#include "core/errors.h"

#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace parketon::engine {

namespace {

struct CtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// One value `value` packed into `row` at column x: most significant bits first below 8
// bits, big-endian at 16, as PNG stores samples.
void PutValue(std::uint8_t* row, int x, int depth, std::uint32_t value) {
    if (depth == 8) {
        row[x] = static_cast<std::uint8_t>(value);
    } else if (depth == 16) {
        row[2 * x] = static_cast<std::uint8_t>(value >> 8);
        row[2 * x + 1] = static_cast<std::uint8_t>(value);
    } else {
        const int perByte = 8 / depth;
        const int shift = 8 - depth * (x % perByte + 1);
        row[x / perByte] = static_cast<std::uint8_t>(row[x / perByte] | value << shift);
    }
}

std::uint32_t ValueAt(const unsigned char* row, int x, bool wide) {
    if (!wide) return row[x];
    std::uint16_t value;
    std::memcpy(&value, row + 2 * x, 2);
    return value;
}

}  // namespace

std::span<const std::uint8_t> MaskTileEncoder::encode(const MaskWindow& content, int tileWidth,
                                                      int tileHeight, std::uint32_t padding) {
    const int depth = format_.bitDepth;
    const bool wide = depth == 16;
    const std::size_t rowBytes = (std::size_t(tileWidth) * static_cast<std::size_t>(depth) + 7) / 8;
    packed_.assign(rowBytes * static_cast<std::size_t>(tileHeight), 0);
    for (int y = 0; y < tileHeight; ++y) {
        std::uint8_t* row = packed_.data() + rowBytes * static_cast<std::size_t>(y);
        const unsigned char* in =
            y < content.height ? content.values + content.stride * static_cast<std::size_t>(y)
                               : nullptr;
        if (in != nullptr && depth == 8 && content.width == tileWidth) {
            std::memcpy(row, in, rowBytes);
            continue;
        }
        for (int x = 0; x < tileWidth; ++x) {
            const bool inside = in != nullptr && x < content.width;
            PutValue(row, x, depth, inside ? ValueAt(in, x, wide) : padding);
        }
    }

    const std::unique_ptr<spng_ctx, CtxDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) throw EOutOfResources(QStringLiteral("Out of system resources"));
    const auto check = [](int error) {
        if (error == SPNG_EMEM) throw EOutOfResources(QStringLiteral("Out of system resources"));
        if (error != SPNG_OK) {
            throw Error(QStringLiteral("Cannot make a mask tile: %1")
                            .arg(QString::fromUtf8(spng_strerror(error))));
        }
    };
    check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1));
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(tileWidth);
    ihdr.height = static_cast<std::uint32_t>(tileHeight);
    ihdr.bit_depth = static_cast<std::uint8_t>(depth);
    ihdr.color_type = format_.palette ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_GRAYSCALE;
    check(spng_set_ihdr(ctx.get(), &ihdr));
    if (format_.palette) {
        spng_plte plte{};
        plte.n_entries = static_cast<std::uint32_t>(format_.colours.size() / 3);
        for (std::uint32_t k = 0; k < plte.n_entries; ++k) {
            plte.entries[k].red = format_.colours[3 * k];
            plte.entries[k].green = format_.colours[3 * k + 1];
            plte.entries[k].blue = format_.colours[3 * k + 2];
        }
        check(spng_set_plte(ctx.get(), &plte));
        if (!format_.alpha.empty()) {
            spng_trns trns{};
            trns.n_type3_entries = static_cast<std::uint32_t>(format_.alpha.size());
            std::memcpy(trns.type3_alpha, format_.alpha.data(), format_.alpha.size());
            check(spng_set_trns(ctx.get(), &trns));
        }
    }
    check(spng_encode_image(ctx.get(), packed_.data(), packed_.size(), SPNG_FMT_RAW,
                            SPNG_ENCODE_FINALIZE));
    std::size_t length = 0;
    int error = 0;
    void* bytes = spng_get_png_buffer(ctx.get(), &length, &error);
    check(error);
    png_.assign(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + length);
    std::free(bytes);
    return png_;
}

ValueSet::ValueSet(std::span<const std::uint32_t> values) {
    for (const std::uint32_t value : values) {
        if (value / 64 >= bits_.size()) bits_.resize(value / 64 + 1, 0);
        bits_[value / 64] |= std::uint64_t{1} << (value % 64);
    }
}

double ForegroundShare(const MaskWindow& window, bool wide, const ValueSet& set) {
    const std::int64_t pixels = std::int64_t{window.width} * window.height;
    if (pixels <= 0) return 0;
    std::int64_t inside = 0;
    for (int y = 0; y < window.height; ++y) {
        const unsigned char* row = window.values + window.stride * static_cast<std::size_t>(y);
        for (int x = 0; x < window.width; ++x) inside += set.contains(ValueAt(row, x, wide));
    }
    return static_cast<double>(inside) / static_cast<double>(pixels);
}

}  // namespace parketon::engine

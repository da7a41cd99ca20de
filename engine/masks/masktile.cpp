#include "engine/masks/masktile.h"

#include "core/errors.h"

#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace parketon::engine {

namespace {

struct CtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// `count` values of one byte each packed `Depth` bits apiece, most significant first, the
// last byte's unused bits 0: as PNG stores samples below 8 bits.
template <int Depth>
void PackBits(const std::uint8_t* values, int count, std::uint8_t* out) {
    constexpr int kPerByte = 8 / Depth;
    const int whole = count / kPerByte;
    for (int k = 0; k < whole; ++k, values += kPerByte) {
        unsigned byte = 0;
        for (int j = 0; j < kPerByte; ++j) byte = byte << Depth | values[j];
        out[k] = static_cast<std::uint8_t>(byte);
    }
    if (const int rest = count - whole * kPerByte; rest > 0) {
        unsigned byte = 0;
        for (int j = 0; j < rest; ++j) byte = byte << Depth | values[j];
        out[whole] = static_cast<std::uint8_t>(byte << (Depth * (kPerByte - rest)));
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
    const std::size_t rowBytes = (std::size_t(tileWidth) * static_cast<std::size_t>(depth) + 7) / 8;
    packed_.resize(rowBytes * static_cast<std::size_t>(tileHeight));
    // Each row laid out as values first (content, then padding), then packed as PNG stores it.
    const std::size_t bytes = format_.bytesPerValue();
    row_.resize(bytes * static_cast<std::size_t>(tileWidth));
    const std::size_t contentBytes = bytes * static_cast<std::size_t>(content.width);
    for (int x = content.width; x < tileWidth; ++x) {
        if (bytes == 1) {
            row_[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(padding);
        } else {
            const auto value = static_cast<std::uint16_t>(padding);
            std::memcpy(row_.data() + 2 * static_cast<std::size_t>(x), &value, 2);
        }
    }
    for (int y = 0; y < tileHeight; ++y) {
        std::uint8_t* out = packed_.data() + rowBytes * static_cast<std::size_t>(y);
        if (y < content.height) {
            std::memcpy(row_.data(), content.values + content.stride * static_cast<std::size_t>(y),
                        contentBytes);
        } else if (y == content.height) {
            for (int x = 0; x < content.width; ++x) {
                if (bytes == 1) {
                    row_[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(padding);
                } else {
                    const auto value = static_cast<std::uint16_t>(padding);
                    std::memcpy(row_.data() + 2 * static_cast<std::size_t>(x), &value, 2);
                }
            }
        }
        switch (depth) {
            case 1:
                PackBits<1>(row_.data(), tileWidth, out);
                break;
            case 2:
                PackBits<2>(row_.data(), tileWidth, out);
                break;
            case 4:
                PackBits<4>(row_.data(), tileWidth, out);
                break;
            case 8:
                std::memcpy(out, row_.data(), rowBytes);
                break;
            default:
                for (int x = 0; x < tileWidth; ++x) {
                    std::uint16_t value;
                    std::memcpy(&value, row_.data() + 2 * static_cast<std::size_t>(x), 2);
                    out[2 * x] = static_cast<std::uint8_t>(value >> 8);
                    out[2 * x + 1] = static_cast<std::uint8_t>(value);
                }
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
    // Masks are runs of a few values: zlib's run-length strategy finds them at a fraction of
    // the default's time, and palette indices gain nothing from row filters (PNG's own advice
    // for palettes and depths below 8).
    check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 6));
    check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE));
    if (format_.palette || depth < 8)
        check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING));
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
    void* file = spng_get_png_buffer(ctx.get(), &length, &error);
    check(error);
    png_.assign(static_cast<std::uint8_t*>(file), static_cast<std::uint8_t*>(file) + length);
    std::free(file);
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

#include "engine/codecs/png.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libdeflate.h>

#define ZLIB_CONST
#include <zlib.h>

namespace parketon::engine {

namespace {

void PutBe32(std::uint8_t* at, std::uint32_t value) {
    at[0] = std::uint8_t(value >> 24);
    at[1] = std::uint8_t(value >> 16);
    at[2] = std::uint8_t(value >> 8);
    at[3] = std::uint8_t(value);
}

// The distinct colours of a tile, up to 256 of them, in the order they first appear; an
// open-addressing table maps a colour to its palette index.
class ColourTable {
public:
    static constexpr int kMost = 256;

    void clear() {
        slots_.fill(0);
        count_ = 0;
    }
    int count() const { return count_; }
    std::uint32_t colour(int index) const { return colours_[std::size_t(index)]; }

    // Adds a 0xRRGGBB colour; false once it would be colour number 257.
    bool add(std::uint32_t rgb) {
        for (std::size_t at = hash(rgb);; at = (at + 1) & kMask) {
            const std::uint32_t slot = slots_[at];
            if (slot == 0) {
                if (count_ == kMost) return false;
                slots_[at] = rgb | kUsed;
                indices_[at] = std::uint8_t(count_);
                colours_[std::size_t(count_++)] = rgb;
                return true;
            }
            if (slot == (rgb | kUsed)) return true;
        }
    }

    // The index of a colour that was added.
    std::uint8_t index(std::uint32_t rgb) const {
        std::size_t at = hash(rgb);
        while (slots_[at] != (rgb | kUsed)) at = (at + 1) & kMask;
        return indices_[at];
    }

private:
    static constexpr std::size_t kSlots = 1024;  // at most a quarter full: short probes
    static constexpr std::size_t kMask = kSlots - 1;
    static constexpr std::uint32_t kUsed = 0x01000000;
    static std::size_t hash(std::uint32_t rgb) { return (rgb * 2654435761u) >> 22; }

    std::array<std::uint32_t, kSlots> slots_{};
    std::array<std::uint8_t, kSlots> indices_{};
    std::array<std::uint32_t, kMost> colours_{};
    int count_ = 0;
};

inline std::uint32_t RgbAt(const std::uint8_t* bgr) {
    return std::uint32_t(bgr[2]) << 16 | std::uint32_t(bgr[1]) << 8 | bgr[0];
}

bool IsGrey(const BgrPixels& pixels) {
    for (int y = 0; y < pixels.height; ++y) {
        const std::uint8_t* p = pixels.top + pixels.stride * y;
        unsigned differ = 0;
        for (int x = 0; x < pixels.width; ++x, p += 3)
            differ |= unsigned(p[0] ^ p[1]) | (p[1] ^ p[2]);
        if (differ != 0) return false;
    }
    return true;
}

// Whether the tile has at most 256 colours, which are then in `table`. A photo-like tile
// gives up after a few hundred pixels.
bool CountColours(const BgrPixels& pixels, ColourTable& table) {
    table.clear();
    std::uint32_t last = 0xFFFFFFFF;
    for (int y = 0; y < pixels.height; ++y) {
        const std::uint8_t* p = pixels.top + pixels.stride * y;
        for (int x = 0; x < pixels.width; ++x, p += 3) {
            const std::uint32_t rgb = RgbAt(p);
            if (rgb == last) continue;
            if (!table.add(rgb)) return false;
            last = rgb;
        }
    }
    return true;
}

// PNG filter types.
enum : std::uint8_t {
    kFilterNone = 0,
    kFilterSub = 1,
    kFilterUp = 2,
    kFilterAverage = 3,
    kFilterPaeth = 4
};

// Filters one row of `n` bytes (`Bpp` bytes a pixel) against the row above, choosing per row
// the filter whose output has the smallest sum of absolute values taken as signed bytes
// (the usual heuristic of PNG encoders), and writes the filter type byte and the row to
// `out`. Written branch-free so that the compiler vectorises it. Kept out of line: inlined
// into the encoder's long body, the Paeth choice is no longer turned into selects and the
// loop stays scalar, which makes RGB tiles about a quarter slower to encode.
template <int Bpp>
[[gnu::noinline]] void FilterRow(const std::uint8_t* __restrict cur,
                                 const std::uint8_t* __restrict prev, std::size_t n,
                                 std::uint8_t* __restrict sub, std::uint8_t* __restrict up,
                                 std::uint8_t* __restrict average, std::uint8_t* __restrict paeth,
                                 std::uint8_t* __restrict out) {
    for (std::size_t i = 0; i < Bpp; ++i) {
        sub[i] = cur[i];
        up[i] = std::uint8_t(cur[i] - prev[i]);
        average[i] = std::uint8_t(cur[i] - (prev[i] >> 1));
        paeth[i] = up[i];  // the left and upper-left neighbours are 0: Paeth predicts up
    }
    for (std::size_t i = Bpp; i < n; ++i) {
        const int a = cur[i - Bpp], b = prev[i], c = prev[i - Bpp];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        sub[i] = std::uint8_t(cur[i] - a);
        up[i] = std::uint8_t(cur[i] - b);
        average[i] = std::uint8_t(cur[i] - ((a + b) >> 1));
        paeth[i] = std::uint8_t(cur[i] - predicted);
    }
    unsigned sumNone = 0, sumSub = 0, sumUp = 0, sumAverage = 0, sumPaeth = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sumNone += unsigned(std::abs(int(std::int8_t(cur[i]))));
        sumSub += unsigned(std::abs(int(std::int8_t(sub[i]))));
        sumUp += unsigned(std::abs(int(std::int8_t(up[i]))));
        sumAverage += unsigned(std::abs(int(std::int8_t(average[i]))));
        sumPaeth += unsigned(std::abs(int(std::int8_t(paeth[i]))));
    }
    std::uint8_t type = kFilterNone;
    const std::uint8_t* chosen = cur;
    unsigned best = sumNone;
    if (sumSub < best) best = sumSub, type = kFilterSub, chosen = sub;
    if (sumUp < best) best = sumUp, type = kFilterUp, chosen = up;
    if (sumAverage < best) best = sumAverage, type = kFilterAverage, chosen = average;
    if (sumPaeth < best) type = kFilterPaeth, chosen = paeth;
    out[0] = type;
    std::memcpy(out + 1, chosen, n);
}

// The zlib stream of a PNG's filtered rows, from whichever of two coders makes it smaller.
// libdeflate's string matches win on drawn pictures and repeating textures. On a photo the
// filtered rows are mostly noise, where a short match costs more bits than the literals it
// replaces: there, zlib coding nothing but runs of one byte (Z_RLE) with Huffman codes fitted
// to each block is 5 to 10 % smaller than libdeflate's level 2, and faster. Both coders try
// the first kSample bytes and the smaller one codes the whole stream. Streams shorter than
// kTrialFrom (a 44 x 44 tile's) go to libdeflate untried: on them the trial and zlib's set-up
// for each stream would double the time. Level 0 only stores.
class RowDeflater {
public:
    static constexpr std::size_t kSample = 8192;
    static constexpr std::size_t kTrialFrom = 32768;

    explicit RowDeflater(int level) : level_(level), matches_(libdeflate_alloc_compressor(level)) {
        if (matches_ == nullptr) OutOfMemory();
        if (deflateInit2(&runs_, 6, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) {
            libdeflate_free_compressor(matches_);
            OutOfMemory();
        }
        sample_.resize(bound(kSample));
    }
    ~RowDeflater() {
        deflateEnd(&runs_);
        libdeflate_free_compressor(matches_);
    }
    RowDeflater(const RowDeflater&) = delete;
    RowDeflater& operator=(const RowDeflater&) = delete;

    // The most bytes that compress() writes for `size` bytes.
    std::size_t bound(std::size_t size) {
        return std::max<std::size_t>(libdeflate_zlib_compress_bound(matches_, size),
                                     deflateBound(&runs_, uLong(size)));
    }

    // Writes the zlib stream of `size` bytes to `out`, which holds bound(size) bytes; returns
    // its length, 0 if it cannot be made.
    std::size_t compress(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                         std::size_t capacity) {
        if (level_ == 0 || size < kTrialFrom || size > kMostForRuns)
            return withMatches(in, size, out, capacity);
        const std::size_t matched = withMatches(in, kSample, sample_.data(), sample_.size());
        const std::size_t ran = withRuns(in, kSample, sample_.data(), sample_.size());
        if (ran != 0 && ran < matched) {
            const std::size_t whole = withRuns(in, size, out, capacity);
            if (whole != 0) return whole;
        }
        return withMatches(in, size, out, capacity);
    }

private:
    // zlib counts in 32 bits; far beyond any tile worth coding in runs.
    static constexpr std::size_t kMostForRuns = std::size_t(1) << 30;

    std::size_t withMatches(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                            std::size_t capacity) {
        return libdeflate_zlib_compress(matches_, in, size, out, capacity);
    }

    std::size_t withRuns(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                         std::size_t capacity) {
        if (deflateReset(&runs_) != Z_OK) return 0;
        runs_.next_in = in;
        runs_.avail_in = uInt(size);
        runs_.next_out = out;
        runs_.avail_out = uInt(std::min<std::size_t>(capacity, kMostForRuns * 2));
        if (deflate(&runs_, Z_FINISH) != Z_STREAM_END) return 0;
        return std::size_t(runs_.total_out);
    }

    int level_;
    libdeflate_compressor* matches_;
    z_stream runs_{};
    std::vector<std::uint8_t> sample_;  // a trial stream
};

class PngEncoder final : public FormatEncoder {
public:
    explicit PngEncoder(int level) : deflater_(level) {}

    std::span<const std::uint8_t> encode(const BgrPixels& pixels) override {
        const auto width = std::size_t(pixels.width);
        int colourType = 2;  // RGB
        int depth = 8;
        if (CountColours(pixels, colours_)) {
            const bool grey = IsGrey(pixels);
            if (grey && colours_.count() > 16) {
                colourType = 0;
            } else {
                colourType = 3;  // paletted; fewer bits a pixel for fewer colours
                const int n = colours_.count();
                depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
            }
        } else if (IsGrey(pixels)) {
            colourType = 0;
        }
        const int channels = colourType == 2 ? 3 : 1;
        const std::size_t rowBytes = (width * std::size_t(channels * depth) + 7) / 8;
        if (colourType == 3) {
            raw_.resize((rowBytes + 1) * std::size_t(pixels.height));
            packIndexed(pixels, depth, rowBytes, rowBytes + 1);
        } else if (channels == 3) {
            filterRows<3>(pixels.height, rowBytes, [&](int y, std::uint8_t* row) {
                const std::uint8_t* in = pixels.top + pixels.stride * y;
                for (std::size_t x = 0; x < width; ++x) {
                    row[3 * x] = in[3 * x + 2];
                    row[3 * x + 1] = in[3 * x + 1];
                    row[3 * x + 2] = in[3 * x];
                }
            });
        } else {
            filterRows<1>(pixels.height, rowBytes, [&](int y, std::uint8_t* row) {
                const std::uint8_t* in = pixels.top + pixels.stride * y;
                for (std::size_t x = 0; x < width; ++x) row[x] = in[3 * x];
            });
        }
        return write(pixels, colourType, depth);
    }

    // 8-bit RGBA, 16-bit RGB or 16-bit RGBA, as the pixels come: no palette or grey forms;
    // grey layouts as grey PNG of their own depth, with alpha where they have it.
    std::span<const std::uint8_t> encodeDeep(const DeepPixels& pixels) override {
        const auto width = std::size_t(pixels.width);
        const bool alpha = HasAlpha(pixels.layout);
        const bool wide = IsWide(pixels.layout);
        const bool grey = IsGrey(pixels.layout);
        const std::size_t bpp = BytesPerPixel(pixels.layout);
        const std::size_t rowBytes = width * bpp;
        const auto deepRow = [&](int y, std::uint8_t* row) {
            const std::uint8_t* in = pixels.top + pixels.stride * y;
            if (wide) {
                // PNG stores 16-bit samples most significant byte first.
                for (std::size_t i = 0; i < rowBytes; i += 2) {
                    std::uint16_t v;
                    std::memcpy(&v, in + i, 2);
                    row[i] = std::uint8_t(v >> 8);
                    row[i + 1] = std::uint8_t(v);
                }
            } else if (grey) {
                std::memcpy(row, in, rowBytes);  // grey (and alpha) in PNG's order already
            } else {
                for (std::size_t x = 0; x < width; ++x) {
                    row[4 * x] = in[4 * x + 2];
                    row[4 * x + 1] = in[4 * x + 1];
                    row[4 * x + 2] = in[4 * x];
                    row[4 * x + 3] = in[4 * x + 3];
                }
            }
        };
        switch (bpp) {
            case 1:
                filterRows<1>(pixels.height, rowBytes, deepRow);
                break;
            case 2:
                filterRows<2>(pixels.height, rowBytes, deepRow);
                break;
            case 4:
                filterRows<4>(pixels.height, rowBytes, deepRow);
                break;
            case 6:
                filterRows<6>(pixels.height, rowBytes, deepRow);
                break;
            default:
                filterRows<8>(pixels.height, rowBytes, deepRow);
                break;
        }
        // Colour types: 0 grey, 4 grey and alpha, 2 RGB, 6 RGBA.
        const int colourType = grey ? (alpha ? 4 : 0) : (alpha ? 6 : 2);
        return write({nullptr, pixels.width, pixels.height, 0}, colourType, wide ? 16 : 8);
    }

private:
    // Fills raw_ with `height` filtered rows of `rowBytes` each (its filter type first), with
    // `Bpp` bytes a pixel; makeRow(y, row) puts row y in PNG's sample order into `row`. The
    // previous row is kept for the filters that look up.
    template <std::size_t Bpp, typename MakeRow>
    void filterRows(int height, std::size_t rowBytes, const MakeRow& makeRow) {
        const std::size_t lineBytes = rowBytes + 1;
        raw_.resize(lineBytes * std::size_t(height));
        rows_.assign(4 * rowBytes, 0);
        zero_.assign(rowBytes, 0);
        cur_.resize(rowBytes);
        prev_.resize(rowBytes);
        std::uint8_t* const sub = rows_.data();
        std::uint8_t* const up = sub + rowBytes;
        std::uint8_t* const average = up + rowBytes;
        std::uint8_t* const paeth = average + rowBytes;
        const std::uint8_t* above = zero_.data();
        for (int y = 0; y < height; ++y) {
            makeRow(y, cur_.data());
            FilterRow<Bpp>(cur_.data(), above, rowBytes, sub, up, average, paeth,
                           raw_.data() + lineBytes * std::size_t(y));
            cur_.swap(prev_);
            above = prev_.data();
        }
    }

    // Palette indices packed `depth` bits a pixel, leftmost pixel in the high bits; no
    // filtering, as is usual for palettes.
    void packIndexed(const BgrPixels& pixels, int depth, std::size_t rowBytes,
                     std::size_t lineBytes) {
        const int perByte = 8 / depth;
        for (int y = 0; y < pixels.height; ++y) {
            const std::uint8_t* in = pixels.top + pixels.stride * y;
            std::uint8_t* out = raw_.data() + lineBytes * std::size_t(y);
            *out++ = kFilterNone;
            std::memset(out, 0, rowBytes);
            std::uint32_t last = RgbAt(in);
            std::uint8_t index = colours_.index(last);
            for (int x = 0; x < pixels.width; ++x, in += 3) {
                const std::uint32_t rgb = RgbAt(in);
                if (rgb != last) {
                    last = rgb;
                    index = colours_.index(rgb);
                }
                const int shift = 8 - depth * (x % perByte + 1);
                out[x / perByte] |= std::uint8_t(index << shift);
            }
        }
    }

    // Signature, IHDR, PLTE for a palette, one IDAT holding the whole zlib stream, IEND.
    std::span<const std::uint8_t> write(const BgrPixels& pixels, int colourType, int depth) {
        const std::size_t paletteBytes =
            colourType == 3 ? 12 + 3 * std::size_t(colours_.count()) : 0;
        const std::size_t bound = deflater_.bound(raw_.size());
        const std::size_t head = 8 + 25 + paletteBytes;
        file_.resize(head + 8 + bound + 4 + 12);
        std::uint8_t* p = file_.data();
        static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
        std::memcpy(p, kSignature, 8);
        p += 8;

        std::uint8_t header[13];
        PutBe32(header, std::uint32_t(pixels.width));
        PutBe32(header + 4, std::uint32_t(pixels.height));
        header[8] = std::uint8_t(depth);
        header[9] = std::uint8_t(colourType);
        header[10] = 0;  // deflate
        header[11] = 0;  // adaptive filtering
        header[12] = 0;  // not interlaced
        p = chunk(p, "IHDR", header, sizeof header);
        if (colourType == 3) {
            std::uint8_t palette[3 * ColourTable::kMost];
            for (int i = 0; i < colours_.count(); ++i) {
                const std::uint32_t rgb = colours_.colour(i);
                palette[3 * i] = std::uint8_t(rgb >> 16);
                palette[3 * i + 1] = std::uint8_t(rgb >> 8);
                palette[3 * i + 2] = std::uint8_t(rgb);
            }
            p = chunk(p, "PLTE", palette, 3 * std::size_t(colours_.count()));
        }

        // The stream is compressed straight into the IDAT chunk.
        std::uint8_t* const idat = p;
        std::memcpy(idat + 4, "IDAT", 4);
        const std::size_t compressed =
            deflater_.compress(raw_.data(), raw_.size(), idat + 8, bound);
        if (compressed == 0 || compressed > 0x7FFFFFFF) TooLarge();
        PutBe32(idat, std::uint32_t(compressed));
        PutBe32(idat + 8 + compressed, libdeflate_crc32(0, idat + 4, 4 + compressed));
        p = idat + 12 + compressed;
        p = chunk(p, "IEND", nullptr, 0);
        return {file_.data(), std::size_t(p - file_.data())};
    }

    static std::uint8_t* chunk(std::uint8_t* at, const char (&type)[5], const std::uint8_t* data,
                               std::size_t size) {
        PutBe32(at, std::uint32_t(size));
        std::memcpy(at + 4, type, 4);
        if (size > 0) std::memcpy(at + 8, data, size);
        PutBe32(at + 8 + size, libdeflate_crc32(0, at + 4, 4 + size));
        return at + 12 + size;
    }

    RowDeflater deflater_;
    ColourTable colours_;
    std::vector<std::uint8_t> raw_;   // filtered rows, each after its filter type
    std::vector<std::uint8_t> rows_;  // the filter candidates of one row
    std::vector<std::uint8_t> zero_;  // the row above the first
    std::vector<std::uint8_t> cur_, prev_;
    std::vector<std::uint8_t> file_;
};

}  // namespace

std::unique_ptr<FormatEncoder> MakePngEncoder(int level) {
    return std::make_unique<PngEncoder>(level);
}

}  // namespace parketon::engine

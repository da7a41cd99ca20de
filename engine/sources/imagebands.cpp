#include "engine/sources/imagebands.h"

#include "core/errors.h"
#include "engine/plan/cutplan.h"
#include "engine/sources/sourcesupport.h"

#include <QRect>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace parketon::engine {

namespace {

// Copies `count` pixels of a 32-bit row (0xAARRGGBB words) as BGR; alpha is dropped, as a
// plain copy onto a 24-bit surface drops it. The hot loop of the export: four pixels become
// three words, which on a little-endian machine are the twelve bytes B G R B G R ...
void CopyRgb32Words(const uchar* __restrict source, int count, std::uint8_t* __restrict out) {
    const auto* pixels = reinterpret_cast<const QRgb*>(source);
    int i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= count; i += 4, out += 12) {
            const std::uint32_t a = pixels[i] & 0xFFFFFF, b = pixels[i + 1] & 0xFFFFFF,
                                c = pixels[i + 2] & 0xFFFFFF, d = pixels[i + 3] & 0xFFFFFF;
            const std::uint32_t words[3] = {a | b << 24, b >> 8 | c << 16, c >> 16 | d << 8};
            std::memcpy(out, words, 12);
        }
    }
    for (; i < count; ++i, out += 3) {
        const QRgb p = pixels[i];
        out[0] = std::uint8_t(qBlue(p));
        out[1] = std::uint8_t(qGreen(p));
        out[2] = std::uint8_t(qRed(p));
    }
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The same copy as a plain byte loop (little-endian: a pixel's bytes are B G R A), which the
// vectoriser turns into byte shuffles where the processor has them (SSSE3, AVX2): about twice
// as fast as the word loop. Plain x86-64 has no byte shuffle, so there the word loop stays.
[[gnu::always_inline]] inline void CopyRgb32Bytes(const uchar* __restrict source, int count,
                                                  std::uint8_t* __restrict out) {
    for (int i = 0; i < count; ++i) {
        out[3 * i] = source[4 * i];
        out[3 * i + 1] = source[4 * i + 1];
        out[3 * i + 2] = source[4 * i + 2];
    }
}
[[gnu::target("avx2")]] void CopyRgb32Avx2(const uchar* __restrict source, int count,
                                           std::uint8_t* __restrict out) {
    CopyRgb32Bytes(source, count, out);
}
[[gnu::target("ssse3")]] void CopyRgb32Ssse3(const uchar* __restrict source, int count,
                                             std::uint8_t* __restrict out) {
    CopyRgb32Bytes(source, count, out);
}
using CopyRowFn = void (*)(const uchar*, int, std::uint8_t*);
CopyRowFn PickRgb32Copy() {
    if constexpr (std::endian::native != std::endian::little) return CopyRgb32Words;
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return CopyRgb32Avx2;
    if (__builtin_cpu_supports("ssse3")) return CopyRgb32Ssse3;
    return CopyRgb32Words;
}
void CopyRgb32(const uchar* source, int count, std::uint8_t* out) {
    static const CopyRowFn copy = PickRgb32Copy();
    copy(source, count, out);
}
#else
void CopyRgb32(const uchar* source, int count, std::uint8_t* out) {
    CopyRgb32Words(source, count, out);
}
#endif

void CopyRgb888(const uchar* __restrict source, int count, std::uint8_t* __restrict out) {
    for (int i = 0; i < count; ++i, out += 3, source += 3) {
        out[0] = source[2];
        out[1] = source[1];
        out[2] = source[0];
    }
}

using BgrTable = std::array<std::array<std::uint8_t, 3>, 256>;

// Indices past the colour table read as black.
BgrTable PaletteOf(const QImage& image) {
    BgrTable table{};
    const QList<QRgb> colours = image.colorTable();
    const auto count = std::min<qsizetype>(colours.size(), 256);
    for (qsizetype i = 0; i < count; ++i)
        table[std::size_t(i)] = {std::uint8_t(qBlue(colours[i])), std::uint8_t(qGreen(colours[i])),
                                 std::uint8_t(qRed(colours[i]))};
    return table;
}

void CopyIndexed8(const uchar* source, int count, const BgrTable& palette, std::uint8_t* out) {
    for (int i = 0; i < count; ++i, out += 3) std::memcpy(out, palette[source[i]].data(), 3);
}

// Copies the `inside` rectangle of `image` to the tile's top-left, row by row, reading the
// formats a bitmap is decoded to directly. Only const access: the picture's pixels are shared
// with the view and must not be detached (copied) by the export.
void CopyInside(const QImage& image, const QRect& inside, BmpImage& tile) {
    const int x0 = inside.left();
    const int count = inside.width();
    switch (image.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            for (int y = 0; y < inside.height(); ++y)
                CopyRgb32(image.constScanLine(inside.top() + y) + x0 * 4, count, tile.row(y));
            return;
        case QImage::Format_RGB888:
            for (int y = 0; y < inside.height(); ++y)
                CopyRgb888(image.constScanLine(inside.top() + y) + x0 * 3, count, tile.row(y));
            return;
        case QImage::Format_BGR888:
            for (int y = 0; y < inside.height(); ++y)
                std::memcpy(tile.row(y), image.constScanLine(inside.top() + y) + x0 * 3,
                            std::size_t(count) * 3);
            return;
        case QImage::Format_Indexed8: {
            const BgrTable palette = PaletteOf(image);
            for (int y = 0; y < inside.height(); ++y)
                CopyIndexed8(image.constScanLine(inside.top() + y) + x0, count, palette,
                             tile.row(y));
            return;
        }
        default: {
            // 16-bit, 1-bit and the rarer formats: only this tile's part is converted.
            const QImage part = image.copy(inside).convertToFormat(QImage::Format_RGB32);
            if (part.isNull()) throw EOutOfResources(QStringLiteral("Out of system resources"));
            for (int y = 0; y < part.height(); ++y)
                CopyRgb32(part.constScanLine(y), count, tile.row(y));
            return;
        }
    }
}

class WholeImageBands : public BandSource {
public:
    WholeImageBands(QImage image, PixelLayout keep, std::optional<QRgb> reduceOver, bool grey)
        : image_(std::move(image)) {
        if (image_.isNull()) return;
        const bool wide = image_.depth() == 64 || image_.format() == QImage::Format_Grayscale16;
        const bool alpha = image_.hasAlphaChannel();
        if (grey && (image_.format() == QImage::Format_Grayscale8 ||
                     image_.format() == QImage::Format_Grayscale16)) {
            // Qt's grey images, read as the streamed sources read grey samples.
            grey_ = SampleLayout{1, 1, wide ? 16 : 8, SampleLayout::Alpha::None};
            layout_ = FitLayout(LayoutOf(true, false, wide), keep, true);
            if (reduceOver) background_ = *reduceOver;
            return;
        }
        if (keep == PixelLayout::Bgr8) {
            if (reduceOver && (wide || alpha)) {
                reduced_ =
                    SampleLayout{3, 4, wide ? 16 : 8,
                                 alpha ? SampleLayout::Alpha::Straight : SampleLayout::Alpha::None};
                background_ = *reduceOver;
            }
            return;
        }
        layout_ = FitLayout(wide    ? (alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16)
                            : alpha ? PixelLayout::Bgra8
                                    : PixelLayout::Bgr8,
                            keep);
    }
    int width() const override { return image_.width(); }
    int height() const override { return image_.height(); }
    PixelLayout layout() const override { return layout_; }
    // The picture is in memory: rows passed over cost nothing, and leave the band height to
    // the first band read.
    void skipRows(int, int) override {}

    void readRows(int top, int count, unsigned char* dest, std::size_t stride) override {
        if (count <= 0) return;
        if (grey_) {
            if (top < 0 || top > image_.height() - count)
                throw std::out_of_range("rows outside the picture");
            for (int k = 0; k < count; ++k) {
                ConvertRowTo(image_.constScanLine(top + k), image_.width(), *grey_, layout_,
                             background_, dest + stride * static_cast<std::size_t>(k));
            }
            return;
        }
        if (layout_ != PixelLayout::Bgr8) {
            readDeepRows(top, count, dest, stride);
            return;
        }
        if (reduced_) {
            readReducedRows(top, count, dest, stride);
            return;
        }
        // The band is cut as one picture-wide tile of the window's export, so every pixel
        // format is converted by the same code as the window's tiles. The first band sets
        // the band height; bands that start elsewhere (overlapping tiles, an equal split) are
        // converted a row at a time, a row being a tile one pixel high.
        if (!band_) {
            band_ = std::make_unique<BmpImage>(std::max(image_.width(), 1), count);
            bands_ = ColumnPlan(band_->height());
        }
        const int bandHeight = band_->height();
        const auto rowBytes = static_cast<std::size_t>(image_.width()) * 3;
        if (top % bandHeight == 0 && count <= bandHeight) {
            MakeTile(image_, PlanTile(bands_, 0, top / bandHeight), *band_);
            for (int k = 0; k < count; ++k) {
                std::memcpy(dest + stride * static_cast<std::size_t>(k), band_->row(k), rowBytes);
            }
            return;
        }
        if (!line_) {
            line_ = std::make_unique<BmpImage>(std::max(image_.width(), 1), 1);
            lines_ = ColumnPlan(1);
        }
        for (int k = 0; k < count; ++k) {
            MakeTile(image_, PlanTile(lines_, 0, top + k), *line_);
            std::memcpy(dest + stride * static_cast<std::size_t>(k), line_->row(0), rowBytes);
        }
    }

private:
    // Rows that keep alpha or 16 bits: the band converted by Qt to ARGB32 (B, G, R, A bytes
    // on a little-endian machine) or RGBA64, whose samples are the layouts' own.
    void readDeepRows(int top, int count, unsigned char* dest, std::size_t stride) const {
        if (top < 0 || top > image_.height() - count)
            throw std::out_of_range("rows outside the picture");
        const bool eight = layout_ == PixelLayout::Bgra8;
        static_assert(std::endian::native == std::endian::little, "ARGB32 words as B, G, R, A");
        const QImage band =
            image_.copy(0, top, image_.width(), count)
                .convertToFormat(eight ? QImage::Format_ARGB32 : QImage::Format_RGBA64);
        if (band.isNull()) throw EOutOfResources(QStringLiteral("Out of system resources"));
        const auto width = static_cast<std::size_t>(image_.width());
        for (int k = 0; k < count; ++k) {
            const uchar* in = band.constScanLine(k);
            unsigned char* out = dest + stride * static_cast<std::size_t>(k);
            if (layout_ != PixelLayout::Rgb16) {
                std::memcpy(out, in, width * BytesPerPixel(layout_));
                continue;
            }
            for (std::size_t x = 0; x < width; ++x) std::memcpy(out + 6 * x, in + 8 * x, 6);
        }
    }

    // Rows reduced to BGR as the streamed sources reduce theirs: the band converted by Qt to
    // straight RGBA of 8 or 16 bits (the samples in R, G, B, A order), then by ConvertRowTo.
    void readReducedRows(int top, int count, unsigned char* dest, std::size_t stride) const {
        if (top < 0 || top > image_.height() - count)
            throw std::out_of_range("rows outside the picture");
        const QImage band = image_.copy(0, top, image_.width(), count)
                                .convertToFormat(reduced_->bits == 16 ? QImage::Format_RGBA64
                                                                      : QImage::Format_RGBA8888);
        if (band.isNull()) throw EOutOfResources(QStringLiteral("Out of system resources"));
        for (int k = 0; k < count; ++k) {
            ConvertRowTo(band.constScanLine(k), image_.width(), *reduced_, PixelLayout::Bgr8,
                         background_, dest + stride * static_cast<std::size_t>(k));
        }
    }

    // One column of picture-wide tiles `height` rows high, padded below the last row.
    CutPlan ColumnPlan(int height) const {
        return MakePlan(image_.width(), image_.height(), {std::max(image_.width(), 1), height},
                        EdgeMode::Pad);
    }

    QImage image_;
    PixelLayout layout_ = PixelLayout::Bgr8;
    std::optional<SampleLayout>
        reduced_;                       // how rows read as Bgr8 are reduced, if not as the window
    std::optional<SampleLayout> grey_;  // the samples of a grey image read in a grey layout
    QRgb background_ = 0xff000000;
    std::unique_ptr<BmpImage> band_;
    std::unique_ptr<BmpImage> line_;
    CutPlan bands_;
    CutPlan lines_;
};

}  // namespace

void MakeTile(const QImage& bitmap, const TileInfo& info, BmpImage& tile) {
    if (bitmap.isNull())
        throw EInvalidGraphicOperation(
            QStringLiteral("Can only modify an image if it contains a bitmap"));
    // The picture part of the tile, kept inside the picture and the buffer whatever the plan.
    const std::int64_t width = std::min<std::int64_t>(
        {info.width - info.padRight, tile.width(), std::int64_t{bitmap.width()} - info.x});
    const std::int64_t height = std::min<std::int64_t>(
        {info.height - info.padBottom, tile.height(), std::int64_t{bitmap.height()} - info.y});
    // A tile wholly inside the picture is overwritten completely (its row padding stays 0
    // from the buffer's first fill), so only the edge tiles need the black fill.
    if (width != tile.width() || height != tile.height()) tile.fillBlack();
    if (info.x < 0 || info.y < 0 || width <= 0 || height <= 0) return;
    CopyInside(bitmap, QRect(info.x, info.y, int(width), int(height)), tile);
}

std::unique_ptr<BandSource> ImageBands(QImage image, PixelLayout keep) {
    return std::make_unique<WholeImageBands>(std::move(image), keep, std::nullopt, false);
}

std::unique_ptr<BandSource> DecodedPictureBands(QImage image, PixelLayout keep, QRgb background,
                                                bool grey) {
    return std::make_unique<WholeImageBands>(std::move(image), keep, background, grey);
}

}  // namespace parketon::engine

#include "engine/sources/sourcesupport.h"

#include <QFileInfo>

#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace parketon::engine {

namespace {

// One colour sample over the background, at the samples' depth (`full` is the largest value),
// rounded to the nearest.
template <std::uint64_t full>
std::uint64_t Over(std::uint64_t colour, std::uint64_t alpha, std::uint64_t background,
                   SampleLayout::Alpha kind) {
    if (kind == SampleLayout::Alpha::Straight) {
        // At 8 bits, colour 200 with alpha 128 over background 100 gives (25600 + 12700 + 127) /
        // 255 = 150.
        return (colour * alpha + background * (full - alpha) + full / 2) / full;
    }
    // Premultiplied: the colour already carries its alpha. A colour above its alpha is out of
    // range, so the sum is clipped.
    return std::min(full, colour + (background * (full - alpha) + full / 2) / full);
}

template <typename Sample>
void Convert(const Sample* in, int width, const SampleLayout& layout, QRgb background,
             unsigned char* out) {
    constexpr bool wide = sizeof(Sample) == 2;
    constexpr std::uint64_t full = wide ? 65535 : 255;
    const auto to8 = [](std::uint64_t v) {
        return wide ? Round16To8(static_cast<unsigned>(v)) : static_cast<unsigned char>(v);
    };
    // The background at the samples' depth: 8 bits widen by 257 (0xAB -> 0xABAB).
    const std::uint64_t scale = wide ? 257 : 1;
    const std::uint64_t bgBlue = qBlue(background) * scale;
    const std::uint64_t bgGreen = qGreen(background) * scale;
    const std::uint64_t bgRed = qRed(background) * scale;
    // Stepping by the stored samples, not by the colours, passes over extra samples that are
    // ignored.
    const int step = layout.samplesPerPixel;
    const auto kind = layout.alpha;
    if (layout.colours == 1) {
        for (int x = 0; x < width; ++x, in += step, out += 3) {
            if (kind == SampleLayout::Alpha::None) {
                out[0] = out[1] = out[2] = to8(in[0]);
                continue;
            }
            // Grey's alpha is the second sample. The background's channels may differ, so a
            // translucent grey pixel can come out coloured.
            const std::uint64_t a = in[1];
            out[0] = to8(Over<full>(in[0], a, bgBlue, kind));
            out[1] = to8(Over<full>(in[0], a, bgGreen, kind));
            out[2] = to8(Over<full>(in[0], a, bgRed, kind));
        }
        return;
    }
    for (int x = 0; x < width; ++x, in += step, out += 3) {
        if (kind == SampleLayout::Alpha::None) {
            out[0] = to8(in[2]);
            out[1] = to8(in[1]);
            out[2] = to8(in[0]);
            continue;
        }
        const std::uint64_t a = in[3];
        out[0] = to8(Over<full>(in[2], a, bgBlue, kind));
        out[1] = to8(Over<full>(in[1], a, bgGreen, kind));
        out[2] = to8(Over<full>(in[0], a, bgRed, kind));
    }
}

template <typename Sample>
void ConvertDeep(const Sample* in, int width, const SampleLayout& layout, PixelLayout to,
                 unsigned char* out) {
    constexpr bool wide = sizeof(Sample) == 2;
    constexpr std::uint32_t full = wide ? 65535 : 255;
    const int step = layout.samplesPerPixel;
    const bool grey = layout.colours == 1;
    const int alphaAt = layout.colours;
    const auto kind = layout.alpha;
    const auto to8 = [](std::uint32_t v) {
        return wide ? Round16To8(v) : static_cast<unsigned char>(v);
    };
    const auto to16 = [](std::uint32_t v) {
        return static_cast<std::uint16_t>(wide ? v : v * 257);
    };
    for (int x = 0; x < width; ++x, in += step) {
        std::uint32_t c[3] = {in[0], in[grey ? 0 : 1], in[grey ? 0 : 2]};
        const std::uint32_t a = kind == SampleLayout::Alpha::None ? full : in[alphaAt];
        // Premultiplied alpha undone as Pillow undoes it: rounded down, clipped, and a clear
        // pixel's colour left as stored.
        if (kind == SampleLayout::Alpha::Premultiplied && a != 0 && a != full) {
            for (std::uint32_t& v : c) v = std::min<std::uint32_t>(full, v * full / a);
        }
        switch (to) {
            case PixelLayout::Bgra8:
                out[0] = to8(c[2]);
                out[1] = to8(c[1]);
                out[2] = to8(c[0]);
                out[3] = to8(a);
                out += 4;
                break;
            case PixelLayout::Rgb16:
            case PixelLayout::Rgba16: {
                const std::uint16_t samples[4] = {to16(c[0]), to16(c[1]), to16(c[2]), to16(a)};
                const std::size_t bytes = to == PixelLayout::Rgba16 ? 8 : 6;
                std::memcpy(out, samples, bytes);
                out += bytes;
                break;
            }
            default:  // Bgr8 and the grey layouts are converted elsewhere
                break;
        }
    }
}

// Grey samples to a grey layout: alpha kept (premultiplication undone as ConvertDeep undoes
// it) or laid over the background's grey level; 16-bit samples rounded where `to` is 8-bit.
template <typename Sample>
void ConvertGrey(const Sample* in, int width, const SampleLayout& layout, PixelLayout to,
                 QRgb background, unsigned char* out) {
    constexpr bool wide = sizeof(Sample) == 2;
    constexpr std::uint32_t full = wide ? 65535 : 255;
    const int step = layout.samplesPerPixel;
    const auto kind = layout.alpha;
    const std::uint64_t bg = std::uint64_t{GreyLevel(background)} * (wide ? 257 : 1);
    const auto to8 = [](std::uint32_t v) {
        return wide ? Round16To8(v) : static_cast<unsigned char>(v);
    };
    const auto to16 = [](std::uint32_t v) {
        return static_cast<std::uint16_t>(wide ? v : v * 257);
    };
    const bool keepAlpha = HasAlpha(to);
    const std::size_t bytes = BytesPerPixel(to);
    for (int x = 0; x < width; ++x, in += step, out += bytes) {
        std::uint32_t v = in[0];
        std::uint32_t a = kind == SampleLayout::Alpha::None ? full : in[1];
        if (!keepAlpha) {
            if (kind != SampleLayout::Alpha::None) {
                v = static_cast<std::uint32_t>(Over<full>(v, a, bg, kind));
            }
        } else if (kind == SampleLayout::Alpha::Premultiplied && a != 0 && a != full) {
            v = std::min<std::uint32_t>(full, v * full / a);
        }
        if (!IsWide(to)) {
            out[0] = to8(v);
            if (keepAlpha) out[1] = to8(a);
            continue;
        }
        const std::uint16_t samples[2] = {to16(v), to16(a)};
        std::memcpy(out, samples, bytes);
    }
}

}  // namespace

void ThrowUnreadable(const QString& path, const QString& reason) {
    // Passing both strings to one arg() call fills the places in a single pass, so a "%2" inside a
    // path is not taken for a placeholder.
    throw EInvalidGraphic(QStringLiteral("Cannot read picture \"%1\": %2")
                              .arg(QFileInfo(path).absoluteFilePath(), reason));
}

void ThrowNotStreamable(const QString& path, const QString& why) {
    throw ENotStreamable(QStringLiteral("Picture \"%1\" cannot be read band by band (%2)")
                             .arg(QFileInfo(path).absoluteFilePath(), why));
}

QString TruncatedReason() {
    return QStringLiteral("the file is truncated");
}

QString OneLine(const char* text) {
    QString line = QString::fromUtf8(text ? text : "");
    line.replace(u'\r', u' ');
    line.replace(u'\n', u' ');
    line = line.trimmed();
    // A sentence's full stop would double the one the error box adds.
    while (line.endsWith(u'.')) line.chop(1);
    // Blank text, or a run of full stops alone, is empty by now and still has to give the user a
    // reason.
    return line.isEmpty() ? QStringLiteral("unreadable data") : line;
}

void ConvertRow(const void* samples, int width, const SampleLayout& layout, QRgb background,
                unsigned char* bgr) {
    // 16-bit rows are read through a uint16_t pointer, so `samples` must be aligned for one.
    if (layout.bits == 16) {
        Convert(static_cast<const std::uint16_t*>(samples), width, layout, background, bgr);
    } else {
        Convert(static_cast<const std::uint8_t*>(samples), width, layout, background, bgr);
    }
}

PixelLayout NativeLayout(const SampleLayout& layout) {
    return LayoutOf(layout.colours == 1, layout.alpha != SampleLayout::Alpha::None,
                    layout.bits == 16);
}

void ConvertRowTo(const void* samples, int width, const SampleLayout& layout, PixelLayout out,
                  QRgb background, unsigned char* dest) {
    if (IsGrey(out)) {
        if (layout.colours != 1) throw std::logic_error("colour samples into a grey layout");
        if (layout.bits == 16) {
            ConvertGrey(static_cast<const std::uint16_t*>(samples), width, layout, out, background,
                        dest);
        } else {
            ConvertGrey(static_cast<const std::uint8_t*>(samples), width, layout, out, background,
                        dest);
        }
    } else if (out == PixelLayout::Bgr8) {
        ConvertRow(samples, width, layout, background, dest);
    } else if (layout.bits == 16) {
        ConvertDeep(static_cast<const std::uint16_t*>(samples), width, layout, out, dest);
    } else {
        ConvertDeep(static_cast<const std::uint8_t*>(samples), width, layout, out, dest);
    }
}

void CachedBands::readRows(int top, int count, unsigned char* dest, std::size_t stride) {
    if (count <= 0) return;
    if (top < 0 || top > height() - count) throw std::out_of_range("rows outside the picture");
    const auto rowBytes = static_cast<std::size_t>(width()) * BytesPerPixel(layout());
    const int keptEnd = keptTop_ + keptCount_;
    int done = 0;
    if (top >= keptTop_ && top < keptEnd) {
        done = std::min(count, keptEnd - top);
        for (int k = 0; k < done; ++k) {
            std::memcpy(dest + stride * static_cast<std::size_t>(k),
                        kept_.data() + rowBytes * static_cast<std::size_t>(top - keptTop_ + k),
                        rowBytes);
        }
        if (done == count) return;  // wholly inside the kept band: keep that one
    }
    keptCount_ = 0;  // a failed decode leaves nothing half kept
    produceRows(top + done, count - done, dest + stride * static_cast<std::size_t>(done), stride);
    if (forwardOnly_) return;
    kept_.resize(rowBytes * static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        std::memcpy(kept_.data() + rowBytes * static_cast<std::size_t>(k),
                    dest + stride * static_cast<std::size_t>(k), rowBytes);
    }
    keptTop_ = top;
    keptCount_ = count;
}

void SequentialBands::produceRows(int top, int count, unsigned char* dest, std::size_t stride) {
    const int next = next_;
    next_ = INT_MAX;  // until this band is through, a failure means starting again
    if (top < next) {
        restart();
        passRows(top);
    } else if (top > next) {
        passRows(top - next);
    }
    decodeRows(count, dest, stride);
    next_ = top + count;
}

void SequentialBands::skipRows(int top, int count) {
    if (count <= 0) return;
    if (top < 0 || top > height() - count) throw std::out_of_range("rows outside the picture");
    const int end = top + count;
    // INT_MAX: a band failed, and the next one starts again whatever is skipped now.
    if (next_ == INT_MAX || end <= next_) return;
    const int next = next_;
    next_ = INT_MAX;
    passRows(end - next);
    next_ = end;
}

void SequentialBands::verifyRest() {
    // INT_MAX: a band failed, and that failure is the cut's; at the end: nothing is left.
    if (!checksAtEnd() || next_ == INT_MAX || next_ >= height()) return;
    const int next = next_;
    next_ = INT_MAX;
    passRows(height() - next);
    next_ = height();
}

// Takes over `fd` and closes the descriptor held before; a negative value means none, which is how
// the destructor just closes.
void FileHandle::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace parketon::engine

#include "engine/sources/slidebands.h"

#include "engine/sources/sourcesupport.h"

#include <QFile>

#include <glib.h>
#include <openslide/openslide.h>
#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace parketon::engine {

namespace {

// The widest and highest region read at once: 2048 x 512 pixels are 4 MB.
constexpr int kRegionWidth = 2048;
constexpr int kRegionRows = 512;

struct SlideCloser {
    void operator()(openslide_t* slide) const { openslide_close(slide); }
};
using SlidePtr = std::unique_ptr<openslide_t, SlideCloser>;

// OpenSlide says why it refuses a slide in a warning through glib's log, which would print it
// beside our one line: the last one of this thread is kept here, to be the reason given.
thread_local QString lastWarning;

void KeepWarning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    lastWarning = OneLine(message ? message : "");
}

// Its libraries' messages kept from standard error: OpenSlide's warnings, and libtiff's (its
// default handlers print), through which OpenSlide reads its TIFF formats.
void QuietOpenSlide() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        g_log_set_handler("Openslide",
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                      G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          KeepWarning, nullptr);
    });
}

// The slide at `path`, opened; a file OpenSlide does not take throws.
SlidePtr OpenSlide(const QString& path) {
    QuietOpenSlide();
    const QByteArray name = QFile::encodeName(path);
    if (!openslide_detect_vendor(name.constData())) {
        ThrowUnreadable(path, QStringLiteral("OpenSlide does not recognise it as a slide"));
    }
    lastWarning.clear();
    SlidePtr slide(openslide_open(name.constData()));
    if (!slide) {
        ThrowUnreadable(
            path, lastWarning.isEmpty() ? QStringLiteral("OpenSlide cannot open it") : lastWarning);
    }
    if (const char* error = openslide_get_error(slide.get())) ThrowUnreadable(path, OneLine(error));
    return slide;
}

std::optional<double> NumberProperty(openslide_t* slide, const char* name) {
    const char* text = openslide_get_property_value(slide, name);
    if (!text) return std::nullopt;
    bool ok = false;
    const double value = QString::fromUtf8(text).trimmed().toDouble(&ok);
    if (!ok || !(value > 0)) return std::nullopt;
    return value;
}

class SlideBands final : public BandSource {
public:
    SlideBands(const QString& path, int level, bool alpha)
        : path_(path), slide_(OpenSlide(path)), level_(level), alpha_(alpha) {
        openslide_t* slide = slide_.get();
        if (level < 0 || level >= openslide_get_level_count(slide)) {
            ThrowUnreadable(path, QStringLiteral("it has no level %1").arg(level));
        }
        std::int64_t width = 0;
        std::int64_t height = 0;
        openslide_get_level_dimensions(slide, level, &width, &height);
        if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
            ThrowUnreadable(
                path,
                QStringLiteral("level %1 is %2 x %3 pixels").arg(level).arg(width).arg(height));
        }
        width_ = static_cast<int>(width);
        height_ = static_cast<int>(height);
        downsample_ = openslide_get_level_downsample(slide, level);
        const QByteArray tileHeight =
            QByteArrayLiteral("openslide.level[") + QByteArray::number(level) + "].tile-height";
        if (const auto rows = NumberProperty(slide, tileHeight.constData())) {
            alignment_ = std::clamp(static_cast<int>(*rows), 1, kRegionRows);
        }
        background_ = 0xffffff;
        if (const char* colour =
                openslide_get_property_value(slide, "openslide.background-color")) {
            bool ok = false;
            const uint value = QString::fromLatin1(colour).toUInt(&ok, 16);
            if (ok) background_ = value & 0xffffff;
        }
    }

    int width() const override { return width_; }
    int height() const override { return height_; }
    PixelLayout layout() const override { return alpha_ ? PixelLayout::Bgra8 : PixelLayout::Bgr8; }
    int bandAlignment() const override { return alignment_; }
    void decodeInParallel(RunInParallel run) override { run_ = std::move(run); }
    void skipRows(int top, int count) override {
        if (count > 0 && (top < 0 || top > height_ - count)) {
            throw std::out_of_range("rows outside the picture");
        }
    }

    void readRows(int top, int count, unsigned char* dest, std::size_t stride) override {
        const std::pair<int, int> all{0, width_};
        readColumns(top, count, dest, stride, {&all, 1});
    }

    // Only the regions of the columns asked for are read: a band of which only some tiles
    // are cut (tissue) decodes only their part of the slide.
    void readColumns(int top, int count, unsigned char* dest, std::size_t stride,
                     std::span<const std::pair<int, int>> columns) override {
        if (count <= 0) return;
        if (top < 0 || top > height_ - count) throw std::out_of_range("rows outside the picture");
        struct Region {
            int x, y, width, rows;
        };
        std::vector<Region> regions;
        for (int y = top; y < top + count; y += kRegionRows) {
            for (const auto& [first, last] : columns) {
                const int from = std::clamp(first, 0, width_);
                const int to = std::clamp(last, from, width_);
                for (int x = from; x < to; x += kRegionWidth) {
                    regions.push_back({x, y, std::min(kRegionWidth, to - x),
                                       std::min(kRegionRows, top + count - y)});
                }
            }
        }
        const auto read = [&](int k) {
            const Region& r = regions[static_cast<std::size_t>(k)];
            std::vector<std::uint32_t> argb(static_cast<std::size_t>(r.width) *
                                            static_cast<std::size_t>(r.rows));
            openslide_read_region(slide_.get(), argb.data(), LevelZero(r.x, downsample_),
                                  LevelZero(r.y, downsample_), level_, r.width, r.rows);
            if (const char* error = openslide_get_error(slide_.get())) {
                ThrowUnreadable(path_, OneLine(error));
            }
            for (int row = 0; row < r.rows; ++row) {
                unsigned char* out = dest + stride * static_cast<std::size_t>(r.y - top + row) +
                                     static_cast<std::size_t>(r.x) * BytesPerPixel(layout());
                put(argb.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(r.width),
                    r.width, out);
            }
        };
        const int tasks = static_cast<int>(regions.size());
        if (run_ && tasks > 1) {
            run_(tasks, read);
        } else {
            for (int k = 0; k < tasks; ++k) read(k);
        }
    }

private:
    // Premultiplied ARGB to BGR(A) as vips's openslideload gives it: a colour divided by its
    // alpha and truncated, a transparent pixel the slide's background, and every pixel then
    // opaque (vips keeps no alpha below 255).
    void put(const std::uint32_t* argb, int count, unsigned char* out) const {
        const std::size_t step = alpha_ ? 4 : 3;
        for (int x = 0; x < count; ++x, out += step) {
            const std::uint32_t p = argb[x];
            const std::uint32_t a = p >> 24;
            std::uint32_t r = (p >> 16) & 0xff;
            std::uint32_t g = (p >> 8) & 0xff;
            std::uint32_t b = p & 0xff;
            if (a == 0) {
                r = (background_ >> 16) & 0xff;
                g = (background_ >> 8) & 0xff;
                b = background_ & 0xff;
            } else if (a != 255) {
                r = 255 * r / a;
                g = 255 * g / a;
                b = 255 * b / a;
            }
            out[0] = static_cast<unsigned char>(b);
            out[1] = static_cast<unsigned char>(g);
            out[2] = static_cast<unsigned char>(r);
            if (alpha_) out[3] = 255;
        }
    }

    QString path_;
    SlidePtr slide_;
    int level_;
    bool alpha_;
    int width_ = 0;
    int height_ = 0;
    double downsample_ = 1;
    int alignment_ = 1;
    std::uint32_t background_ = 0xffffff;
    RunInParallel run_;
};

}  // namespace

QString SlideVendor(const QString& path) {
    QuietOpenSlide();
    const char* vendor = openslide_detect_vendor(QFile::encodeName(path).constData());
    return vendor ? QString::fromUtf8(vendor) : QString();
}

SlideFacts ReadSlideFacts(const QString& path) {
    const SlidePtr slide = OpenSlide(path);
    openslide_t* s = slide.get();
    SlideFacts facts;
    if (const char* vendor = openslide_get_property_value(s, OPENSLIDE_PROPERTY_NAME_VENDOR)) {
        facts.vendor = QString::fromUtf8(vendor);
    }
    const int32_t count = openslide_get_level_count(s);
    for (int32_t level = 0; level < count; ++level) {
        std::int64_t width = 0;
        std::int64_t height = 0;
        openslide_get_level_dimensions(s, level, &width, &height);
        facts.levels.push_back({static_cast<int>(std::clamp<std::int64_t>(width, 0, INT32_MAX)),
                                static_cast<int>(std::clamp<std::int64_t>(height, 0, INT32_MAX)),
                                openslide_get_level_downsample(s, level)});
    }
    if (facts.levels.empty()) ThrowUnreadable(path, QStringLiteral("the slide has no level"));
    facts.mppX = NumberProperty(s, OPENSLIDE_PROPERTY_NAME_MPP_X);
    facts.mppY = NumberProperty(s, OPENSLIDE_PROPERTY_NAME_MPP_Y);
    facts.objectivePower = NumberProperty(s, OPENSLIDE_PROPERTY_NAME_OBJECTIVE_POWER);
    if (const char* const* names = openslide_get_associated_image_names(s)) {
        for (; *names; ++names) {
            std::int64_t width = 0;
            std::int64_t height = 0;
            openslide_get_associated_image_dimensions(s, *names, &width, &height);
            facts.associated.push_back(
                {QString::fromUtf8(*names), static_cast<int>(width), static_cast<int>(height)});
        }
    }
    if (const char* const* names = openslide_get_property_names(s)) {
        for (; *names; ++names) {
            const char* value = openslide_get_property_value(s, *names);
            facts.properties.emplace_back(QString::fromUtf8(*names),
                                          QString::fromUtf8(value ? value : ""));
        }
    }
    if (const char* error = openslide_get_error(s)) ThrowUnreadable(path, OneLine(error));
    return facts;
}

std::unique_ptr<BandSource> OpenSlideBands(const QString& path, int level, bool alpha) {
    return std::make_unique<SlideBands>(path, level, alpha);
}

}  // namespace parketon::engine

#include "engine/colour/colourtransform.h"

#include "core/errors.h"
#include "core/fileopen.h"

#include <QFile>
#include <QFileInfo>

#include <lcms2.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace parketon::engine {

namespace {

[[noreturn]] void Unusable(const QString& path, const QString& why) {
    throw EInvalidGraphic(QStringLiteral("Cannot read picture \"%1\": %2")
                              .arg(QFileInfo(path).absoluteFilePath(), why));
}

struct ProfileCloser {
    void operator()(void* profile) const {
        if (profile != nullptr) cmsCloseProfile(profile);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

Profile OpenProfile(const QByteArray& bytes) {
    return Profile(
        cmsOpenProfileFromMem(bytes.constData(), static_cast<cmsUInt32Number>(bytes.size())));
}

// A grey of sRGB's tone curve: what a grey sample of an sRGB picture means.
Profile SrgbGrey() {
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    Profile grey(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return grey;
}

cmsUInt32Number RowFormat(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Bgr8:
            return TYPE_BGR_8;
        case PixelLayout::Bgra8:
            return TYPE_BGRA_8;
        case PixelLayout::Rgb16:
            return TYPE_RGB_16;
        case PixelLayout::Rgba16:
            return TYPE_RGBA_16;
        default:
            return 0;
    }
}

// Transforms are kept per profile and use: a batch of pictures from one camera or scanner
// makes one.
std::mutex cacheMutex;
std::map<std::pair<QByteArray, int>, std::shared_ptr<const ColourTransform>> cache;
constexpr std::size_t kMostCached = 16;

}  // namespace

ProfileSpace SpaceOfProfile(const QByteArray& profile) {
    if (profile.isEmpty()) return ProfileSpace::None;
    if (profile.size() < 20) return ProfileSpace::Other;
    const QByteArray space = profile.mid(16, 4);
    if (space == "RGB ") return ProfileSpace::Rgb;
    if (space == "GRAY") return ProfileSpace::Grey;
    if (space == "CMYK") return ProfileSpace::Cmyk;
    return ProfileSpace::Other;
}

QString ProfileDescription(const QByteArray& profile) {
    const Profile opened = OpenProfile(profile);
    if (!opened) return {};
    wchar_t text[256] = {};
    const cmsUInt32Number length =
        cmsGetProfileInfo(opened.get(), cmsInfoDescription, "en", "US", text, sizeof text);
    if (length == 0) return {};
    return QString::fromWCharArray(text).trimmed();
}

QByteArray StandardCmykProfile() {
    QFile file(QString::fromLatin1(kStandardCmykProfile));
    if (!file.open(QIODevice::ReadOnly)) throw FileOpenError(file.fileName(), ENOENT);
    return file.readAll();
}

ColourTransform::~ColourTransform() {
    if (transform_ != nullptr) cmsDeleteTransform(transform_);
}

std::shared_ptr<const ColourTransform> ColourTransform::ToSrgb(const QString& path,
                                                               const QByteArray& profile,
                                                               PixelLayout layout) {
    const std::pair key(profile, static_cast<int>(layout));
    {
        const std::lock_guard lock(cacheMutex);
        if (const auto found = cache.find(key); found != cache.end()) return found->second;
    }
    const Profile source = OpenProfile(profile);
    if (!source) Unusable(path, QStringLiteral("its colour profile is damaged"));
    std::shared_ptr<ColourTransform> made(new ColourTransform);
    made->layout_ = layout;
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    if (space == cmsSigGrayData) {
        // Grey stays grey: a table from the profile's greys to sRGB's, each sample through it.
        const Profile grey = SrgbGrey();
        const bool wide = IsWide(layout);
        cmsHTRANSFORM table =
            cmsCreateTransform(source.get(), wide ? TYPE_GRAY_16 : TYPE_GRAY_8, grey.get(),
                               wide ? TYPE_GRAY_16 : TYPE_GRAY_8, INTENT_RELATIVE_COLORIMETRIC, 0);
        if (table == nullptr) Unusable(path, QStringLiteral("its grey colour profile is unusable"));
        if (wide) {
            std::vector<std::uint16_t> in(65536);
            for (std::size_t k = 0; k < in.size(); ++k) in[k] = static_cast<std::uint16_t>(k);
            made->grey16_.resize(in.size());
            cmsDoTransform(table, in.data(), made->grey16_.data(), 65536);
        } else {
            std::vector<std::uint8_t> in(256);
            for (std::size_t k = 0; k < in.size(); ++k) in[k] = static_cast<std::uint8_t>(k);
            made->grey8_.resize(in.size());
            cmsDoTransform(table, in.data(), made->grey8_.data(), 256);
        }
        cmsDeleteTransform(table);
    } else if (space == cmsSigRgbData) {
        if (IsGrey(layout)) {
            Unusable(path, QStringLiteral("its colour profile is for colour pixels, and the "
                                          "picture is grey"));
        }
        const Profile srgb(cmsCreate_sRGBProfile());
        const cmsUInt32Number format = RowFormat(layout);
        // lcms2 optimises an 8-bit matrix-shaper transform exactly; for 16 bits it resamples
        // the pipeline into a table, off by up to 20 of 255 next to the gamut's edge (Adobe
        // RGB's saturated greens), so 16-bit samples take the pipeline itself.
        cmsUInt32Number flags = cmsFLAGS_NOCACHE | (HasAlpha(layout) ? cmsFLAGS_COPY_ALPHA : 0);
        if (IsWide(layout)) flags |= cmsFLAGS_NOOPTIMIZE;
        made->transform_ = cmsCreateTransform(source.get(), format, srgb.get(), format,
                                              INTENT_RELATIVE_COLORIMETRIC, flags);
        if (made->transform_ == nullptr) {
            Unusable(path, QStringLiteral("its colour profile is unusable"));
        }
    } else {
        Unusable(path, QStringLiteral("its colour profile is for neither RGB nor grey pixels"));
    }
    const std::lock_guard lock(cacheMutex);
    if (cache.size() >= kMostCached) cache.clear();
    cache.emplace(key, made);
    return made;
}

std::shared_ptr<const ColourTransform> ColourTransform::CmykToSrgb(const QString& path,
                                                                   const QByteArray& profile,
                                                                   bool inverted) {
    const QByteArray bytes = profile.isEmpty() ? StandardCmykProfile() : profile;
    const std::pair key(bytes, inverted ? -2 : -1);
    {
        const std::lock_guard lock(cacheMutex);
        if (const auto found = cache.find(key); found != cache.end()) return found->second;
    }
    const Profile source = OpenProfile(bytes);
    if (!source) Unusable(path, QStringLiteral("its CMYK colour profile is damaged"));
    if (cmsGetColorSpace(source.get()) != cmsSigCmykData) {
        Unusable(path, QStringLiteral("its colour profile is not for CMYK pixels"));
    }
    const Profile srgb(cmsCreate_sRGBProfile());
    std::shared_ptr<ColourTransform> made(new ColourTransform);
    made->transform_ =
        cmsCreateTransform(source.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb.get(),
                           TYPE_BGR_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (made->transform_ == nullptr)
        Unusable(path, QStringLiteral("its CMYK colour profile is unusable"));
    const std::lock_guard lock(cacheMutex);
    if (cache.size() >= kMostCached) cache.clear();
    cache.emplace(key, made);
    return made;
}

void ColourTransform::convert(unsigned char* pixels, int count) const {
    if (count <= 0) return;
    if (transform_ != nullptr) {
        cmsDoTransform(transform_, pixels, pixels, static_cast<cmsUInt32Number>(count));
        return;
    }
    // A grey profile: the grey samples (or the three equal colours of a widened grey) through
    // the table, alpha as it is.
    const int colours = IsGrey(layout_) ? 1 : 3;
    const int step = Channels(layout_);
    const auto samples = static_cast<std::size_t>(count) * static_cast<std::size_t>(step);
    if (IsWide(layout_)) {
        auto* wide = reinterpret_cast<std::uint16_t*>(pixels);
        for (std::size_t k = 0; k < samples; k += static_cast<std::size_t>(step)) {
            for (int c = 0; c < colours; ++c) wide[k + c] = grey16_[wide[k + c]];
        }
        return;
    }
    for (std::size_t k = 0; k < samples; k += static_cast<std::size_t>(step)) {
        for (int c = 0; c < colours; ++c) pixels[k + c] = grey8_[pixels[k + c]];
    }
}

void ColourTransform::convertCmyk(const unsigned char* cmyk, int count, unsigned char* bgr) const {
    if (count > 0) cmsDoTransform(transform_, cmyk, bgr, static_cast<cmsUInt32Number>(count));
}

}  // namespace parketon::engine

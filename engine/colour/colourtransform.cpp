#include "engine/colour/colourtransform.h"

#include "core/errors.h"
#include "core/fileopen.h"

#include <QFile>
#include <QFileInfo>

#include <lcms2.h>

#include <emmintrin.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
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

// The steps of linear light the matrix-shaper encodes from: a table that stays in the
// processor's first cache, fine enough that sRGB's steepest slope (12.92, near black) moves
// its 8 bits by a fifth of a step from one to the next.
constexpr int kShaperSteps = 16384;

// The matrix and curves of a matrix-shaper RGB profile, as lcms2 reads them: its colorants
// (adapted to the PCS's D50 already) and its tone curves.
bool ReadShaper(cmsHPROFILE profile, double matrix[3][3], cmsToneCurve* curves[3]) {
    if (!cmsIsMatrixShaper(profile)) return false;
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                          cmsSigBlueColorantTag};
    const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorants[c]));
        curves[c] = static_cast<cmsToneCurve*>(cmsReadTag(profile, trcs[c]));
        if (xyz == nullptr || curves[c] == nullptr) return false;
        matrix[0][c] = xyz->X;
        matrix[1][c] = xyz->Y;
        matrix[2][c] = xyz->Z;
    }
    return true;
}

bool Invert(const double m[3][3], double inverse[3][3]) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::fabs(det) < 1e-12) return false;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The cofactor of (c, r), over the determinant.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inverse[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    }
    return true;
}

// Transforms are kept per profile and use: a batch of pictures from one camera or scanner
// makes one.
std::mutex cacheMutex;
std::map<std::pair<QByteArray, int>, std::shared_ptr<const ColourTransform>> cache;
constexpr std::size_t kMostCached = 16;

}  // namespace

std::unique_ptr<ColourTransform::MatrixShaper> ColourTransform::MakeShaper(void* source,
                                                                           void* srgb) {
    double from[3][3];
    double to[3][3];
    cmsToneCurve* curves[3];
    cmsToneCurve* srgbCurves[3];
    double toInverse[3][3];
    if (!ReadShaper(source, from, curves) || !ReadShaper(srgb, to, srgbCurves) ||
        !Invert(to, toInverse)) {
        return nullptr;
    }
    auto shaper = std::make_unique<MatrixShaper>();
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) {
            shaper->in[c][v] = cmsEvalToneCurveFloat(curves[c], static_cast<float>(v) / 255.0f);
        }
        for (int k = 0; k < 3; ++k) {
            double sum = 0;
            for (int j = 0; j < 3; ++j) sum += toInverse[c][j] * from[j][k];
            shaper->matrix[c][k] = static_cast<float>(sum * (kShaperSteps - 1));
        }
    }
    // sRGB's three curves are one.
    cmsToneCurve* encode = cmsReverseToneCurve(srgbCurves[0]);
    if (encode == nullptr) return nullptr;
    shaper->out.resize(kShaperSteps);
    for (std::size_t k = 0; k < shaper->out.size(); ++k) {
        const float v =
            cmsEvalToneCurveFloat(encode, static_cast<float>(k) / float{kShaperSteps - 1});
        shaper->out[k] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
    }
    cmsFreeToneCurve(encode);
    return shaper;
}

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
    // The space from the header's bytes: lcms2 hands it out as an enumeration, which a
    // damaged profile fills with values it does not name.
    const ProfileSpace space = SpaceOfProfile(profile);
    if (space == ProfileSpace::Grey) {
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
    } else if (space == ProfileSpace::Rgb) {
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
        if (!IsWide(layout)) made->shaper_ = MakeShaper(source.get(), srgb.get());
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
    if (SpaceOfProfile(bytes) != ProfileSpace::Cmyk) {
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
    if (shaper_) {
        const MatrixShaper& m = *shaper_;
        const int step = HasAlpha(layout_) ? 4 : 3;
        // Four pixels at a time: their linear values side by side, the matrix and the clipping
        // on all four at once (SSE2, which every x86-64 processor has).
        const __m128 least = _mm_setzero_ps();
        const __m128 most = _mm_set1_ps(static_cast<float>(kShaperSteps - 1));
        __m128 matrix[3][3];
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) matrix[c][k] = _mm_set1_ps(m.matrix[c][k]);
        }
        int x = 0;
        for (; x + 4 <= count; x += 4, pixels += 4 * step) {
            const unsigned char* p = pixels;
            const __m128 r = _mm_setr_ps(m.in[0][p[2]], m.in[0][p[step + 2]],
                                         m.in[0][p[2 * step + 2]], m.in[0][p[3 * step + 2]]);
            const __m128 g = _mm_setr_ps(m.in[1][p[1]], m.in[1][p[step + 1]],
                                         m.in[1][p[2 * step + 1]], m.in[1][p[3 * step + 1]]);
            const __m128 b = _mm_setr_ps(m.in[2][p[0]], m.in[2][p[step]], m.in[2][p[2 * step]],
                                         m.in[2][p[3 * step]]);
            alignas(16) std::int32_t index[3][4];
            for (int c = 0; c < 3; ++c) {
                const __m128 v =
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(matrix[c][0], r), _mm_mul_ps(matrix[c][1], g)),
                               _mm_mul_ps(matrix[c][2], b));
                const __m128 clipped = _mm_min_ps(_mm_max_ps(v, least), most);
                _mm_store_si128(reinterpret_cast<__m128i*>(index[c]),
                                _mm_cvttps_epi32(_mm_add_ps(clipped, _mm_set1_ps(0.5f))));
            }
            for (int k = 0; k < 4; ++k) {
                unsigned char* pixel = pixels + k * step;
                pixel[0] = m.out[static_cast<std::size_t>(index[2][k])];
                pixel[1] = m.out[static_cast<std::size_t>(index[1][k])];
                pixel[2] = m.out[static_cast<std::size_t>(index[0][k])];
            }
        }
        for (; x < count; ++x, pixels += step) {
            // B, G, R in the row; red first in the matrix.
            const float r = m.in[0][pixels[2]];
            const float g = m.in[1][pixels[1]];
            const float b = m.in[2][pixels[0]];
            // Linear values past 0 or 1 (out of sRGB's gamut) are clipped, as lcms2 clips them.
            constexpr float kMost = kShaperSteps - 1;
            const auto encode = [&](const float* row) {
                const float v = std::clamp(row[0] * r + row[1] * g + row[2] * b, 0.0f, kMost);
                return m.out[static_cast<std::size_t>(v + 0.5f)];
            };
            const std::uint8_t red = encode(m.matrix[0]);
            const std::uint8_t green = encode(m.matrix[1]);
            const std::uint8_t blue = encode(m.matrix[2]);
            pixels[0] = blue;
            pixels[1] = green;
            pixels[2] = red;
        }
        return;
    }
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

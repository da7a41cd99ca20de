#pragma once

#include "core/nametable.h"
#include "engine/pixels/pixellayout.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace parketon::engine {

/**
 * What a cut does with a picture that carries a colour profile: Srgb converts its pixels to
 * sRGB as they are read (the tiles carry no profile), Embed keeps the pixels and puts the
 * profile in every tile, Keep keeps the pixels and leaves the profile once beside the tiles
 * (profile.icc) and in the manifest. A picture without a profile is sRGB and left alone.
 */
enum class ColourChoice { Srgb, Embed, Keep };

inline constexpr NameTable<ColourChoice, 3> kColourChoiceNames{{{ColourChoice::Srgb, u"srgb"},
                                                                {ColourChoice::Embed, u"embed"},
                                                                {ColourChoice::Keep, u"keep"}}};

/** The colours a profile describes, from the colour space its header names. */
enum class ProfileSpace { None, Rgb, Grey, Cmyk, Other };

/** The space `profile` names in its header (bytes 16 to 19); None when it is empty. */
ProfileSpace SpaceOfProfile(const QByteArray& profile);

/** The profile's own description (its 'desc' tag), empty when it has none readable. */
QString ProfileDescription(const QByteArray& profile);

/**
 * Where the profile for CMYK pictures that carry none is read from: Artifex's SWOP profile
 * (US web coated, the press standard Adobe's applications assume for untagged CMYK), shipped
 * by Debian's libgs-common.
 */
inline constexpr char kStandardCmykProfile[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

/** The bytes of the standard CMYK profile; throws "Cannot open file ..." when it is missing. */
QByteArray StandardCmykProfile();

/**
 * One lcms2 transform from a picture's profile to sRGB (relative colorimetric intent, as
 * vips's icc_transform and Pillow's ImageCms use by default), for pixels of one layout.
 * Colour layouts go through lcms2 with alpha copied; grey profiles map each sample through
 * a table made once by lcms2 from the profile to a grey of sRGB's tone curve, so that a
 * grey picture stays grey (and a grey picture widened to colour gets the same values in
 * its three channels). Transforms are made once per profile and layout and shared: the
 * conversion is safe from several threads at once.
 */
class ColourTransform {
public:
    ~ColourTransform();
    ColourTransform(const ColourTransform&) = delete;
    ColourTransform& operator=(const ColourTransform&) = delete;

    /**
     * The transform of `profile` (RGB or grey) for rows of `layout`. Throws EInvalidGraphic
     * "Cannot read picture "<path>": <why>" for a profile lcms2 cannot use, or one whose
     * colours do not fit the rows (an RGB profile for grey rows).
     */
    static std::shared_ptr<const ColourTransform> ToSrgb(const QString& path,
                                                         const QByteArray& profile,
                                                         PixelLayout layout);

    /**
     * The transform of CMYK pixels of 8-bit samples (`inverted`: stored as 255 - ink, as in
     * Adobe's JPEG files) through `profile`, or the standard CMYK profile when it is empty, to
     * 8-bit sRGB in BGR order. Throws as ToSrgb.
     */
    static std::shared_ptr<const ColourTransform> CmykToSrgb(const QString& path,
                                                             const QByteArray& profile,
                                                             bool inverted);

    /** Converts `count` pixels in place (ToSrgb's layout). */
    void convert(unsigned char* pixels, int count) const;

    /** Converts `count` CMYK pixels into `bgr` (CmykToSrgb's transform). */
    void convertCmyk(const unsigned char* cmyk, int count, unsigned char* bgr) const;

private:
    struct MatrixShaper;
    static std::unique_ptr<MatrixShaper> MakeShaper(void* source, void* srgb);
    ColourTransform() = default;
    // 8-bit rows of a matrix-shaper profile (Adobe RGB, ProPhoto, most camera and scanner
    // profiles): the same curves, matrix and clipping lcms2 joins for them, taken from lcms2
    // and applied here four pixels at a time, four times as fast as lcms2's own formatters.
    struct MatrixShaper {
        float in[3][256];               // the profile's tone curves: each sample made linear
        float matrix[3][3];             // linear RGB to linear sRGB, through the PCS
        std::vector<std::uint8_t> out;  // linear sRGB in kShaperSteps to sRGB's 8 bits
    };
    std::unique_ptr<MatrixShaper> shaper_;
    void* transform_ = nullptr;  // cmsHTRANSFORM of colour rows
    PixelLayout layout_ = PixelLayout::Bgr8;
    std::vector<std::uint8_t> grey8_;    // grey profiles: 8-bit samples
    std::vector<std::uint16_t> grey16_;  // and 16-bit ones
};

}  // namespace parketon::engine

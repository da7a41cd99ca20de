#pragma once

#include "engine/colour/colourtransform.h"
#include "engine/job/cutrequest.h"
#include "engine/manifest/manifest.h"
#include "engine/sources/pictureheader.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace parketon::engine {

struct BatchPicture;

/** The name of the profile a Keep cut leaves beside its tiles. */
inline constexpr char kProfileFileName[] = "profile.icc";

/**
 * The colour choice of a request: as asked, otherwise Srgb for a pyramid (what a viewer
 * shows) and Keep for a flat cut (a flat cut or a data set must not change pixel values).
 * Throws UsageError for Embed with BMP tiles, which hold no profile.
 */
ColourChoice ColourOf(const CutRequest& request);

/** What a cut does with one picture's colours. */
struct PictureColour {
    ColourChoice choice = ColourChoice::Keep;
    QByteArray embed;  // the profile every tile carries (Embed, a profile for RGB or grey)
    QByteArray keep;   // the profile to write beside the tiles as kProfileFileName (Keep)
    QString said;      // for the manifest: "srgb", "embed" or "keep"; empty: an sRGB picture
    QString space;     // "rgb", "grey" or "cmyk"
    QString profile;   // the description of the profile the colours are read through
};

/**
 * What `choice` does with the picture of `header`: nothing for a picture without a profile
 * (sRGB); a CMYK picture is made sRGB whatever the choice (tiles hold no CMYK), through its
 * profile or the standard CMYK profile.
 */
PictureColour ColourForPicture(ColourChoice choice, const PictureHeader& header);

/**
 * "--colour keep: ..." when two pictures of a batch whose tiles go to one folder carry
 * different profiles: one profile.icc would be wrong for the other's tiles.
 */
std::optional<QString> ProfileCollision(const std::vector<BatchPicture>& items);

/** Puts what `colour` says into the manifest's colour fields (none for an sRGB picture). */
void SetManifestColour(Manifest& manifest, const PictureColour& colour,
                       const QString& profileFile = QString::fromLatin1(kProfileFileName));

}  // namespace parketon::engine

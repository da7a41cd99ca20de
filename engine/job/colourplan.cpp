#include "engine/job/colourplan.h"

#include "core/errors.h"

namespace parketon::engine {

ColourChoice ColourOf(const CutRequest& request) {
    if (request.colour == ColourChoice::Embed && request.format == TileFormat::Bmp) {
        throw UsageError(
            QStringLiteral("--colour embed: BMP tiles cannot hold a colour profile "
                           "(--colour srgb converts the pixels, keep leaves the "
                           "profile beside the tiles)"));
    }
    if (request.colour) return *request.colour;
    return request.pyramid ? ColourChoice::Srgb : ColourChoice::Keep;
}

PictureColour ColourForPicture(ColourChoice choice, const PictureHeader& header) {
    PictureColour colour;
    colour.choice = choice;
    if (header.cmyk) {
        // The sources give sRGB: the tiles can hold no CMYK.
        const bool own = SpaceOfProfile(header.profile) == ProfileSpace::Cmyk;
        colour.said = QStringLiteral("srgb");
        colour.space = QStringLiteral("cmyk");
        colour.profile =
            own ? ProfileDescription(header.profile)
                : QStringLiteral("standard: ") + ProfileDescription(StandardCmykProfile());
        return colour;
    }
    if (header.profile.isEmpty()) return colour;
    const ProfileSpace space = SpaceOfProfile(header.profile);
    colour.space = space == ProfileSpace::Grey  ? QStringLiteral("grey")
                   : space == ProfileSpace::Rgb ? QStringLiteral("rgb")
                                                : QStringLiteral("other");
    colour.profile = ProfileDescription(header.profile);
    colour.said = NameFor(kColourChoiceNames, choice);
    if (choice == ColourChoice::Embed) colour.embed = header.profile;
    if (choice == ColourChoice::Keep) colour.keep = header.profile;
    return colour;
}

void SetManifestColour(Manifest& manifest, const PictureColour& colour,
                       const QString& profileFile) {
    if (colour.said.isEmpty()) return;
    manifest.colour = colour.said;
    manifest.colourSpace = colour.space;
    manifest.colourProfile = colour.profile;
    if (!colour.keep.isEmpty()) manifest.profileFile = profileFile;
}

}  // namespace parketon::engine

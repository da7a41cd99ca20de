#include "engine/job/colourplan.h"

#include "core/errors.h"
#include "engine/job/batch.h"

#include <QFileInfo>
#include <QHash>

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

std::optional<QString> ProfileCollision(const std::vector<BatchPicture>& items) {
    QHash<QString, const BatchPicture*> kept;  // by the tiles' folder
    for (const BatchPicture& item : items) {
        if (item.colour.keep.isEmpty()) continue;
        const QString folder = QFileInfo(item.settings.outDir).absoluteFilePath();
        const BatchPicture*& first = kept[folder];
        if (first == nullptr) {
            first = &item;
        } else if (first->colour.keep != item.colour.keep) {
            return QStringLiteral(
                       "--colour keep: \"%1\" and \"%2\" carry different colour "
                       "profiles and their tiles go to one folder, \"%3\", with "
                       "room for one %4; give each its own --out (with {stem}), "
                       "or --colour srgb or embed")
                .arg(first->picture, item.picture, folder, QLatin1String(kProfileFileName));
        }
    }
    return std::nullopt;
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

#include "cut/maskoptions.h"

#include "cut/cutoptions.h"
#include "cut/pyramidoptions.h"

#include <algorithm>

namespace parketon::cut {

namespace {

// A whole number from 0 to 65535, the widest mask value.
std::uint32_t MaskValue(const QString& option, const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok);
    const bool digits = !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    if (!ok || !digits || value > 65535) {
        throw UsageError(
            QStringLiteral("--%1 wants mask values from 0 to 65535, not \"%2\"").arg(option, text));
    }
    return value;
}

}  // namespace

void DeclareMaskOptions(CutOptions& o, int section) {
    cli::CommandLine& line = o.line;
    o.mask = line.addRepeatedValue(
        section, QStringLiteral("mask"), QStringLiteral("NAME=PATH"),
        QStringLiteral("A mask beside the picture, cut with exactly its tiles (repeat for more): "
                       "PATH (with {stem} and {dir} for a batch) is a PNG of grey or palette "
                       "values (1 to 16 bits), a BMP of palette indices or a TIFF of one value a "
                       "pixel, of the picture's size "
                       "or a whole fraction of it (its pixels then repeated, never smoothed). "
                       "Its tiles are PNG in the mask's own form, named as the picture's with "
                       ".NAME.png for the extension. NAME: letters, digits, _ and -."));
    o.maskPadding = line.addValue(section, QStringLiteral("mask-padding"), QStringLiteral("VALUE"),
                                  QStringLiteral("The mask value of tile pixels past the picture "
                                                 "(default 0)."));
    o.foreground = line.addValue(
        section, QStringLiteral("foreground"), QStringLiteral("NAME=V1,V2,..."),
        QStringLiteral("Record each tile's foreground share: the share of its mask NAME pixels "
                       "inside the picture whose value is one of V1, V2, ... (in the JSON "
                       "manifest as \"foreground\")."));
    o.minForeground = line.addValue(
        section, QStringLiteral("min-foreground"), QStringLiteral("F"),
        QStringLiteral("With --foreground, write only the tiles whose foreground share is at "
                       "least F (0 to 1; default 0, every tile); the manifest lists the others "
                       "as \"sparse\"."));
}

void ParseMaskOptions(const CutOptions& o, engine::CutRequest& request) {
    const cli::CommandLine& line = o.line;
    for (const QString& text : line.values(o.mask)) {
        const qsizetype equals = text.indexOf(u'=');
        const QString name = equals < 0 ? QString() : text.left(equals);
        const QString path = equals < 0 ? QString() : text.mid(equals + 1);
        if (!engine::IsMaskName(name) || path.isEmpty()) {
            throw UsageError(QStringLiteral("--mask wants NAME=PATH, NAME 1 to 32 of letters, "
                                            "digits, _ and -, not \"%1\"")
                                 .arg(text));
        }
        if (std::any_of(request.masks.begin(), request.masks.end(),
                        [&](const engine::MaskRequest& mask) { return mask.name == name; })) {
            throw UsageError(QStringLiteral("--mask: two masks are named \"%1\"").arg(name));
        }
        request.masks.push_back({name, path});
    }
    const bool masks = !request.masks.empty();
    for (const cli::Option* option : {&o.maskPadding, &o.foreground}) {
        if (line.isSet(*option) && !masks) {
            throw UsageError(QStringLiteral("--%1 is for a cut with --mask").arg(option->name));
        }
    }
    if (line.isSet(o.minForeground) && !line.isSet(o.foreground)) {
        throw UsageError(QStringLiteral("--min-foreground is for a cut with --foreground"));
    }
    if (!masks) return;
    if (WantsPyramid(o)) {
        throw UsageError(QStringLiteral("--mask is for a flat cut, not a pyramid"));
    }
    if (request.resume) {
        throw UsageError(QStringLiteral("--resume cannot be used with --mask: cut again"));
    }
    if (line.isSet(o.maskPadding))
        request.maskPadding = MaskValue(o.maskPadding.name, line.value(o.maskPadding));
    if (!line.isSet(o.foreground)) return;
    const QString text = line.value(o.foreground);
    const qsizetype equals = text.indexOf(u'=');
    engine::ForegroundRequest foreground;
    foreground.mask = equals < 0 ? QString() : text.left(equals);
    if (equals < 0 || std::none_of(request.masks.begin(), request.masks.end(),
                                   [&](const engine::MaskRequest& mask) {
                                       return mask.name == foreground.mask;
                                   })) {
        throw UsageError(QStringLiteral("--foreground wants NAME=V1,V2,... with NAME a --mask, "
                                        "not \"%1\"")
                             .arg(text));
    }
    for (const QString& value : text.mid(equals + 1).split(u','))
        foreground.values.push_back(MaskValue(o.foreground.name, value));
    if (line.isSet(o.minForeground)) {
        bool ok = false;
        const QString share = line.value(o.minForeground);
        foreground.least = share.toDouble(&ok);
        if (!ok || !(foreground.least >= 0 && foreground.least <= 1)) {
            throw UsageError(
                QStringLiteral("--min-foreground wants a share from 0 to 1, not \"%1\"")
                    .arg(share));
        }
    }
    request.foreground = std::move(foreground);
}

}  // namespace parketon::cut

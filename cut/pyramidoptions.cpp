#include "cut/pyramidoptions.h"

#include "cut/cutoptions.h"

namespace parketon::cut {

namespace {

using engine::PyramidDepth;
using engine::PyramidLayout;
using engine::TileFormat;

// --layout's one value that is no pyramid.
constexpr QStringView kFlat = u"flat";

QString Layout(PyramidLayout layout) {
    return NameFor(engine::kPyramidLayoutNames, layout);
}

QString Depth(PyramidDepth depth) {
    return NameFor(engine::kPyramidDepthNames, depth);
}

// "dz, google, zoomify, iiif or iiif3".
QString PyramidLayouts() {
    return SpokenList(NamesIn(engine::kPyramidLayoutNames));
}

QString IiifLayouts() {
    return SpokenList({Layout(PyramidLayout::Iiif), Layout(PyramidLayout::Iiif3)});
}

// What --suffix takes: each format's extensions, JPEG first as the pyramids' default.
QStringList SuffixChoices() {
    QStringList choices;
    for (const TileFormat format :
         {TileFormat::Jpg, TileFormat::Png, TileFormat::Webp, TileFormat::Bmp}) {
        for (const NameOf<TileFormat>& entry : engine::kTileFormatNames) {
            if (entry.value != format) continue;
            choices << u'.' + entry.name.toString();
            if (!entry.alias.isEmpty()) choices << u'.' + entry.alias.toString();
        }
    }
    return choices;
}

[[noreturn]] void BadSuffix(const QString& text) {
    throw UsageError(QStringLiteral("--suffix is %1, with vips's [Q=N,subsample-mode=M] after it "
                                    "if wished, not \"%2\"")
                         .arg(SpokenList(SuffixChoices()), text));
}

}  // namespace

void DeclarePyramidOptions(CutOptions& o, int section) {
    cli::CommandLine& line = o.line;
    o.layout = line.addValue(
        section, QStringLiteral("layout"),
        (QStringList{kFlat.toString()} + NamesIn(engine::kPyramidLayoutNames)).join(u'|'),
        QStringLiteral("%1 (default): one grid of tiles; %2: a zoomable pyramid, named as vips "
                       "dzsave names it, --out naming its base.")
            .arg(kFlat, PyramidLayouts()));
    o.depth = line.addValue(section, QStringLiteral("depth"),
                            NamesIn(engine::kPyramidDepthNames).join(u'|'),
                            QStringLiteral("Pyramid levels down to one pixel, to one tile, or the "
                                           "full size only (default: the layout's, as vips "
                                           "dzsave)."));
    o.centre = line.addSwitch(
        section, {QStringLiteral("centre")},
        QStringLiteral("Only with --layout %1: the picture in the middle of the square of tiles, "
                       "the background around it, as vips dzsave --centre (--depth %2 only).")
            .arg(Layout(PyramidLayout::Google), Depth(PyramidDepth::OneTile)));
    o.id = line.addValue(section, QStringLiteral("id"), QStringLiteral("URL"),
                         QStringLiteral("Only with --layout %1: the address of the image "
                                        "service, which info.json names the pyramid under as "
                                        "URL/BASE (default %2).")
                             .arg(IiifLayouts(), engine::PyramidOptions{}.iiifId));
    o.fullMax = line.addValue(
        section, QStringLiteral("full-max"), QStringLiteral("N"),
        QStringLiteral("Only with --layout %1: the longest side of the full/max image and of the "
                       "largest size in info.json, at least the tile size (default %2, or the "
                       "tile size when larger).")
            .arg(IiifLayouts())
            .arg(engine::kIiifFullMax));
    o.suffix = line.addValue(
        section, QStringLiteral("suffix"), SuffixChoices().join(u'|'),
        QStringLiteral("A pyramid's tile extension, as vips dzsave --suffix: %1 (its case kept in "
                       "the names and the .dzi), the format following it; "
                       "[Q=N,subsample-mode=M] after it as --quality and --subsample. Default "
                       ".%2 for %3, else the format's.")
            .arg(SpokenList(SuffixChoices()),
                 engine::PyramidDefaultsFor(PyramidLayout::Dz).extension,
                 Layout(PyramidLayout::Dz)));
}

PyramidSuffix ParseSuffix(const QString& text) {
    // vips appends the suffix to the tile names as it is: without its dot, names and Format
    // come out mangled, so the dot is required rather than added.
    const qsizetype bracket = text.indexOf(u'[');
    const QString dotted = bracket < 0 ? text : text.left(bracket);
    if (!dotted.startsWith(u'.') || (bracket >= 0 && !text.endsWith(u']'))) BadSuffix(text);
    PyramidSuffix suffix;
    suffix.extension = dotted.mid(1);
    const std::optional<engine::TileFormat> format = engine::TileFormatNamed(suffix.extension);
    if (!format) BadSuffix(text);
    suffix.format = *format;
    if (bracket < 0) return suffix;
    const bool jpeg = suffix.format == engine::TileFormat::Jpg;
    const QString settings = text.mid(bracket + 1, text.size() - bracket - 2);
    for (const QString& setting : settings.split(u',')) {
        const QString name = setting.section(u'=', 0, 0).trimmed();
        const QString value = setting.section(u'=', 1).trimmed();
        if (name == u"Q" && (jpeg || suffix.format == engine::TileFormat::Webp)) {
            if (suffix.quality) BadSuffix(text);
            bool ok = false;
            suffix.quality = value.toInt(&ok);
            if (!ok || *suffix.quality < 1 || *suffix.quality > 100) {
                throw UsageError(
                    QStringLiteral("--suffix: Q is from 1 to 100, not \"%1\"").arg(value));
            }
        } else if ((name == u"subsample-mode" || name == u"subsample_mode") && jpeg) {
            if (suffix.subsample) BadSuffix(text);
            suffix.subsample = ValueNamed(engine::kJpegSubsampleNames, value);
            if (!suffix.subsample) {
                throw UsageError(QStringLiteral("--suffix: subsample-mode is %1, not \"%2\"")
                                     .arg(SpokenList(NamesIn(engine::kJpegSubsampleNames)), value));
            }
        } else {
            throw UsageError(QStringLiteral("--suffix: \"%1\" is not a setting of .%2 tiles "
                                            "here: Q (JPEG, WebP) and subsample-mode (JPEG) are")
                                 .arg(setting, suffix.extension));
        }
    }
    return suffix;
}

void ApplySuffixSettings(const PyramidSuffix& suffix, const CutOptions& o,
                         engine::EncoderSettings& encoder) {
    if (suffix.quality) {
        if (o.line.isSet(o.common.quality)) {
            throw UsageError(QStringLiteral("--quality and --suffix's Q both set the quality"));
        }
        if (encoder.lossless) {
            throw UsageError(QStringLiteral("--suffix's Q is for lossy WebP, not with --lossless"));
        }
        encoder.quality = *suffix.quality;
    }
    if (suffix.subsample) {
        if (o.line.isSet(o.subsample)) {
            throw UsageError(
                QStringLiteral("--subsample and --suffix's subsample-mode both set the "
                               "subsampling"));
        }
        encoder.subsample = *suffix.subsample;
    }
}

bool WantsPyramid(const CutOptions& o) {
    if (!o.line.isSet(o.layout)) return false;
    const QString name = o.line.value(o.layout);
    if (name == kFlat) return false;
    if (!ValueNamed(engine::kPyramidLayoutNames, name)) {
        throw UsageError(QStringLiteral("--layout is %1, not \"%2\"")
                             .arg(SpokenList(QStringList{kFlat.toString()} +
                                             NamesIn(engine::kPyramidLayoutNames)),
                                  name));
    }
    return true;
}

void ParsePyramidOptions(const CutOptions& o, CutRequest& request) {
    const cli::CommandLine& line = o.line;
    const bool centre = line.isSet(o.centre);
    const bool id = line.isSet(o.id);
    const bool suffix = line.isSet(o.suffix);
    const QString google = Layout(PyramidLayout::Google);
    if (!WantsPyramid(o)) {
        if (line.isSet(o.depth)) {
            throw UsageError(
                QStringLiteral("--depth is for a pyramid (--layout %1)").arg(PyramidLayouts()));
        }
        if (centre) throw UsageError(QStringLiteral("--centre is for --layout %1").arg(google));
        if (id) throw UsageError(QStringLiteral("--id is for --layout %1").arg(IiifLayouts()));
        if (line.isSet(o.fullMax)) {
            throw UsageError(QStringLiteral("--full-max is for --layout %1").arg(IiifLayouts()));
        }
        if (suffix) {
            throw UsageError(QStringLiteral("--suffix is for a pyramid (--layout %1); --name "
                                            "names flat tiles")
                                 .arg(PyramidLayouts()));
        }
        return;
    }
    const QString layoutName = line.value(o.layout);
    PyramidRequest pyramid;
    pyramid.layout = *ValueNamed(engine::kPyramidLayoutNames, layoutName);
    const bool isGoogle = pyramid.layout == PyramidLayout::Google;
    // A pyramid's tiles are square, named by their level and place, never padded but by
    // google's own rule, and one pyramid is one picture.
    for (const cli::Option* option :
         {&o.grid, &o.split, &o.edge, &o.name, &o.manifest, &o.from, &o.keepGoing}) {
        if (line.isSet(*option)) {
            throw UsageError(QStringLiteral("--%1 cannot be used with --layout %2")
                                 .arg(option->name, layoutName));
        }
    }
    if (centre && !isGoogle)
        throw UsageError(QStringLiteral("--centre is for --layout %1").arg(google));
    if (id && pyramid.layout != PyramidLayout::Iiif && pyramid.layout != PyramidLayout::Iiif3) {
        throw UsageError(QStringLiteral("--id is for --layout %1").arg(IiifLayouts()));
    }
    if (line.isSet(o.fullMax)) {
        if (pyramid.layout != PyramidLayout::Iiif && pyramid.layout != PyramidLayout::Iiif3) {
            throw UsageError(QStringLiteral("--full-max is for --layout %1").arg(IiifLayouts()));
        }
        bool ok = false;
        const int side = line.value(o.fullMax).toInt(&ok);
        if (!ok || side < 1) {
            throw UsageError(QStringLiteral("--full-max wants a positive number of pixels, not "
                                            "\"%1\"")
                                 .arg(line.value(o.fullMax)));
        }
        pyramid.iiifFullMax = side;
    }
    if (request.pictures.size() != 1) {
        throw UsageError(
            QStringLiteral("--layout %1 makes one pyramid of one picture").arg(layoutName));
    }
    if (line.isSet(o.depth)) {
        pyramid.depth = ValueNamed(engine::kPyramidDepthNames, line.value(o.depth));
        if (!pyramid.depth) {
            throw UsageError(
                QStringLiteral("--depth is %1, not \"%2\"")
                    .arg(SpokenList(NamesIn(engine::kPyramidDepthNames)), line.value(o.depth)));
        }
    }
    if (request.tile) {
        if (request.tile->width != request.tile->height) {
            throw UsageError(QStringLiteral("a pyramid's tiles are square: --tile N, not %1x%2")
                                 .arg(request.tile->width)
                                 .arg(request.tile->height));
        }
        pyramid.tileSize = request.tile->width;
    }
    if (line.isSet(o.overlap)) {
        if (request.overlapRatio) {
            throw UsageError(QStringLiteral("a pyramid's overlap is in pixels: --overlap N, "
                                            "not %1")
                                 .arg(line.value(o.overlap)));
        }
        if (request.overlap.x != request.overlap.y) {
            throw UsageError(QStringLiteral("a pyramid's overlap is the same both ways: "
                                            "--overlap N, not %1x%2")
                                 .arg(request.overlap.x)
                                 .arg(request.overlap.y));
        }
        pyramid.overlap = request.overlap.x;
    }
    if (centre) {
        if (pyramid.depth && *pyramid.depth != PyramidDepth::OneTile) {
            throw UsageError(QStringLiteral("--centre is for a pyramid down to one tile "
                                            "(--depth %1, %2's default)")
                                 .arg(Depth(PyramidDepth::OneTile), google));
        }
        pyramid.centre = true;
    }
    if (isGoogle && line.isSet(o.common.background)) pyramid.background = request.background;
    if (id) {
        pyramid.iiifId = line.value(o.id);
        if (pyramid.iiifId->isEmpty()) throw UsageError(QStringLiteral("--id wants a URL"));
    }
    if (suffix) pyramid.extension = ParseSuffix(line.value(o.suffix)).extension;
    if (request.skipBlank) {
        // A share cannot know which of the other shares' tiles are blank, and tiles.json lists
        // them all.
        if (request.shardCount > 1) {
            throw UsageError(
                QStringLiteral("--skip-blank cannot be used with --shard and --layout %1: "
                               "tiles.json lists the tiles of the whole pyramid")
                    .arg(layoutName));
        }
        // Blank is near the background, white unless --background says otherwise (as vips
        // dzsave --skip-blanks).
        pyramid.blankBackground =
            line.isSet(o.common.background) ? request.background : qRgba(255, 255, 255, 255);
    }
    request.pyramid = pyramid;
}

}  // namespace parketon::cut

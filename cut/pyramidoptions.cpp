#include "cut/pyramidoptions.h"

#include "cut/cutoptions.h"

namespace parketon::cut {

QCommandLineOption LayoutOption() {
    return QCommandLineOption(
        QStringLiteral("layout"),
        QStringLiteral("flat (default): one grid of tiles; dz, google, zoomify, iiif or iiif3: a "
                       "zoomable pyramid, named as vips dzsave names it, --out naming its base."),
        QStringLiteral("flat|dz|google|zoomify|iiif|iiif3"));
}

QCommandLineOption DepthOption() {
    return QCommandLineOption(
        QStringLiteral("depth"),
        QStringLiteral("Pyramid levels down to one pixel, to one tile, or the full size only "
                       "(default: the layout's, as vips dzsave)."),
        QStringLiteral("onepixel|onetile|one"));
}

QCommandLineOption CentreOption() {
    return QCommandLineOption(
        QStringLiteral("centre"),
        QStringLiteral("Only with --layout google: the picture in the middle of the square of "
                       "tiles, the background around it, as vips dzsave --centre (--depth "
                       "onetile only)."));
}

QCommandLineOption IdOption() {
    return QCommandLineOption(
        QStringLiteral("id"),
        QStringLiteral("Only with --layout iiif or iiif3: the address of the image service, "
                       "which info.json names the pyramid under as URL/BASE (default "
                       "https://example.com/iiif)."),
        QStringLiteral("URL"));
}

QCommandLineOption SuffixOption() {
    return QCommandLineOption(
        QStringLiteral("suffix"),
        QStringLiteral("A pyramid's tile extension, as vips dzsave --suffix: .jpg, .jpeg, .png, "
                       ".webp or .bmp (its case kept in the names and the .dzi), the format "
                       "following it; [Q=N,subsample-mode=M] after it as --quality and "
                       "--subsample. Default .jpeg for dz, else the format's."),
        QStringLiteral(".jpg|.jpeg|.png|.webp|.bmp"));
}

namespace {

[[noreturn]] void BadSuffix(const QString& text) {
    throw UsageError(QStringLiteral("--suffix is .jpg, .jpeg, .png, .webp or .bmp, with vips's "
                                    "[Q=N,subsample-mode=M] after it if wished, not \"%1\"")
                         .arg(text));
}

}  // namespace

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
            suffix.subsample = engine::JpegSubsampleNamed(value);
            if (!suffix.subsample) {
                throw UsageError(
                    QStringLiteral("--suffix: subsample-mode is auto, on or off, not \"%1\"")
                        .arg(value));
            }
        } else {
            throw UsageError(QStringLiteral("--suffix: \"%1\" is not a setting of .%2 tiles "
                                            "here: Q (JPEG, WebP) and subsample-mode (JPEG) are")
                                 .arg(setting, suffix.extension));
        }
    }
    return suffix;
}

void ApplySuffixSettings(const PyramidSuffix& suffix, const QCommandLineParser& parser,
                         engine::EncoderSettings& encoder) {
    if (suffix.quality) {
        if (parser.isSet(QStringLiteral("quality"))) {
            throw UsageError(QStringLiteral("--quality and --suffix's Q both set the quality"));
        }
        if (encoder.lossless) {
            throw UsageError(QStringLiteral("--suffix's Q is for lossy WebP, not with --lossless"));
        }
        encoder.quality = *suffix.quality;
    }
    if (suffix.subsample) {
        if (parser.isSet(QStringLiteral("subsample"))) {
            throw UsageError(
                QStringLiteral("--subsample and --suffix's subsample-mode both set the "
                               "subsampling"));
        }
        encoder.subsample = *suffix.subsample;
    }
}

bool WantsPyramid(const QCommandLineParser& parser, const QCommandLineOption& layout) {
    if (!parser.isSet(layout)) return false;
    const QString name = parser.value(layout);
    if (name == u"flat") return false;
    if (!engine::PyramidLayoutNamed(name)) {
        throw UsageError(
            QStringLiteral("--layout is flat, dz, google, zoomify, iiif or iiif3, not \"%1\"")
                .arg(name));
    }
    return true;
}

void ParsePyramidOptions(const QCommandLineParser& parser, const QCommandLineOption& layout,
                         const QCommandLineOption& depth, CutRequest& request) {
    const bool centre = parser.isSet(QStringLiteral("centre"));
    const bool id = parser.isSet(QStringLiteral("id"));
    const bool suffix = parser.isSet(QStringLiteral("suffix"));
    if (!WantsPyramid(parser, layout)) {
        if (parser.isSet(depth)) {
            throw UsageError(
                QStringLiteral("--depth is for a pyramid (--layout dz, google, "
                               "zoomify, iiif or iiif3)"));
        }
        if (centre) throw UsageError(QStringLiteral("--centre is for --layout google"));
        if (id) throw UsageError(QStringLiteral("--id is for --layout iiif or iiif3"));
        if (suffix) {
            throw UsageError(
                QStringLiteral("--suffix is for a pyramid (--layout dz, google, "
                               "zoomify, iiif or iiif3); --name names flat tiles"));
        }
        return;
    }
    PyramidRequest pyramid;
    pyramid.layout = *engine::PyramidLayoutNamed(parser.value(layout));
    const bool google = pyramid.layout == engine::PyramidLayout::Google;
    // A pyramid's tiles are square, named by their level and place, never padded but by
    // google's own rule, and one pyramid is one picture.
    for (const char* option :
         {"grid", "split", "edge", "name", "skip-blank", "manifest", "from", "keep-going"}) {
        if (parser.isSet(QLatin1String(option))) {
            throw UsageError(QStringLiteral("--%1 cannot be used with --layout %2")
                                 .arg(QLatin1String(option), parser.value(layout)));
        }
    }
    if (centre && !google) throw UsageError(QStringLiteral("--centre is for --layout google"));
    if (id && pyramid.layout != engine::PyramidLayout::Iiif &&
        pyramid.layout != engine::PyramidLayout::Iiif3) {
        throw UsageError(QStringLiteral("--id is for --layout iiif or iiif3"));
    }
    if (request.pictures.size() != 1) {
        throw UsageError(QStringLiteral("--layout %1 makes one pyramid of one picture")
                             .arg(parser.value(layout)));
    }
    if (parser.isSet(depth)) {
        pyramid.depth = engine::PyramidDepthNamed(parser.value(depth));
        if (!pyramid.depth) {
            throw UsageError(QStringLiteral("--depth is onepixel, onetile or one, not \"%1\"")
                                 .arg(parser.value(depth)));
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
    if (parser.isSet(QStringLiteral("overlap"))) {
        if (request.overlap.x != request.overlap.y) {
            throw UsageError(QStringLiteral("a pyramid's overlap is the same both ways: "
                                            "--overlap N, not %1x%2")
                                 .arg(request.overlap.x)
                                 .arg(request.overlap.y));
        }
        pyramid.overlap = request.overlap.x;
    }
    if (centre) {
        if (pyramid.depth && *pyramid.depth != engine::PyramidDepth::OneTile) {
            throw UsageError(
                QStringLiteral("--centre is for a pyramid down to one tile "
                               "(--depth onetile, google's default)"));
        }
        pyramid.centre = true;
    }
    if (google && parser.isSet(QStringLiteral("background"))) {
        pyramid.background = request.background;
    }
    if (id) {
        pyramid.iiifId = parser.value(QStringLiteral("id"));
        if (pyramid.iiifId->isEmpty()) throw UsageError(QStringLiteral("--id wants a URL"));
    }
    if (suffix) pyramid.extension = ParseSuffix(parser.value(QStringLiteral("suffix"))).extension;
    request.pyramid = pyramid;
}

}  // namespace parketon::cut

#include "cli/commonoptions.h"

#include "cli/command.h"
#include "engine/plan/pyramidplan.h"
#include "engine/sources/memorybudget.h"

#include <QColor>
#include <QRegularExpression>

#include <algorithm>
#include <initializer_list>

namespace parketon::cli {

namespace {

using engine::EncoderSettings;
using engine::TileFormat;

// How messages name the formats a setting is for.
constexpr NameTable<TileFormat, 4> kFormatTitles{{{TileFormat::Bmp, u"BMP"},
                                                  {TileFormat::Png, u"PNG"},
                                                  {TileFormat::Jpg, u"JPEG"},
                                                  {TileFormat::Webp, u"WebP"}}};

QString Ext(TileFormat format) {
    return engine::TileFormatExtension(format);
}

QString MemoryText(Tool tool) {
    if (tool == Tool::Join) {
        // The joiner decodes only the --verify picture; its tiles are read one at a time.
        return QStringLiteral(
            "Memory the --verify picture may take decoded whole, e.g. 512M, 2G or 1.5G (default: "
            "half of the machine's memory). A picture read band by band (uncompressed BMP, PNG "
            "not interlaced, sequential JPEG, most TIFF layouts) needs no more than a band; any "
            "other is refused before decoding when larger.");
    }
    return QStringLiteral(
        "Memory reading a picture may take, e.g. 512M, 2G or 1.5G (default: half of the "
        "machine's memory). PNG (not interlaced), baseline JPEG and most TIFF layouts are read "
        "band by band and need two copies of a band; interlaced PNG, progressive JPEG, other "
        "TIFF layouts, WebP and other formats are decoded whole. Either is refused from the "
        "picture's header when larger. A picture turned by its Exif orientation "
        "(--orientation) takes a band or two more, and for a turn or a flip upside down a "
        "temporary copy in $TMPDIR. PNG tiles keep 16-bit samples and alpha, lossless WebP "
        "tiles alpha; for other "
        "tiles 16-bit samples are rounded to 8 bits and alpha is laid over the background "
        "colour (black unless another is given).");
}

QString BackgroundText(Tool tool) {
    if (tool == Tool::Join) {
        return QStringLiteral(
            "Folder mode: the colour the original's alpha was laid over, as parketon-cut's "
            "--background (default black); a manifest records its cut's own.");
    }
    return QStringLiteral(
               "Padding colour, and what alpha is laid over where the tiles have none: a name or "
               "#RRGGBB (default black; white for --layout %1, whose padding it also sets); for "
               "PNG and lossless WebP tiles also #RRGGBBAA or transparent.")
        .arg(NameFor(engine::kPyramidLayoutNames, engine::PyramidLayout::Google));
}

std::uint64_t ParseMemory(const QString& value) {
    const std::optional<std::uint64_t> bytes = engine::MemoryBudget::Parse(value);
    if (!bytes) {
        throw UsageError(
            QStringLiteral("--memory: \"%1\" is not a size (try 512M, 2G or 1.5G)").arg(value));
    }
    return *bytes;
}

QRgb ParseBackground(const QString& value) {
    QString text = value;
    // Eight hex digits are #RRGGBBAA, as CSS reads them; QColor reads #AARRGGBB.
    static const QRegularExpression rgba(QStringLiteral("^#[0-9A-Fa-f]{8}$"));
    if (rgba.match(text).hasMatch()) text = u'#' + text.mid(7, 2) + text.mid(1, 6);
    const QColor colour(text);
    if (!colour.isValid()) {
        throw UsageError(QStringLiteral("--background: \"%1\" is not a colour (try black, "
                                        "white or #RRGGBB)")
                             .arg(value));
    }
    return colour.rgba();
}

}  // namespace

CommonOptions AddCommonOptions(CommandLine& line, Tool tool, const CommonSections& sections) {
    const bool cut = tool == Tool::Cut;
    const QString png = Ext(TileFormat::Png);
    const QString jpg = Ext(TileFormat::Jpg);
    const QString webp = Ext(TileFormat::Webp);
    CommonOptions common;
    common.tool = tool;
    common.background = line.addValue(sections.background, QStringLiteral("background"),
                                      QStringLiteral("COLOR"), BackgroundText(tool));
    common.compression = line.addValue(
        sections.encoding, QStringLiteral("compression"), QStringLiteral("0-9"),
        cut ? QStringLiteral("PNG compression, 0 (none, fastest) to 9 (smallest, slowest); "
                             "default %1, as small as zlib's usual 6 at several times its speed.")
                  .arg(EncoderSettings::kDefaultPngCompression)
            : QStringLiteral("A .%1 picture's compression, 0 (none, fastest) to 9 (smallest, "
                             "slowest); default %2, as parketon-cut's.")
                  .arg(png)
                  .arg(EncoderSettings::kDefaultPngCompression));
    common.quality = line.addValue(
        sections.encoding, QStringLiteral("quality"), QStringLiteral("1-100"),
        cut ? QStringLiteral("JPEG and lossy WebP quality, 1 to 100 (default %1).")
                  .arg(EncoderSettings::kDefaultQuality)
            : QStringLiteral("A .%1 or lossy .%2 picture's quality, 1 to 100 (default %3).")
                  .arg(jpg, webp)
                  .arg(EncoderSettings::kDefaultQuality));
    common.lossless = line.addSwitch(
        sections.encoding, {QStringLiteral("lossless")},
        cut ? QStringLiteral("WebP tiles without loss (the exact pixels) instead of lossy ones.")
            : QStringLiteral("A .%1 picture without loss (the exact pixels) instead of a lossy "
                             "one.")
                  .arg(webp));
    common.memory = line.addValue(sections.memory, QStringLiteral("memory"), QStringLiteral("SIZE"),
                                  MemoryText(tool));
    common.quiet = line.addSwitch(sections.other, {QStringLiteral("quiet")},
                                  QStringLiteral("No progress on standard error."));
    common.help = line.addSwitch(sections.other, {QStringLiteral("h"), QStringLiteral("help")},
                                 QStringLiteral("Show this help and exit."));
    common.version = line.addSwitch(sections.other, {QStringLiteral("version")},
                                    QStringLiteral("Show the version and exit."));
    return common;
}

Asked ParseCommandLine(CommandLine& line, const CommonOptions& common,
                       const QStringList& arguments) {
    line.parse(arguments);
    if (line.isSet(common.help)) return Asked::Help;
    if (line.isSet(common.version)) return Asked::Version;
    const QStringList given = line.givenOptions();
    for (const QString& option : given) {
        if (given.count(option) > 1 && !line.repeatable(option)) {
            throw UsageError(QStringLiteral("--%1 given more than once").arg(option));
        }
    }
    return Asked::Run;
}

std::optional<std::uint64_t> CommonOptions::memoryBudget(const CommandLine& line) const {
    if (!line.isSet(memory)) return std::nullopt;
    return ParseMemory(line.value(memory));
}

std::optional<QRgb> CommonOptions::backgroundColour(const CommandLine& line) const {
    if (!line.isSet(background)) return std::nullopt;
    return ParseBackground(line.value(background));
}

EncoderSettings CommonOptions::encoderSettings(const CommandLine& line,
                                               std::optional<TileFormat> format) const {
    // A setting the format would ignore is more likely a mistake than a wish.
    const auto refuseUnless = [&](const Option& option, std::initializer_list<TileFormat> readers) {
        if (!line.isSet(option)) return;
        if (format && std::find(readers.begin(), readers.end(), *format) != readers.end()) return;
        QStringList titles;
        for (const TileFormat reader : readers) titles << NameFor(kFormatTitles, reader);
        if (tool == Tool::Cut && format) {
            throw UsageError(QStringLiteral("--%1 is for %2, not for %3 tiles")
                                 .arg(option.name, SpokenList(titles, u"and"), Ext(*format)));
        }
        throw UsageError(QStringLiteral("--%1 is for a %2 --out picture")
                             .arg(option.name, SpokenList(titles, u"or")));
    };
    refuseUnless(compression, {TileFormat::Png});
    refuseUnless(lossless, {TileFormat::Webp});
    refuseUnless(quality, {TileFormat::Jpg, TileFormat::Webp});
    EncoderSettings encoder;
    if (line.isSet(compression))
        encoder.pngCompression = NumberIn(compression.name, line.value(compression), 0, 9);
    if (line.isSet(quality)) encoder.quality = NumberIn(quality.name, line.value(quality), 1, 100);
    encoder.lossless = line.isSet(lossless);
    if (encoder.lossless && line.isSet(quality)) {
        throw UsageError(QStringLiteral("--quality is for lossy WebP, not with --lossless"));
    }
    return encoder;
}

}  // namespace parketon::cli

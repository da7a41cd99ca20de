#include "cut/cutoptions.h"

#include "cli/backgroundoption.h"
#include "cli/memoryoption.h"

#include "core/numbers.h"
#include "engine/codecs/bmp.h"
#include "engine/codecs/tileencoder.h"
#include "engine/job/batch.h"
#include "engine/output/archivesink.h"
#include "engine/plan/tilenames.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace parketon::cut {

namespace {

// The window's Error1 text, shown there for the same cause: a tile side of 0.
const char16_t* const kZeroSizeText = u"Roměry oříznutého obrázku mysí být větší než 0x0";

// "WxH" (or "N" for a square): each side converted by the window's number rules.
std::pair<std::int32_t, std::int32_t> ParsePair(const QString& option, const QString& text) {
    // The first "x" splits, so "0x44" is 0 by 44 rather than the window's hexadecimal 0x44.
    const qsizetype cross = text.indexOf(u'x', 0, Qt::CaseInsensitive);
    const QString first = cross < 0 ? text : text.left(cross);
    const QString second = cross < 0 ? text : text.mid(cross + 1);
    if (first.isEmpty() || second.isEmpty()) {
        throw UsageError(QStringLiteral("--%1 wants WIDTHxHEIGHT, not \"%2\"").arg(option, text));
    }
    return {StrToInt(first), StrToInt(second)};
}

// An archive is written whole by one run: it cannot be added to, nor shared between runs.
void RefuseWithArchive(const CutRequest& request) {
    if (!engine::ArchiveKindOf(request.outDir)) return;
    if (request.resume) {
        throw UsageError(QStringLiteral("--resume cannot add to an archive (\"%1\"): cut into a "
                                        "folder to resume")
                             .arg(request.outDir));
    }
    if (request.shardCount > 1) {
        throw UsageError(QStringLiteral("--shard cannot share one archive (\"%1\"): cut into a "
                                        "folder")
                             .arg(request.outDir));
    }
}

}  // namespace

RequestSettings SettingsFromRequest(const CutRequest& request) {
    RequestSettings settings;
    settings.format = request.format;
    settings.encoder = request.encoder;
    settings.jobs = request.jobs;
    settings.resume = request.resume;
    settings.source.background = request.background;
    // Flat tiles keep what their format can hold, and so do PNG pyramids; the others are built
    // from 8-bit samples, with alpha when their format holds it. Grey pictures stay grey for
    // the formats made from grey rows, and for PNG pyramids, whose levels are grey too.
    settings.source.keep = engine::MostKept(request.format, request.encoder);
    settings.source.keepGrey = engine::GreyKept(request.format, request.encoder);
    if (request.pyramid && request.format != engine::TileFormat::Png) {
        settings.source.keep = engine::HasAlpha(settings.source.keep) ? engine::PixelLayout::Bgra8
                                                                      : engine::PixelLayout::Bgr8;
        settings.source.keepGrey = false;
    }
    if (request.memory) settings.source.budget = engine::MemoryBudget(*request.memory);
    return settings;
}

namespace {

engine::TileFormat FormatNamed(const QString& name, bool* known) {
    const std::optional<engine::TileFormat> format = engine::TileFormatNamed(name);
    *known = format.has_value();
    return format.value_or(engine::TileFormat::Bmp);
}

// "I/N" with 0 <= I < N.
void ParseShard(const QString& text, CutRequest& request) {
    const qsizetype slash = text.indexOf(u'/');
    bool indexOk = false;
    bool countOk = false;
    const int index = slash > 0 ? text.left(slash).toInt(&indexOk) : -1;
    const int count = slash > 0 ? text.mid(slash + 1).toInt(&countOk) : 0;
    if (!indexOk || !countOk || index < 0 || count < 1 || index >= count ||
        count > engine::kMostShares) {
        throw UsageError(QStringLiteral("--shard wants I/N with 0 <= I < N <= %1, not \"%2\"")
                             .arg(engine::kMostShares)
                             .arg(text));
    }
    request.shardIndex = index;
    request.shardCount = count;
}

// "--skip-blank" takes its tolerance only as "--skip-blank=TOL": alone it means 0, and the
// argument after it stays an argument of its own.
QStringList WithOptionalValues(QStringList arguments) {
    for (qsizetype k = 1; k < arguments.size(); ++k) {
        if (arguments.at(k) == u"--") break;
        if (arguments.at(k) == u"--skip-blank" || arguments.at(k) == u"-skip-blank") {
            arguments[k] = QStringLiteral("--skip-blank=0");
        }
    }
    return arguments;
}

// After a bare "--skip-blank" a number is a picture, so "--skip-blank 4" would end in the open
// error of a file named 4. Where there is no such file the tolerance was meant: say how to
// write it, before anything is read.
void RefuseDetachedTolerance(const QStringList& arguments) {
    for (qsizetype k = 1; k + 1 < arguments.size(); ++k) {
        if (arguments.at(k) == u"--") break;
        if (arguments.at(k) != u"--skip-blank" && arguments.at(k) != u"-skip-blank") continue;
        const QString& next = arguments.at(k + 1);
        const bool number = !next.isEmpty() && std::all_of(next.cbegin(), next.cend(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        if (number && !QFileInfo::exists(next)) {
            throw UsageError(QStringLiteral("--skip-blank takes its tolerance joined to it, "
                                            "--skip-blank=%1; there is no picture \"%1\"")
                                 .arg(next));
        }
    }
}

// The options that shape the grid for datasets and print: overlap, equal split, blank tiles.
void ParseDatasetOptions(const QCommandLineParser& parser, const QCommandLineOption& overlap,
                         const QCommandLineOption& split, const QCommandLineOption& skipBlank,
                         CutRequest& request) {
    if (parser.isSet(overlap)) {
        const auto [x, y] = ParsePair(QStringLiteral("overlap"), parser.value(overlap));
        if (x < 0 || y < 0) throw UsageError(QStringLiteral("--overlap cannot be negative"));
        request.overlap = {x, y};
    }
    if (parser.isSet(split)) {
        for (const char* other : {"tile", "grid", "overlap", "edge"}) {
            if (parser.isSet(QString::fromLatin1(other))) {
                throw UsageError(QStringLiteral("--split cannot be used with --%1: its tiles "
                                                "are sized to the picture and never padded")
                                     .arg(QString::fromLatin1(other)));
            }
        }
        const auto [c, r] = ParsePair(QStringLiteral("split"), parser.value(split));
        if (c <= 0 || r <= 0) {
            throw UsageError(QStringLiteral("--split wants at least 1 column and 1 row"));
        }
        request.split = engine::TileGrid{c, r};
    }
    if (parser.isSet(skipBlank)) {
        bool ok = false;
        const int tolerance = parser.value(skipBlank).toInt(&ok);
        if (!ok || tolerance < 0 || tolerance > 255) {
            throw UsageError(QStringLiteral("--skip-blank wants a tolerance from 0 to 255, not "
                                            "\"%1\"")
                                 .arg(parser.value(skipBlank)));
        }
        request.skipBlank = tolerance;
    }
}

// The largest tile of a plan must fit its file format, and the memory form every tile takes
// on its way (a BMP image, 4 GB at most): refused while planning, not when the first tile
// fails to be made.
void CheckTileFitsFormat(const engine::CutPlan& plan, engine::TileFormat format) {
    int width = 0;
    int height = 0;
    for (int c = 0; c < plan.columns; ++c)
        width = std::max(width, engine::PlanTile(plan, c, 0).width);
    for (int r = 0; r < plan.rows; ++r)
        height = std::max(height, engine::PlanTile(plan, 0, r).height);
    if (plan.parts() <= 0) return;
    QString reason;
    if (!engine::BmpSizeFits(width, height)) {
        reason = format == engine::TileFormat::Bmp
                     ? QStringLiteral("a BMP file holds at most 4 GB")
                     : QStringLiteral("a tile is made as a 24-bit image of at most 4 GB");
    } else if (format == engine::TileFormat::Jpg &&
               std::max(width, height) > engine::kMostJpegSide) {
        reason = QStringLiteral("a JPEG tile is at most %1 pixels wide and high")
                     .arg(engine::kMostJpegSide);
    } else if (format == engine::TileFormat::Webp &&
               std::max(width, height) > engine::kMostWebpSide) {
        reason = QStringLiteral("a WebP tile is at most %1 pixels wide and high")
                     .arg(engine::kMostWebpSide);
    }
    if (!reason.isEmpty()) {
        throw UsageError(
            QStringLiteral("%1 x %2 tiles are too large: %3").arg(width).arg(height).arg(reason));
    }
}

}  // namespace

QString DefaultOutDir(const QString& picture) {
    const QFileInfo info(picture);
    QString name = info.completeBaseName();
    if (name.isEmpty() || name == info.fileName())
        name = info.fileName() + QStringLiteral("-tiles");
    return info.absolutePath() + u'/' + name;
}

engine::TileSize TileSizeForGrid(int pictureWidth, int pictureHeight, engine::TileGrid grid) {
    return {std::max(1, engine::CeilDiv(pictureWidth, grid.Columns)),
            std::max(1, engine::CeilDiv(pictureHeight, grid.Rows))};
}

engine::CutPlan PlanForRequest(const CutRequest& request, int pictureWidth, int pictureHeight) {
    if (request.split) {
        if (request.split->Columns > pictureWidth || request.split->Rows > pictureHeight) {
            throw UsageError(QStringLiteral("--split %1x%2: the picture is only %3 x %4 pixels")
                                 .arg(request.split->Columns)
                                 .arg(request.split->Rows)
                                 .arg(pictureWidth)
                                 .arg(pictureHeight));
        }
        return engine::MakeSplitPlan(pictureWidth, pictureHeight, *request.split);
    }
    engine::TileSize tile = request.tile.value_or(engine::TileSize{44, 44});
    if (request.grid) tile = TileSizeForGrid(pictureWidth, pictureHeight, *request.grid);
    if (request.overlap.x >= tile.width || request.overlap.y >= tile.height) {
        throw UsageError(QStringLiteral("--overlap %1x%2 leaves no step between %3x%4 tiles: "
                                        "the overlap must be smaller than the tile")
                             .arg(request.overlap.x)
                             .arg(request.overlap.y)
                             .arg(tile.width)
                             .arg(tile.height));
    }
    const engine::CutPlan plan =
        engine::MakePlan(pictureWidth, pictureHeight, tile, request.edge, request.overlap);
    if (request.grid &&
        (plan.columns != request.grid->Columns || plan.rows != request.grid->Rows)) {
        // Whole tiles of the rounded-up size can cover the picture in fewer columns or rows
        // than asked (and the edge rule or an overlap can change the count): say what would
        // come out rather than deliver another grid.
        QString hint;
        if (!request.split && request.grid->Columns <= pictureWidth &&
            request.grid->Rows <= pictureHeight && request.overlap == engine::Overlap{}) {
            hint = QStringLiteral("; --split %1x%2 gives exactly that many, of equal size")
                       .arg(request.grid->Columns)
                       .arg(request.grid->Rows);
        }
        throw UsageError(
            QStringLiteral("--grid %1x%2: a %3 x %4 picture in %5 x %6 tiles gives %7 x "
                           "%8 tiles%9")
                .arg(request.grid->Columns)
                .arg(request.grid->Rows)
                .arg(pictureWidth)
                .arg(pictureHeight)
                .arg(tile.width)
                .arg(tile.height)
                .arg(plan.columns)
                .arg(plan.rows)
                .arg(hint));
    }
    CheckTileFitsFormat(plan, request.format);
    return plan;
}

ParsedCommandLine ParseCutArguments(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Cuts PICTURE into a grid of equal tiles, one file per tile, exactly as Parketon's\n"
        "window does: by default 44x44 tiles named <col>-<row>.bmp, 24-bit BMP, black\n"
        "where the picture ends. An uncompressed BMP, a PNG that is not interlaced, a\n"
        "sequential JPEG and most TIFF layouts are read band by band, so pictures larger than\n"
        "memory can be cut; other pictures are decoded whole within --memory. Several pictures\n"
        "are cut as one batch; --out, --name and --manifest take {stem} (the file name without\n"
        "extension) and {dir} (its folder).\n\n"
        "Exit status: 0 done, 1 failed, 2 bad usage."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption tile(
        QStringLiteral("tile"),
        QStringLiteral("Tile size in pixels, WxH or N for NxN; default 44x44, for a pyramid its "
                       "layout's (dz 254, google and zoomify 256, iiif and iiif3 512)."),
        QStringLiteral("WxH"));
    const QCommandLineOption grid(
        QStringLiteral("grid"),
        QStringLiteral("Cut into COLS x ROWS tiles instead; the tile size is the picture size "
                       "divided by them, rounded up."),
        QStringLiteral("COLSxROWS"));
    const QCommandLineOption overlap(
        QStringLiteral("overlap"),
        QStringLiteral("Pixels that neighbouring tiles share, N or XxY (default 0; 1 for "
                       "--layout dz); the next tile starts at the tile size less the overlap."),
        QStringLiteral("N"));
    const QCommandLineOption split(
        QStringLiteral("split"),
        QStringLiteral("Split into COLS x ROWS tiles of equal size to a pixel, with no padding "
                       "(the division of ImageMagick's -crop COLSxROWS@)."),
        QStringLiteral("COLSxROWS"));
    const QCommandLineOption skipBlank(
        QStringLiteral("skip-blank"),
        QStringLiteral("Do not write tiles whose every pixel is within TOL (default 0) of the "
                       "background in each channel (a fully transparent pixel is blank whatever "
                       "colour it stores); the manifest lists them as blank. "
                       "Written --skip-blank or --skip-blank=TOL."),
        QStringLiteral("TOL"));
    const QCommandLineOption out(
        QStringLiteral("out"),
        QStringLiteral("Output folder, created if missing (default: a folder named after the "
                       "picture, beside it); a name ending in .zip or .tar writes one archive "
                       "instead, its files under a folder named like it."),
        QStringLiteral("DIR"));
    const QCommandLineOption name(
        QStringLiteral("name"),
        QStringLiteral("Tile file name with {col}, {row}, {x}, {y} (pixels) and {i} (index, "
                       "column by column); {col:03} pads with zeros. Default {col}-{row}.bmp."),
        QStringLiteral("TEMPLATE"));
    const QCommandLineOption edge(
        QStringLiteral("edge"),
        QStringLiteral("Tiles reaching past the picture: pad (full size, background; default), "
                       "keep (smaller), drop (not written)."),
        // The fixed values stand in the placeholder, where the shell completion finds them.
        QStringLiteral("pad|keep|drop"));
    const QCommandLineOption background(
        QStringLiteral("background"),
        QStringLiteral("Padding colour, and what alpha is laid over where the tiles have none: a "
                       "name or #RRGGBB (default black; white for --layout google, whose padding "
                       "it also sets); for PNG and lossless WebP tiles also #RRGGBBAA or "
                       "transparent."),
        QStringLiteral("COLOR"));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("bmp, png, jpg or webp (default: from the name's extension, else bmp; "
                       "jpg for a pyramid). "
                       "PNG tiles keep 16-bit samples and alpha, and a grey picture's tiles "
                       "are grey; lossless WebP tiles keep alpha; "
                       "otherwise 16-bit samples are rounded to 8 bits and alpha is laid over "
                       "--background. Pyramid tiles keep the same."),
        QStringLiteral("bmp|png|jpg|webp"));
    const QCommandLineOption compression(
        QStringLiteral("compression"),
        QStringLiteral("PNG compression, 0 (none, fastest) to 9 (smallest, slowest); default %1, "
                       "as small as zlib's usual 6 at several times its speed.")
            .arg(engine::EncoderSettings::kDefaultPngCompression),
        QStringLiteral("0-9"));
    const QCommandLineOption quality(
        QStringLiteral("quality"),
        QStringLiteral("JPEG and lossy WebP quality, 1 to 100 (default %1).")
            .arg(engine::EncoderSettings::kDefaultQuality),
        QStringLiteral("1-100"));
    const QCommandLineOption lossless(
        QStringLiteral("lossless"),
        QStringLiteral("WebP tiles without loss (the exact pixels) instead of lossy ones."));
    const QCommandLineOption subsample(
        QStringLiteral("subsample"),
        QStringLiteral("JPEG chroma subsampling, as vips's subsample-mode: auto (default) halves "
                       "the colour's resolution (4:2:0) below --quality 90 and keeps it whole "
                       "(4:4:4) from 90 up; on always halves it, off never."),
        QStringLiteral("auto|on|off"));
    const QCommandLineOption jobs(
        QStringLiteral("jobs"),
        QStringLiteral("Threads writing tiles (default: the number of cores)."),
        QStringLiteral("N"));
    const QCommandLineOption manifest(
        QStringLiteral("manifest"),
        QStringLiteral("Also write a list of the tiles (file, col, row, x, y, width, height, "
                       "padding) as FILE.json or FILE.csv."),
        QStringLiteral("FILE"));
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"),
        QStringLiteral("Print columns, rows, parts, the last tile's size and the bytes that "
                       "would be written; write nothing."));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("No progress on standard error."));
    const QCommandLineOption resume(
        QStringLiteral("resume"),
        QStringLiteral("Skip tiles that already exist whole with the right size."));
    const QCommandLineOption from(
        QStringLiteral("from"),
        QStringLiteral("Also cut the pictures listed in LIST, one path a line (- reads standard "
                       "input)."),
        QStringLiteral("LIST"));
    const QCommandLineOption keepGoing(
        QStringLiteral("keep-going"),
        QStringLiteral("In a batch, cut the other pictures when one fails, then list the "
                       "failures (exit status 1)."));
    const QCommandLineOption shard(
        QStringLiteral("shard"),
        QStringLiteral("Cut only share I (from 0) of N of the batch; the N shares together "
                       "write the files of one run, each file once."),
        QStringLiteral("I/N"));
    const QCommandLineOption layout = LayoutOption();
    const QCommandLineOption depth = DepthOption();
    const QCommandLineOption centre = CentreOption();
    const QCommandLineOption id = IdOption();
    parser.addOptions({help,        version, tile,     grid,      overlap,    split,
                       skipBlank,   out,     name,     edge,      background, format,
                       compression, quality, lossless, subsample, jobs,       manifest,
                       dryRun,      quiet,   resume,   from,      keepGoing,  shard});
    const QCommandLineOption memory = cli::MemoryOption();
    parser.addOption(memory);
    const QCommandLineOption suffix = SuffixOption();
    parser.addOptions({layout, depth, centre, id, suffix});
    parser.addPositionalArgument(QStringLiteral("PICTURE..."),
                                 QStringLiteral("The pictures to cut (BMP, PNG, JPEG, GIF, TIFF, "
                                                "WebP, ...)."));

    if (!parser.parse(WithOptionalValues(arguments))) throw UsageError(parser.errorText());

    ParsedCommandLine parsed;
    if (parser.isSet(help)) {
        parsed.action = ParsedCommandLine::Action::Help;
        // Qt names the program by the path it was started with; the short name reads better.
        parsed.text = parser.helpText();
        const qsizetype options = parsed.text.indexOf(QStringLiteral(" [options]"));
        if (parsed.text.startsWith(QStringLiteral("Usage: ")) && options > 0) {
            parsed.text.replace(7, options - 7, QStringLiteral("parketon-cut"));
        }
        // --skip-blank takes its tolerance only joined to it ("--skip-blank=8"): show it so.
        // Both spellings have the same length, so the columns of the help stay aligned.
        parsed.text.replace(QStringLiteral("--skip-blank <TOL>"),
                            QStringLiteral("--skip-blank[=TOL]"));
        if (!parsed.text.endsWith(u'\n')) parsed.text += u'\n';
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.action = ParsedCommandLine::Action::Version;
        parsed.text = QStringLiteral("parketon-cut %1\n").arg(QStringLiteral(PARKETON_CUT_VERSION));
        return parsed;
    }
    // A repeated option would silently take one of its values: refuse it instead.
    for (const QString& option : parser.optionNames()) {
        if (parser.optionNames().count(option) > 1) {
            throw UsageError(QStringLiteral("--%1 given more than once").arg(option));
        }
    }

    RefuseDetachedTolerance(arguments);

    CutRequest& request = parsed.request;
    request.pictures = parser.positionalArguments();
    request.pictureList = parser.value(from);
    if (request.pictures.isEmpty() && !parser.isSet(from)) {
        throw UsageError(QStringLiteral("no picture given"));
    }
    if (parser.isSet(from) && request.pictureList.isEmpty()) {
        throw UsageError(QStringLiteral("--from wants a file (or - for standard input)"));
    }
    request.keepGoing = parser.isSet(keepGoing);
    if (parser.isSet(shard)) ParseShard(parser.value(shard), request);

    if (parser.isSet(tile) && parser.isSet(grid)) {
        throw UsageError(QStringLiteral("--tile and --grid cannot be used together"));
    }
    if (parser.isSet(tile)) {
        const auto [w, h] = ParsePair(QStringLiteral("tile"), parser.value(tile));
        if (w <= 0 || h <= 0) throw UsageError(QString::fromUtf16(kZeroSizeText));
        request.tile = engine::TileSize{w, h};
    }
    if (parser.isSet(grid)) {
        const auto [c, r] = ParsePair(QStringLiteral("grid"), parser.value(grid));
        if (c <= 0 || r <= 0) {
            throw UsageError(QStringLiteral("--grid wants at least 1 column and 1 row"));
        }
        request.grid = engine::TileGrid{c, r};
    }

    ParseDatasetOptions(parser, overlap, split, skipBlank, request);

    request.outDir = parser.value(out);
    if (parser.isSet(out) && request.outDir.isEmpty()) {
        throw UsageError(QStringLiteral("--out wants a folder"));
    }

    if (parser.isSet(edge)) {
        const QString mode = parser.value(edge);
        if (mode == u"pad") {
            request.edge = engine::EdgeMode::Pad;
        } else if (mode == u"keep") {
            request.edge = engine::EdgeMode::Keep;
        } else if (mode == u"drop") {
            request.edge = engine::EdgeMode::Drop;
        } else {
            throw UsageError(QStringLiteral("--edge is pad, keep or drop, not \"%1\"").arg(mode));
        }
    }
    if (parser.isSet(memory)) request.memory = cli::ParseMemory(parser.value(memory));
    if (parser.isSet(background)) {
        request.background = cli::ParseBackground(parser.value(background));
    }

    std::optional<engine::TileFormat> chosenFormat;
    if (parser.isSet(format)) {
        bool known = false;
        chosenFormat = FormatNamed(parser.value(format), &known);
        if (!known) {
            throw UsageError(QStringLiteral("--format is bmp, png, jpg or webp, not \"%1\"")
                                 .arg(parser.value(format)));
        }
    }
    // A pyramid's --suffix names its tiles' format, as vips's does.
    std::optional<PyramidSuffix> tileSuffix;
    if (parser.isSet(suffix) && WantsPyramid(parser, layout)) {
        tileSuffix = ParseSuffix(parser.value(suffix));
        if (chosenFormat && *chosenFormat != tileSuffix->format) {
            throw UsageError(QStringLiteral("--suffix \"%1\" is not for --format %2 tiles")
                                 .arg(parser.value(suffix), parser.value(format)));
        }
        chosenFormat = tileSuffix->format;
    }
    if (parser.isSet(name)) {
        request.nameTemplate = parser.value(name);
        std::optional<engine::NameTemplate> checked;
        try {
            // Checked with a picture's fields filled in; they hold no tile numbers.
            checked.emplace(engine::FillPictureFields(request.nameTemplate, QStringLiteral("p/p"),
                                                      engine::FieldUse::NameTemplate));
        } catch (const Error& error) {
            throw UsageError(error.message());
        }
        const engine::NameTemplate& parsedName = *checked;
        bool known = false;
        const engine::TileFormat byExtension = FormatNamed(parsedName.extension(), &known);
        if (chosenFormat && known && byExtension != *chosenFormat) {
            throw UsageError(QStringLiteral("--name \"%1\" ends in .%2 but --format is %3")
                                 .arg(request.nameTemplate, parsedName.extension(),
                                      engine::TileFormatExtension(*chosenFormat)));
        }
        if (!chosenFormat && !known) {
            throw UsageError(QStringLiteral("cannot tell the tile format from \"%1\": end the "
                                            "name in .bmp, .png, .jpg or .webp, or give --format")
                                 .arg(request.nameTemplate));
        }
        request.format = chosenFormat ? *chosenFormat : byExtension;
    } else {
        // A pyramid's tiles are JPEG unless asked otherwise, as vips dzsave's.
        request.format = chosenFormat.value_or(
            WantsPyramid(parser, layout) ? engine::TileFormat::Jpg : engine::TileFormat::Bmp);
        request.nameTemplate =
            engine::DefaultNameTemplate(engine::TileFormatExtension(request.format));
    }

    // The encoder settings, each only where its format reads it: a setting that would be
    // ignored is more likely a mistake than a wish.
    const auto refuseUnless = [&](const QCommandLineOption& option, bool used,
                                  const char* forWhat) {
        if (parser.isSet(option) && !used) {
            throw UsageError(QStringLiteral("--%1 is for %2, not for %3 tiles")
                                 .arg(option.names().constFirst(), QLatin1String(forWhat),
                                      engine::TileFormatExtension(request.format)));
        }
    };
    const bool webp = request.format == engine::TileFormat::Webp;
    refuseUnless(compression, request.format == engine::TileFormat::Png, "PNG");
    refuseUnless(lossless, webp, "WebP");
    refuseUnless(quality, request.format == engine::TileFormat::Jpg || webp, "JPEG and WebP");
    if (parser.isSet(compression)) {
        request.encoder.pngCompression =
            NumberIn(QStringLiteral("compression"), parser.value(compression), 0, 9);
    }
    if (parser.isSet(quality)) {
        request.encoder.quality =
            NumberIn(QStringLiteral("quality"), parser.value(quality), 1, 100);
    }
    request.encoder.lossless = parser.isSet(lossless);
    if (request.encoder.lossless && parser.isSet(quality)) {
        throw UsageError(QStringLiteral("--quality is for lossy WebP, not with --lossless"));
    }
    refuseUnless(subsample, request.format == engine::TileFormat::Jpg, "JPEG");
    if (parser.isSet(subsample)) {
        const std::optional<engine::JpegSubsample> mode =
            engine::JpegSubsampleNamed(parser.value(subsample));
        if (!mode) {
            throw UsageError(QStringLiteral("--subsample is auto, on or off, not \"%1\"")
                                 .arg(parser.value(subsample)));
        }
        request.encoder.subsample = *mode;
    }
    if (tileSuffix) ApplySuffixSettings(*tileSuffix, parser, request.encoder);

    if (qAlpha(request.background) != 255 &&
        !engine::HasAlpha(engine::MostKept(request.format, request.encoder))) {
        // Only PNG and lossless WebP tiles have an alpha channel.
        throw UsageError(QStringLiteral("--background: \"%1\" is not opaque (alpha %2 of "
                                        "255), and tiles have no alpha channel")
                             .arg(parser.value(background))
                             .arg(qAlpha(request.background)));
    }

    request.jobs = std::max(1, QThread::idealThreadCount());
    if (parser.isSet(jobs)) {
        bool ok = false;
        const int n = parser.value(jobs).toInt(&ok);
        if (!ok || n < 1 || n > 1024) {
            throw UsageError(QStringLiteral("--jobs wants a number from 1 to 1024, not \"%1\"")
                                 .arg(parser.value(jobs)));
        }
        request.jobs = n;
    }

    request.manifest = parser.value(manifest);
    if (parser.isSet(manifest)) {
        const QString suffix = QFileInfo(request.manifest).suffix().toLower();
        if (suffix != u"json" && suffix != u"csv") {
            throw UsageError(QStringLiteral("--manifest must end in .json or .csv, not \"%1\"")
                                 .arg(request.manifest));
        }
    }
    request.dryRun = parser.isSet(dryRun);
    request.quiet = parser.isSet(quiet);
    request.resume = parser.isSet(resume);
    ParsePyramidOptions(parser, layout, depth, request);
    RefuseWithArchive(request);
    return parsed;
}

}  // namespace parketon::cut

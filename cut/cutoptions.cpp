#include "cut/cutoptions.h"

#include "core/numbers.h"
#include "engine/codecs/bmp.h"
#include "engine/codecs/tileencoder.h"
#include "engine/job/batch.h"
#include "engine/output/archivesink.h"
#include "engine/plan/tilenames.h"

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
    // Without an "x" both sides take the whole text, so "256" gives 256 by 256, while "256x128"
    // splits into "256" and "128".
    const QString first = cross < 0 ? text : text.left(cross);
    const QString second = cross < 0 ? text : text.mid(cross + 1);
    // Catches an empty value as well as a missing side, as in "x44" or "44x". Zero and negative
    // sides pass through here; each caller sets its own lower bound, since an overlap may be 0 but
    // a tile may not.
    if (first.isEmpty() || second.isEmpty()) {
        throw UsageError(QStringLiteral("--%1 wants WIDTHxHEIGHT, not \"%2\"").arg(option, text));
    }
    return {StrToInt(first), StrToInt(second)};
}

// An archive is written whole by one run: it cannot be added to, nor shared between runs.
void RefuseWithArchive(const CutRequest& request) {
    // An output name that is not an archive has nothing to refuse: folders can be resumed and
    // shared.
    if (!engine::ArchiveKindOf(request.outDir)) return;
    if (request.resume) {
        throw UsageError(QStringLiteral("--resume cannot add to an archive (\"%1\"): cut into a "
                                        "folder to resume")
                             .arg(request.outDir));
    }
    // A count of 1 is let through, because "--shard 0/1" is the whole batch in one run and so has
    // the archive to itself.
    if (request.shardCount > 1) {
        throw UsageError(QStringLiteral("--shard cannot share one archive (\"%1\"): cut into a "
                                        "folder")
                             .arg(request.outDir));
    }
}

}  // namespace

namespace {

// "I/N" with 0 <= I < N.
void ParseShard(const QString& text, CutRequest& request) {
    // For "2/5" the slash is at 1, so the index is read from "2" and the count from "5". With no
    // slash, or with nothing before it as in "/5", neither number is read and both flags stay
    // false, which leads to the error below.
    const qsizetype slash = text.indexOf(u'/');
    bool indexOk = false;
    bool countOk = false;
    const int index = slash > 0 ? text.left(slash).toInt(&indexOk) : -1;
    const int count = slash > 0 ? text.mid(slash + 1).toInt(&countOk) : 0;
    // Shares count from 0, so the last of five is "4/5" and "5/5" is refused. Both flags are
    // tested first because a failed toInt returns 0, which would otherwise pass as a valid index.
    if (!indexOk || !countOk || index < 0 || count < 1 || index >= count ||
        count > engine::kMostShares) {
        throw UsageError(QStringLiteral("--shard wants I/N with 0 <= I < N <= %1, not \"%2\"")
                             .arg(engine::kMostShares)
                             .arg(text));
    }
    // The request is written only after the whole text has passed, so a refused value leaves it as
    // it was.
    request.shardIndex = index;
    request.shardCount = count;
}

// After a bare "--skip-blank" a number is a picture, so "--skip-blank 4" would end in the open
// error of a file named 4. Where there is no such file the tolerance was meant: say how to
// write it, before anything is read.
void RefuseDetachedTolerance(const QStringList& arguments) {
    // The bound k + 1 leaves out the last argument: a bare --skip-blank at the end has nothing
    // after it that could be a stray tolerance.
    for (qsizetype k = 1; k + 1 < arguments.size(); ++k) {
        if (arguments.at(k) == u"--") break;
        if (arguments.at(k) != u"--skip-blank" && arguments.at(k) != u"-skip-blank") continue;
        const QString& next = arguments.at(k + 1);
        // Only plain digits count as a number, so "--skip-blank 4.png" and "--skip-blank -4" are
        // not taken for a detached tolerance.
        const bool number = !next.isEmpty() && std::all_of(next.cbegin(), next.cend(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        // A file that exists under that name wins: with a picture called "4" in the working
        // folder, "--skip-blank 4" cuts it with tolerance 0.
        if (number && !QFileInfo::exists(next)) {
            throw UsageError(QStringLiteral("--skip-blank takes its tolerance joined to it, "
                                            "--skip-blank=%1; there is no picture \"%1\"")
                                 .arg(next));
        }
    }
}

}  // namespace

namespace {

using engine::TileFormat;

QString Ext(TileFormat format) {
    return engine::TileFormatExtension(format);
}

QString Edge(engine::EdgeMode edge) {
    return NameFor(engine::kEdgeModeNames, edge);
}

QString Layout(engine::PyramidLayout layout) {
    return NameFor(engine::kPyramidLayoutNames, layout);
}

// "dz 254, google and zoomify 256, iiif and iiif3 512": each layout's default tile side, the
// layouts of one side together.
QString PyramidTileSides() {
    QStringList groups;
    QStringList layouts;
    for (std::size_t k = 0; k < engine::kPyramidLayoutNames.size(); ++k) {
        const engine::PyramidLayout layout = engine::kPyramidLayoutNames[k].value;
        const int side = engine::PyramidDefaultsFor(layout).tileSize;
        layouts << Layout(layout);
        const bool last = k + 1 == engine::kPyramidLayoutNames.size();
        if (last ||
            engine::PyramidDefaultsFor(engine::kPyramidLayoutNames[k + 1].value).tileSize != side) {
            groups << QStringLiteral("%1 %2").arg(SpokenList(layouts, u"and")).arg(side);
            layouts.clear();
        }
    }
    return groups.join(QStringLiteral(", "));
}

}  // namespace

CutOptions::CutOptions()
    : line(QStringLiteral("parketon-cut"),
           {QStringLiteral(
                "Cuts PICTURE into a grid of equal tiles, one file per tile, exactly as "
                "Parketon's window does: by default 44x44 tiles named <col>-<row>.bmp, 24-bit "
                "BMP, black where the picture ends. An uncompressed BMP, a PNG that is not "
                "interlaced, a sequential JPEG and most TIFF layouts are read band by band, so "
                "pictures larger than memory can be cut; other pictures are decoded whole within "
                "--memory. Several pictures are cut as one batch; --out, --name and --manifest "
                "take {stem} (the file name without extension) and {dir} (its folder)."),
            QStringLiteral("Exit status: 0 done, 1 failed, 2 bad usage.")}) {
    line.addArgument(QStringLiteral("PICTURE..."),
                     QStringLiteral("The pictures to cut (BMP, PNG, JPEG, GIF, TIFF, WebP, ...)."));
    const engine::PyramidLayout dz = engine::PyramidLayout::Dz;

    const int grids = line.addSection(QStringLiteral("Grid"));
    tile = line.addValue(grids, QStringLiteral("tile"), QStringLiteral("WxH"),
                         QStringLiteral("Tile size in pixels, WxH or N for NxN; default 44x44, "
                                        "for a pyramid its layout's (%1).")
                             .arg(PyramidTileSides()));
    grid = line.addValue(grids, QStringLiteral("grid"), QStringLiteral("COLSxROWS"),
                         QStringLiteral("Cut into COLS x ROWS tiles instead; the tile size is the "
                                        "picture size divided by them, rounded up."));
    overlap = line.addValue(
        grids, QStringLiteral("overlap"), QStringLiteral("N"),
        QStringLiteral("Pixels that neighbouring tiles share, N or XxY (default 0; %1 for "
                       "--layout %2); the next tile starts at the tile size less the overlap.")
            .arg(engine::PyramidDefaultsFor(dz).overlap)
            .arg(Layout(dz)));
    split = line.addValue(grids, QStringLiteral("split"), QStringLiteral("COLSxROWS"),
                          QStringLiteral("Split into COLS x ROWS tiles of equal size to a pixel, "
                                         "with no padding (the division of ImageMagick's -crop "
                                         "COLSxROWS@)."));
    // The values stand in the placeholder, where the shell completion finds them.
    edge = line.addValue(grids, QStringLiteral("edge"), NamesIn(engine::kEdgeModeNames).join(u'|'),
                         QStringLiteral("Tiles reaching past the picture: %1 (full size, "
                                        "background; default), %2 (smaller), %3 (not written).")
                             .arg(Edge(engine::EdgeMode::Pad), Edge(engine::EdgeMode::Keep),
                                  Edge(engine::EdgeMode::Drop)));
    skipBlank = line.addJoinedValue(
        grids, QStringLiteral("skip-blank"), QStringLiteral("TOL"), QStringLiteral("0"),
        QStringLiteral("Do not write tiles whose every pixel is within TOL (default 0) of the "
                       "background in each channel (a fully transparent pixel is blank whatever "
                       "colour it stores); the manifest lists them as blank. Written --skip-blank "
                       "or --skip-blank=TOL."));

    const int files = line.addSection(QStringLiteral("Files and formats"));
    out = line.addValue(files, QStringLiteral("out"), QStringLiteral("DIR"),
                        QStringLiteral("Output folder, created if missing (default: a folder "
                                       "named after the picture, beside it); a name ending in "
                                       ".zip or .tar writes one archive instead, its files under "
                                       "a folder named like it."));
    name = line.addValue(files, QStringLiteral("name"), QStringLiteral("TEMPLATE"),
                         QStringLiteral("Tile file name with {col}, {row}, {x}, {y} (pixels) and "
                                        "{i} (index, column by column); {col:03} pads with "
                                        "zeros. Default %1.")
                             .arg(engine::DefaultNameTemplate(Ext(TileFormat::Bmp))));
    manifest = line.addValue(files, QStringLiteral("manifest"), QStringLiteral("FILE"),
                             QStringLiteral("Also write a list of the tiles (file, col, row, x, "
                                            "y, width, height, padding) as FILE.json or "
                                            "FILE.csv."));
    format = line.addValue(
        files, QStringLiteral("format"), NamesIn(engine::kTileFormatNames).join(u'|'),
        QStringLiteral("%1 (default: from the name's extension, else %2; %3 for a pyramid). PNG "
                       "tiles keep 16-bit samples and alpha, and a grey picture's tiles are "
                       "grey; lossless WebP tiles keep alpha; otherwise 16-bit samples are "
                       "rounded to 8 bits and alpha is laid over --background. Pyramid tiles "
                       "keep the same.")
            .arg(SpokenList(NamesIn(engine::kTileFormatNames)), Ext(TileFormat::Bmp),
                 Ext(TileFormat::Jpg)));
    subsample = line.addValue(
        files, QStringLiteral("subsample"), NamesIn(engine::kJpegSubsampleNames).join(u'|'),
        QStringLiteral("JPEG chroma subsampling, as vips's subsample-mode: %1 (default) halves "
                       "the colour's resolution (4:2:0) below --quality %4 and keeps it whole "
                       "(4:4:4) from %4 up; %2 always halves it, %3 never.")
            .arg(NameFor(engine::kJpegSubsampleNames, engine::JpegSubsample::Auto),
                 NameFor(engine::kJpegSubsampleNames, engine::JpegSubsample::On),
                 NameFor(engine::kJpegSubsampleNames, engine::JpegSubsample::Off))
            .arg(engine::EncoderSettings::kLeastUnsubsampledQuality));
    colour = line.addValue(
        files, QStringLiteral("colour"), NamesIn(engine::kColourChoiceNames).join(u'|'),
        QStringLiteral("A picture with a colour profile: srgb converts its pixels to sRGB (the "
                       "default for a pyramid), embed keeps them and puts the profile in every "
                       "tile (not BMP), keep (the default otherwise) keeps them and writes the "
                       "profile once as %1 beside the tiles, named in the manifest. CMYK "
                       "pictures always become sRGB, through their profile or a standard SWOP "
                       "one; a picture without a profile is sRGB and left alone.")
            .arg(QLatin1String(engine::kProfileFileName)));

    DeclarePyramidOptions(*this, line.addSection(QStringLiteral("Pyramids")));

    const int batches = line.addSection(QStringLiteral("Batches and clusters"));
    from = line.addValue(batches, QStringLiteral("from"), QStringLiteral("LIST"),
                         QStringLiteral("Also cut the pictures listed in LIST, one path a line "
                                        "(- reads standard input)."));
    keepGoing = line.addSwitch(batches, {QStringLiteral("keep-going")},
                               QStringLiteral("In a batch, cut the other pictures when one fails, "
                                              "then list the failures (exit status 1)."));
    shard = line.addValue(batches, QStringLiteral("shard"), QStringLiteral("I/N"),
                          QStringLiteral("Cut only share I (from 0) of N of the batch; the N "
                                         "shares together write the files of one run, each file "
                                         "once."));
    resume = line.addSwitch(batches, {QStringLiteral("resume")},
                            QStringLiteral("Skip tiles that already exist whole with the right "
                                           "size."));

    const int speed = line.addSection(QStringLiteral("Memory and speed"));
    jobs = line.addValue(speed, QStringLiteral("jobs"), QStringLiteral("N"),
                         QStringLiteral("Threads writing tiles (default: the number of cores)."));

    const int other = line.addSection(QStringLiteral("Other"));
    dryRun = line.addSwitch(other, {QStringLiteral("dry-run")},
                            QStringLiteral("Print columns, rows, parts, the last tile's size and "
                                           "the bytes that would be written; write nothing."));

    common = cli::AddCommonOptions(
        line, cli::Tool::Cut,
        {.encoding = files, .background = files, .memory = speed, .other = other});
}

namespace {

// PICTURE..., --from, --keep-going, --shard and --resume.
void ParseBatchOptions(const CutOptions& o, CutRequest& request) {
    const cli::CommandLine& line = o.line;
    request.pictures = line.positionalArguments();
    request.pictureList = line.value(o.from);
    if (request.pictures.isEmpty() && !line.isSet(o.from)) {
        throw UsageError(QStringLiteral("no picture given"));
    }
    if (line.isSet(o.from) && request.pictureList.isEmpty()) {
        throw UsageError(QStringLiteral("--from wants a file (or - for standard input)"));
    }
    request.keepGoing = line.isSet(o.keepGoing);
    if (line.isSet(o.shard)) ParseShard(line.value(o.shard), request);
    request.resume = line.isSet(o.resume);
}

// --tile or --grid, --overlap, --split, --edge and --skip-blank.
void ParseGridOptions(const CutOptions& o, CutRequest& request) {
    const cli::CommandLine& line = o.line;
    if (line.isSet(o.tile) && line.isSet(o.grid)) {
        throw UsageError(QStringLiteral("--tile and --grid cannot be used together"));
    }
    if (line.isSet(o.tile)) {
        const auto [w, h] = ParsePair(o.tile.name, line.value(o.tile));
        if (w <= 0 || h <= 0) throw UsageError(QString::fromUtf16(kZeroSizeText));
        request.tile = engine::TileSize{w, h};
    }
    if (line.isSet(o.grid)) {
        const auto [c, r] = ParsePair(o.grid.name, line.value(o.grid));
        if (c <= 0 || r <= 0) {
            throw UsageError(QStringLiteral("--grid wants at least 1 column and 1 row"));
        }
        request.grid = engine::TileGrid{c, r};
    }
    if (line.isSet(o.overlap)) {
        const auto [x, y] = ParsePair(o.overlap.name, line.value(o.overlap));
        if (x < 0 || y < 0) throw UsageError(QStringLiteral("--overlap cannot be negative"));
        request.overlap = {x, y};
    }
    if (line.isSet(o.split)) {
        for (const cli::Option* other : {&o.tile, &o.grid, &o.overlap, &o.edge}) {
            if (line.isSet(*other)) {
                throw UsageError(QStringLiteral("--split cannot be used with --%1: its tiles "
                                                "are sized to the picture and never padded")
                                     .arg(other->name));
            }
        }
        const auto [c, r] = ParsePair(o.split.name, line.value(o.split));
        if (c <= 0 || r <= 0) {
            throw UsageError(QStringLiteral("--split wants at least 1 column and 1 row"));
        }
        request.split = engine::TileGrid{c, r};
    }
    if (line.isSet(o.skipBlank)) {
        bool ok = false;
        const int tolerance = line.value(o.skipBlank).toInt(&ok);
        if (!ok || tolerance < 0 || tolerance > 255) {
            throw UsageError(QStringLiteral("--skip-blank wants a tolerance from 0 to 255, not "
                                            "\"%1\"")
                                 .arg(line.value(o.skipBlank)));
        }
        request.skipBlank = tolerance;
    }
    if (line.isSet(o.edge)) {
        // As written, unlike the other choices: --edge has always refused "PAD".
        const std::optional<engine::EdgeMode> mode =
            ValueNamedExactly(engine::kEdgeModeNames, line.value(o.edge));
        if (!mode) {
            throw UsageError(
                QStringLiteral("--edge is %1, not \"%2\"")
                    .arg(SpokenList(NamesIn(engine::kEdgeModeNames)), line.value(o.edge)));
        }
        request.edge = *mode;
    }
}

// --format, a pyramid's --suffix and --name: the tiles' format and name template, which must
// agree. Returns the suffix, whose settings join the encoder's.
std::optional<PyramidSuffix> ParseFormatAndName(const CutOptions& o, CutRequest& request) {
    const cli::CommandLine& line = o.line;
    std::optional<TileFormat> chosenFormat;
    if (line.isSet(o.format)) {
        chosenFormat = engine::TileFormatNamed(line.value(o.format));
        if (!chosenFormat) {
            throw UsageError(
                QStringLiteral("--format is %1, not \"%2\"")
                    .arg(SpokenList(NamesIn(engine::kTileFormatNames)), line.value(o.format)));
        }
    }
    // A pyramid's --suffix names its tiles' format, as vips's does.
    std::optional<PyramidSuffix> tileSuffix;
    if (line.isSet(o.suffix) && WantsPyramid(o)) {
        tileSuffix = ParseSuffix(line.value(o.suffix));
        if (chosenFormat && *chosenFormat != tileSuffix->format) {
            throw UsageError(QStringLiteral("--suffix \"%1\" is not for --format %2 tiles")
                                 .arg(line.value(o.suffix), line.value(o.format)));
        }
        chosenFormat = tileSuffix->format;
    }
    if (!line.isSet(o.name)) {
        // A pyramid's tiles are JPEG unless asked otherwise, as vips dzsave's.
        request.format = chosenFormat.value_or(WantsPyramid(o) ? TileFormat::Jpg : TileFormat::Bmp);
        request.nameTemplate = engine::DefaultNameTemplate(Ext(request.format));
        return tileSuffix;
    }
    request.nameTemplate = line.value(o.name);
    std::optional<engine::NameTemplate> checked;
    try {
        // Checked with a picture's fields filled in; they hold no tile numbers.
        checked.emplace(engine::FillPictureFields(request.nameTemplate, QStringLiteral("p/p"),
                                                  engine::FieldUse::NameTemplate));
    } catch (const Error& error) {
        throw UsageError(error.message());
    }
    const std::optional<TileFormat> byExtension = engine::TileFormatNamed(checked->extension());
    if (chosenFormat && byExtension && *byExtension != *chosenFormat) {
        throw UsageError(QStringLiteral("--name \"%1\" ends in .%2 but --format is %3")
                             .arg(request.nameTemplate, checked->extension(), Ext(*chosenFormat)));
    }
    if (!chosenFormat && !byExtension) {
        throw UsageError(
            QStringLiteral("cannot tell the tile format from \"%1\": end the name "
                           "in %2, or give --format")
                .arg(request.nameTemplate, SpokenList(NamesIn(engine::kTileFormatNames, u"."))));
    }
    request.format = chosenFormat ? *chosenFormat : *byExtension;
    return tileSuffix;
}

// --out, the tiles' format and name, their encoder settings, --background and --manifest.
void ParseFileOptions(const CutOptions& o, CutRequest& request) {
    const cli::CommandLine& line = o.line;
    request.outDir = line.value(o.out);
    if (line.isSet(o.out) && request.outDir.isEmpty()) {
        throw UsageError(QStringLiteral("--out wants a folder"));
    }
    if (const std::optional<QRgb> colour = o.common.backgroundColour(line)) {
        request.background = *colour;
    }
    const std::optional<PyramidSuffix> tileSuffix = ParseFormatAndName(o, request);

    request.encoder = o.common.encoderSettings(line, request.format);
    if (line.isSet(o.subsample)) {
        if (request.format != TileFormat::Jpg) {
            throw UsageError(QStringLiteral("--subsample is for JPEG, not for %1 tiles")
                                 .arg(Ext(request.format)));
        }
        const std::optional<engine::JpegSubsample> mode =
            ValueNamed(engine::kJpegSubsampleNames, line.value(o.subsample));
        if (!mode) {
            throw UsageError(QStringLiteral("--subsample is %1, not \"%2\"")
                                 .arg(SpokenList(NamesIn(engine::kJpegSubsampleNames)),
                                      line.value(o.subsample)));
        }
        request.encoder.subsample = *mode;
    }
    if (tileSuffix) ApplySuffixSettings(*tileSuffix, o, request.encoder);
    if (line.isSet(o.colour)) {
        request.colour = ValueNamed(engine::kColourChoiceNames, line.value(o.colour));
        if (!request.colour) {
            throw UsageError(
                QStringLiteral("--colour is %1, not \"%2\"")
                    .arg(SpokenList(NamesIn(engine::kColourChoiceNames)), line.value(o.colour)));
        }
        if (*request.colour == engine::ColourChoice::Embed && request.format == TileFormat::Bmp) {
            throw UsageError(
                QStringLiteral("--colour embed: BMP tiles cannot hold a colour "
                               "profile; use --colour srgb or keep"));
        }
    }

    if (qAlpha(request.background) != 255 &&
        !engine::HasAlpha(engine::MostKept(request.format, request.encoder))) {
        // Only PNG and lossless WebP tiles have an alpha channel.
        throw UsageError(QStringLiteral("--background: \"%1\" is not opaque (alpha %2 of "
                                        "255), and tiles have no alpha channel")
                             .arg(line.value(o.common.background))
                             .arg(qAlpha(request.background)));
    }

    request.manifest = line.value(o.manifest);
    if (line.isSet(o.manifest)) {
        const QString suffix = QFileInfo(request.manifest).suffix().toLower();
        if (suffix != u"json" && suffix != u"csv") {
            throw UsageError(QStringLiteral("--manifest must end in .json or .csv, not \"%1\"")
                                 .arg(request.manifest));
        }
    }
}

// --memory and --jobs, and what the run prints: --dry-run, --quiet.
void ParseSpeedOptions(const CutOptions& o, CutRequest& request) {
    const cli::CommandLine& line = o.line;
    request.memory = o.common.memoryBudget(line);
    request.jobs = std::max(1, QThread::idealThreadCount());
    if (line.isSet(o.jobs)) request.jobs = NumberIn(o.jobs.name, line.value(o.jobs), 1, 1024);
    request.dryRun = line.isSet(o.dryRun);
    request.quiet = line.isSet(o.common.quiet);
}

}  // namespace

ParsedCommandLine ParseCutArguments(const QStringList& arguments) {
    CutOptions options;
    ParsedCommandLine parsed;
    switch (cli::ParseCommandLine(options.line, options.common, arguments)) {
        case cli::Asked::Help:
            parsed.action = ParsedCommandLine::Action::Help;
            parsed.text = options.line.helpText();
            return parsed;
        case cli::Asked::Version:
            parsed.action = ParsedCommandLine::Action::Version;
            parsed.text =
                QStringLiteral("parketon-cut %1\n").arg(QStringLiteral(PARKETON_CUT_VERSION));
            return parsed;
        case cli::Asked::Run:
            break;
    }
    RefuseDetachedTolerance(arguments);
    CutRequest& request = parsed.request;
    ParseBatchOptions(options, request);
    ParseGridOptions(options, request);
    ParseFileOptions(options, request);
    ParseSpeedOptions(options, request);
    ParsePyramidOptions(options, request);
    RefuseWithArchive(request);
    return parsed;
}

}  // namespace parketon::cut

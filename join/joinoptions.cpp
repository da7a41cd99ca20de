#include "join/joinoptions.h"

#include "engine/join/joiner.h"
#include "engine/join/pyramidjoin.h"
#include "engine/output/archivesink.h"

#include <QFileInfo>

#include <cerrno>

namespace parketon::join {

namespace {

// "WxH" (or "N" for a square), each side a positive whole number.
std::pair<int, int> ParsePositivePair(const QString& option, const QString& text) {
    // Without a cross the whole text serves for both sides, so "44" gives 44 by 44. Only the first
    // cross splits: "44x30x2" leaves "30x2" as the second side, which is no number and is refused.
    const qsizetype cross = text.indexOf(u'x', 0, Qt::CaseInsensitive);
    const QString first = cross < 0 ? text : text.left(cross);
    const QString second = cross < 0 ? text : text.mid(cross + 1);
    bool okFirst = false, okSecond = false;
    const int a = first.toInt(&okFirst);
    const int b = second.toInt(&okSecond);
    // The flags catch empty, non-numeric and overflowing sides, such as the second one in "44x";
    // the comparisons catch zero and negative ones.
    if (!okFirst || !okSecond || a < 1 || b < 1) {
        throw UsageError(
            QStringLiteral("--%1 wants WIDTHxHEIGHT in pixels, not \"%2\"").arg(option, text));
    }
    return {a, b};
}

// --out and the settings of the picture it writes, or --verify and its --tolerance.
void ParseOutOrVerify(const JoinOptions& o, JoinRequest& request) {
    const cli::CommandLine& line = o.line;
    if (line.isSet(o.out) == line.isSet(o.verify)) {
        throw UsageError(QStringLiteral("give either --out PICTURE or --verify PICTURE"));
    }
    request.out = line.value(o.out);
    request.verify = line.value(o.verify);
    if (line.isSet(o.out)) {
        if (request.out.isEmpty()) throw UsageError(QStringLiteral("--out wants a file name"));
        const QString suffix = QFileInfo(request.out).suffix();
        if (!engine::CanWritePicture(suffix)) {
            throw UsageError(
                QStringLiteral("cannot write a picture of type \"%1\": end --out in %2")
                    .arg(suffix, SpokenList(NamesIn(engine::kTileFormatNames, u".") +
                                            QStringList{QStringLiteral(".tif")})));
        }
    }
    // The encoder settings, each only for the picture format that reads it, as in the cutter.
    // (No --out: no suffix, no format.)
    request.encoder =
        o.common.encoderSettings(line, engine::TileFormatNamed(QFileInfo(request.out).suffix()));
    if (line.isSet(o.verify) && request.verify.isEmpty()) {
        throw UsageError(QStringLiteral("--verify wants a picture"));
    }
    if (line.isSet(o.layer)) {
        request.layer = line.value(o.layer);
        if (!line.isSet(o.out) || QFileInfo(request.out).suffix().toLower() != u"png") {
            throw UsageError(QStringLiteral("--layer %1 rebuilds a mask: give --out FILE.png")
                                 .arg(request.layer));
        }
    }
    if (line.isSet(o.tolerance)) {
        bool ok = false;
        request.tolerance = line.value(o.tolerance).toInt(&ok);
        if (!ok || request.tolerance < 0 || request.tolerance > 255) {
            throw UsageError(QStringLiteral("--tolerance wants a number from 0 to 255, not \"%1\"")
                                 .arg(line.value(o.tolerance)));
        }
    }
}

// A folder of the window's tiles, with --tile, --size and --background.
void ParseFolder(const JoinOptions& o, const QString& folder, JoinRequest& request) {
    const cli::CommandLine& line = o.line;
    if (!line.isSet(o.tile) || !line.isSet(o.size)) {
        throw UsageError(QStringLiteral(
            "a folder of tiles carries no manifest: give --tile WxH and --size WxH"));
    }
    if (line.isSet(o.tiles)) {
        throw UsageError(QStringLiteral("--tiles is for manifests; the folder is given"));
    }
    request.folder = folder;
    if (const std::optional<QRgb> colour = o.common.backgroundColour(line)) {
        request.background = *colour;
    }
    const auto [tw, th] = ParsePositivePair(o.tile.name, line.value(o.tile));
    const auto [pw, ph] = ParsePositivePair(o.size.name, line.value(o.size));
    request.tile = engine::TileSize{tw, th};
    request.size = QSize(pw, ph);
}

// The manifests of one cut, or the archive it wrote, and --tiles.
void ParseManifests(const JoinOptions& o, const QStringList& given, JoinRequest& request) {
    const cli::CommandLine& line = o.line;
    // A manifest that is not there is reported as such, whatever options come with it.
    for (const QString& path : given) {
        if (!QFileInfo::exists(path)) throw FileOpenError(path, ENOENT);
    }
    if (line.isSet(o.tile) || line.isSet(o.size)) {
        throw UsageError(
            QStringLiteral("--tile and --size are for a folder of tiles; a manifest knows them"));
    }
    if (line.isSet(o.common.background)) {
        throw UsageError(
            QStringLiteral("--background is for a folder of tiles; a manifest "
                           "records its cut's background"));
    }
    request.manifests = given;
    request.tilesFolder = line.value(o.tiles);
    for (const QString& path : given) {
        if (!path.endsWith(QLatin1StringView(".samples.json"))) continue;
        if (given.size() > 1 || line.isSet(o.tiles)) {
            throw UsageError(QStringLiteral("a manifest of shards (\"%1\") names its shards, "
                                            "beside it: give it alone")
                                 .arg(path));
        }
        request.samples = path;
        request.manifests.clear();
        return;
    }
    for (const QString& path : given) {
        if (!engine::ArchiveKindOf(path)) continue;
        if (given.size() > 1 || line.isSet(o.tiles)) {
            throw UsageError(QStringLiteral("an archive (\"%1\") holds its own manifest and "
                                            "tiles: give it alone")
                                 .arg(path));
        }
        request.archive = path;
    }
}

// A pyramid parketon-cut --layout wrote: its description says what it is.
void ParsePyramid(const JoinOptions& o, const QString& pyramid, JoinRequest& request) {
    if (o.line.isSet(o.tiles)) {
        throw UsageError(QStringLiteral("--tiles is for manifests; a pyramid holds its tiles"));
    }
    request.pyramid = pyramid;
    if (const std::optional<QRgb> colour = o.common.backgroundColour(o.line)) {
        request.background = *colour;
    }
}

}  // namespace

JoinOptions::JoinOptions()
    : line(QStringLiteral("parketon-join"),
           {QStringLiteral(
                "Puts the tiles of a cut back together (--out) or proves that they hold the "
                "picture and that their folders hold no unlisted file the cut could have named "
                "(--verify). Give the manifest(s) parketon-cut wrote (several for the shares of "
                "one cut), or a folder of the window's tiles (<col>-<row>.bmp) with --tile and "
                "--size, or a .zip (.szi) or .tar parketon-cut wrote (it holds its manifest). "
                "A pyramid parketon-cut made (its .dzi or folder, or its archive) is "
                "checked level by level against the picture, or rebuilt from its full-size "
                "level."),
            QStringLiteral("Exit status: 0 done (verify: every pixel matches), 1 failed or a "
                           "difference found, 2 bad usage.")}) {
    line.addArgument(QStringLiteral("MANIFEST..."),
                     QStringLiteral("The cut's manifest(s), .json or .csv; or the .zip, .szi or "
                                    ".tar it wrote; or the NAME.samples.json beside its "
                                    "WebDataset shards; or FOLDER; or a pyramid."));

    const int work = line.addSection(QStringLiteral("Rebuild or verify"));
    out = line.addValue(work, QStringLiteral("out"), QStringLiteral("PICTURE"),
                        QStringLiteral("Write the rebuilt picture; the format by its extension "
                                       "(.bmp is written band by band; .png, .jpg, .webp, .tif, "
                                       "... whole)."));
    verify = line.addValue(work, QStringLiteral("verify"), QStringLiteral("PICTURE"),
                           QStringLiteral("Compare the tiles with PICTURE and write nothing."));
    layer = line.addValue(work, QStringLiteral("layer"), QStringLiteral("NAME"),
                          QStringLiteral("With --out FILE.png: rebuild the cut's mask NAME "
                                         "instead of the picture, at the mask's own size and "
                                         "in its form. (--verify proves every mask too.)"));
    tolerance = line.addValue(work, QStringLiteral("tolerance"), QStringLiteral("N"),
                              QStringLiteral("Levels a channel may differ by (lossy JPEG or WebP "
                                             "tiles), default 0."));
    tiles = line.addValue(work, QStringLiteral("tiles"), QStringLiteral("DIR"),
                          QStringLiteral("Where the manifests' tile files are (default: the "
                                         "folder the manifest names, else the manifest's own "
                                         "folder)."));

    const int folder = line.addSection(QStringLiteral("Folder mode"));
    tile = line.addValue(folder, QStringLiteral("tile"), QStringLiteral("WxH"),
                         QStringLiteral("Folder mode: the tiles' size, e.g. 44x44."));
    size = line.addValue(folder, QStringLiteral("size"), QStringLiteral("WxH"),
                         QStringLiteral("Folder mode: the picture's size."));

    const int shards = line.addSection(QStringLiteral("WebDataset shards"));
    mergeIndex = line.addValue(
        shards, QStringLiteral("merge-index"), QStringLiteral("OUT.json"),
        QStringLiteral("Merge the wids shard indexes given (the shares of a cluster's cut, in "
                       "share order) into OUT.json, and do nothing else."));
    mergeCoco = line.addValue(
        shards, QStringLiteral("merge-coco"), QStringLiteral("OUT.json"),
        QStringLiteral("Merge the COCO files given (one split's files of the shares of a "
                       "cluster's cut, in share order) into OUT.json, the ids counted on across "
                       "them, and do nothing else."));

    const int encoding = line.addSection(QStringLiteral("The --out picture's format"));
    const int memory = line.addSection(QStringLiteral("Memory"));
    const int other = line.addSection(QStringLiteral("Other"));
    common = cli::AddCommonOptions(
        line, cli::Tool::Join,
        {.encoding = encoding, .background = folder, .memory = memory, .other = other});
}

ParsedJoinCommandLine ParseJoinArguments(const QStringList& arguments) {
    JoinOptions options;
    ParsedJoinCommandLine parsed;
    switch (cli::ParseCommandLine(options.line, options.common, arguments)) {
        case cli::Asked::Help:
            parsed.action = ParsedJoinCommandLine::Action::Help;
            parsed.text = options.line.helpText();
            return parsed;
        case cli::Asked::Version:
            parsed.action = ParsedJoinCommandLine::Action::Version;
            parsed.text =
                QStringLiteral("parketon-join %1\n").arg(QStringLiteral(PARKETON_JOIN_VERSION));
            return parsed;
        case cli::Asked::Run:
            break;
    }
    if (options.line.isSet(options.mergeCoco)) {
        // COCO files only: no picture is read or written.
        parsed.action = ParsedJoinCommandLine::Action::MergeCoco;
        parsed.text = options.line.value(options.mergeCoco);
        parsed.indexes = options.line.positionalArguments();
        if (parsed.text.isEmpty()) throw UsageError(QStringLiteral("--merge-coco wants a file"));
        if (parsed.indexes.isEmpty()) throw UsageError(QStringLiteral("no COCO file given"));
        for (const QString& given : options.line.givenOptions()) {
            if (given != options.mergeCoco.name && given != options.common.quiet.name) {
                throw UsageError(
                    QStringLiteral("--merge-coco cannot be used with --%1").arg(given));
            }
        }
        return parsed;
    }
    if (options.line.isSet(options.mergeIndex)) {
        // Shard indexes only: no picture is read or written.
        parsed.action = ParsedJoinCommandLine::Action::MergeIndex;
        parsed.text = options.line.value(options.mergeIndex);
        parsed.indexes = options.line.positionalArguments();
        if (parsed.text.isEmpty()) throw UsageError(QStringLiteral("--merge-index wants a file"));
        if (parsed.indexes.isEmpty()) throw UsageError(QStringLiteral("no shard index given"));
        for (const QString& given : options.line.givenOptions()) {
            if (given != options.mergeIndex.name && given != options.common.quiet.name) {
                throw UsageError(
                    QStringLiteral("--merge-index cannot be used with --%1").arg(given));
            }
        }
        return parsed;
    }
    JoinRequest& request = parsed.request;
    request.memory = options.common.memoryBudget(options.line);
    ParseOutOrVerify(options, request);
    const QStringList given = options.line.positionalArguments();
    if (given.isEmpty()) throw UsageError(QStringLiteral("no manifest or folder given"));
    if (given.size() == 1 && !options.line.isSet(options.tile) &&
        !options.line.isSet(options.size) &&
        (engine::LooksLikePyramid(given.front()) ||
         (engine::ArchiveKindOf(given.front()) && QFileInfo(given.front()).isFile() &&
          engine::ArchiveHoldsPyramid(given.front())))) {
        ParsePyramid(options, given.front(), request);
    } else if (given.size() == 1 && QFileInfo(given.front()).isDir()) {
        ParseFolder(options, given.front(), request);
    } else {
        ParseManifests(options, given, request);
    }
    request.quiet = options.line.isSet(options.common.quiet);
    return parsed;
}

}  // namespace parketon::join

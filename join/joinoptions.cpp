/*
 * Turns the command line of parketon-join into a JoinRequest, or into the text to print for help
 * and version. Checks run in a fixed order: parser errors, help and version, repeated options, the
 * choice between --out and --verify, encoder settings, tolerance, and last the positional
 * arguments, which decide between folder and manifest mode. Each mode refuses the options that
 * only the other can use. Bad usage is thrown as UsageError, so a returned request has exactly one
 * of out and verify filled and its folder, manifests and archive fields agree with each other.
 */
#include "join/joinoptions.h"

#include "cli/backgroundoption.h"
#include "cli/memoryoption.h"

#include "engine/join/joiner.h"
#include "engine/output/archivesink.h"

#include <QCommandLineParser>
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

}  // namespace

ParsedJoinCommandLine ParseJoinArguments(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Puts the tiles of a cut back together (--out) or proves that they hold the picture\n"
        "and that their folders hold no unlisted file the cut could have named (--verify).\n"
        "Give the manifest(s) parketon-cut wrote (several for the shares of one cut), or a\n"
        "folder of the window's tiles (<col>-<row>.bmp) with --tile and --size, or a .zip or\n"
        ".tar parketon-cut wrote (it holds its manifest).\n\n"
        "Exit status: 0 done (verify: every pixel matches), 1 failed or a difference found,\n"
        "2 bad usage."));
    // A word after a single dash is one long option: "-out" means --out, not the letters o, u and
    // t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption out(
        QStringLiteral("out"),
        QStringLiteral("Write the rebuilt picture; the format by its extension (.bmp is written "
                       "band by band; .png, .jpg, .webp, .tif, ... whole)."),
        QStringLiteral("PICTURE"));
    const QCommandLineOption verify(
        QStringLiteral("verify"),
        QStringLiteral("Compare the tiles with PICTURE and write nothing."),
        QStringLiteral("PICTURE"));
    const QCommandLineOption tolerance(
        QStringLiteral("tolerance"),
        QStringLiteral("Levels a channel may differ by (lossy JPEG or WebP tiles), default 0."),
        QStringLiteral("N"));
    const QCommandLineOption tile(QStringLiteral("tile"),
                                  QStringLiteral("Folder mode: the tiles' size, e.g. 44x44."),
                                  QStringLiteral("WxH"));
    const QCommandLineOption size(QStringLiteral("size"),
                                  QStringLiteral("Folder mode: the picture's size."),
                                  QStringLiteral("WxH"));
    const QCommandLineOption tiles(
        QStringLiteral("tiles"),
        QStringLiteral("Where the manifests' tile files are (default: the folder the manifest "
                       "names, else the manifest's own folder)."),
        QStringLiteral("DIR"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("No progress on standard error."));
    // The default in the help text comes from the encoder's own constant, so the two cannot drift
    // apart.
    const QCommandLineOption compression(
        QStringLiteral("compression"),
        QStringLiteral("A .png picture's compression, 0 (none, fastest) to 9 (smallest, "
                       "slowest); default %1, as parketon-cut's.")
            .arg(engine::EncoderSettings::kDefaultPngCompression),
        QStringLiteral("0-9"));
    const QCommandLineOption quality(
        QStringLiteral("quality"),
        QStringLiteral("A .jpg or lossy .webp picture's quality, 1 to 100 (default %1).")
            .arg(engine::EncoderSettings::kDefaultQuality),
        QStringLiteral("1-100"));
    const QCommandLineOption lossless(
        QStringLiteral("lossless"),
        QStringLiteral("A .webp picture without loss (the exact pixels) instead of a lossy one."));
    const QCommandLineOption background(
        QStringLiteral("background"),
        QStringLiteral("Folder mode: the colour the original's alpha was laid over, as "
                       "parketon-cut's --background (default black); a manifest records its "
                       "cut's own."),
        QStringLiteral("COLOR"));
    parser.addOptions({help, version, out, verify, tolerance, tile, size, tiles, quiet, compression,
                       quality, lossless, background});
    // The cutter's text speaks of tiles; here the budget is only the --verify picture's.
    QCommandLineOption memory = cli::MemoryOption();
    // The option itself is shared through cli::MemoryOption; only its help text is replaced here,
    // and that must happen before the parser takes its copy.
    memory.setDescription(QStringLiteral(
        "Memory the --verify picture may take decoded whole, e.g. 512M, 2G or 1.5G (default: "
        "half of the machine's memory). A picture read band by band (uncompressed BMP, PNG not "
        "interlaced, sequential JPEG, most TIFF layouts) needs no more than a band; any other "
        "is refused before decoding when larger."));
    parser.addOption(memory);
    parser.addPositionalArgument(
        QStringLiteral("MANIFEST..."),
        QStringLiteral("The cut's manifest(s), .json or .csv; or the .zip or .tar it wrote; or "
                       "FOLDER."));

    // parse() only reports a failure, whereas process() would print and end the program itself.
    // That lets errors be thrown and the help text be returned to the caller.
    if (!parser.parse(arguments)) throw UsageError(parser.errorText());

    ParsedJoinCommandLine parsed;
    // Help and version are answered before the checks below, so --help works without --out or a
    // manifest. An unknown option beside it has already failed in parse().
    if (parser.isSet(help)) {
        parsed.action = ParsedJoinCommandLine::Action::Help;
        parsed.text = parser.helpText();
        const qsizetype options = parsed.text.indexOf(QStringLiteral(" [options]"));
        if (parsed.text.startsWith(QStringLiteral("Usage: ")) && options > 0) {
            // The program path between "Usage: " (7 characters) and " [options]" gives way to the
            // plain name. In "Usage: ./bin/pj [options]" the second mark is at 15, so 15 - 7 = 8
            // characters are replaced. Text of another shape is left as it is.
            parsed.text.replace(7, options - 7, QStringLiteral("parketon-join"));
        }
        if (!parsed.text.endsWith(u'\n')) parsed.text += u'\n';
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.action = ParsedJoinCommandLine::Action::Version;
        parsed.text =
            QStringLiteral("parketon-join %1\n").arg(QStringLiteral(PARKETON_JOIN_VERSION));
        return parsed;
    }
    // optionNames() lists a name once for every time it was given, while value() returns only the
    // last value; without this check an earlier --out would be dropped silently.
    for (const QString& option : parser.optionNames()) {
        if (parser.optionNames().count(option) > 1) {
            throw UsageError(QStringLiteral("--%1 given more than once").arg(option));
        }
    }

    JoinRequest& request = parsed.request;
    if (parser.isSet(memory)) request.memory = cli::ParseMemory(parser.value(memory));
    // Equal means both or neither. Past this point exactly one of the two is set.
    if (parser.isSet(out) == parser.isSet(verify)) {
        throw UsageError(QStringLiteral("give either --out PICTURE or --verify PICTURE"));
    }
    request.out = parser.value(out);
    request.verify = parser.value(verify);
    if (parser.isSet(out)) {
        // An empty name is refused first; it has no suffix and would otherwise get the message
        // about picture types.
        if (request.out.isEmpty()) throw UsageError(QStringLiteral("--out wants a file name"));
        const QString suffix = QFileInfo(request.out).suffix();
        if (!engine::CanWritePicture(suffix)) {
            throw UsageError(QStringLiteral("cannot write a picture of type \"%1\": end --out in "
                                            ".bmp, .png, .jpg, .webp or .tif")
                                 .arg(suffix));
        }
    }
    // The encoder settings, each only for the picture format that reads it, as in the cutter.
    // (No --out: no suffix, no format.)
    const std::optional<engine::TileFormat> format =
        engine::TileFormatNamed(QFileInfo(request.out).suffix());
    // With --verify there is no format, so all three are false and every encoder option is refused
    // below. The same goes for formats such as .tif and .bmp.
    const bool png = format && *format == engine::TileFormat::Png;
    const bool jpg = format && *format == engine::TileFormat::Jpg;
    const bool webp = format && *format == engine::TileFormat::Webp;
    const auto refuseUnless = [&](const QCommandLineOption& option, bool used,
                                  const char* forWhat) {
        // An option that was not given passes whatever the format; one that would have no effect
        // is an error rather than being ignored.
        if (parser.isSet(option) && !used) {
            throw UsageError(QStringLiteral("--%1 is for a %2 --out picture")
                                 .arg(option.names().constFirst(), QLatin1String(forWhat)));
        }
    };
    refuseUnless(compression, png, "PNG");
    refuseUnless(lossless, webp, "WebP");
    refuseUnless(quality, jpg || webp, "JPEG or WebP");
    // The encoder settings are touched only when the option is given, so their own defaults stand
    // otherwise.
    if (parser.isSet(compression)) {
        request.encoder.pngCompression =
            NumberIn(QStringLiteral("compression"), parser.value(compression), 0, 9);
    }
    if (parser.isSet(quality)) {
        request.encoder.quality =
            NumberIn(QStringLiteral("quality"), parser.value(quality), 1, 100);
    }
    request.encoder.lossless = parser.isSet(lossless);
    // A .webp picture lets both options through the format checks above, so the pair has to be
    // refused here.
    if (request.encoder.lossless && parser.isSet(quality)) {
        throw UsageError(QStringLiteral("--quality is for lossy WebP, not with --lossless"));
    }
    // Join() tells its two jobs apart by whether request.verify is empty. An empty --verify let
    // through would start a join with no output name.
    if (parser.isSet(verify) && request.verify.isEmpty()) {
        throw UsageError(QStringLiteral("--verify wants a picture"));
    }
    if (parser.isSet(tolerance)) {
        bool ok = false;
        request.tolerance = parser.value(tolerance).toInt(&ok);
        // Text that is no number converts to 0, which is a valid tolerance, so the flag must be
        // checked along with the range.
        if (!ok || request.tolerance < 0 || request.tolerance > 255) {
            throw UsageError(QStringLiteral("--tolerance wants a number from 0 to 255, not \"%1\"")
                                 .arg(parser.value(tolerance)));
        }
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) throw UsageError(QStringLiteral("no manifest or folder given"));
    // Folder mode needs one argument that is an existing directory. A missing path counts as a
    // manifest and is reported as not found below.
    const bool folderMode = positional.size() == 1 && QFileInfo(positional.front()).isDir();
    if (folderMode) {
        // Both sizes are needed because nothing else tells how the tiles were laid out; Join()
        // relies on the tile size being there whenever the folder is set.
        if (!parser.isSet(tile) || !parser.isSet(size)) {
            throw UsageError(
                QStringLiteral("a folder of tiles carries no manifest: give --tile "
                               "WxH and --size WxH"));
        }
        if (parser.isSet(tiles)) {
            throw UsageError(QStringLiteral("--tiles is for manifests; the folder is given"));
        }
        // A filled folder is also the mark of this mode: Join() looks at it to choose the tile
        // source and the background, and to skip the search for unlisted files.
        request.folder = positional.front();
        if (parser.isSet(background))
            request.background = cli::ParseBackground(parser.value(background));
        const auto [tw, th] = ParsePositivePair(QStringLiteral("tile"), parser.value(tile));
        const auto [pw, ph] = ParsePositivePair(QStringLiteral("size"), parser.value(size));
        request.tile = engine::TileSize{tw, th};
        request.size = QSize(pw, ph);
    } else {
        // A manifest that is not there is reported as such, whatever options come with it.
        for (const QString& path : positional) {
            if (!QFileInfo::exists(path)) throw FileOpenError(path, ENOENT);
        }
        // Either one alone is enough to be refused, since the manifest's own sizes are used.
        if (parser.isSet(tile) || parser.isSet(size)) {
            throw UsageError(
                QStringLiteral("--tile and --size are for a folder of tiles; a "
                               "manifest knows them"));
        }
        if (parser.isSet(background)) {
            throw UsageError(
                QStringLiteral("--background is for a folder of tiles; a manifest "
                               "records its cut's background"));
        }
        // An archive is put in this list too; Join() therefore has to look at request.archive
        // before it reads the list as manifests.
        request.manifests = positional;
        // Empty when --tiles was not given, which stands for the default place described in the
        // option's help.
        request.tilesFolder = parser.value(tiles);
        for (const QString& given : positional) {
            if (!engine::ArchiveKindOf(given)) continue;
            // The loop visits every argument, so an archive is found wherever it stands: "a.json
            // b.zip" passes the first and is refused at the second. Once request.archive is set,
            // it was the only argument, and --tiles was not given.
            if (positional.size() > 1 || parser.isSet(tiles)) {
                throw UsageError(QStringLiteral("an archive (\"%1\") holds its own manifest and "
                                                "tiles: give it alone")
                                     .arg(given));
            }
            request.archive = given;
        }
    }
    request.quiet = parser.isSet(quiet);
    return parsed;
}

}  // namespace parketon::join

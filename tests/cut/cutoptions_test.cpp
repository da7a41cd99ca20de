#include "cut/cutoptions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QSet>

namespace {

using parketon::cut::CutRequest;
using parketon::cut::ParseCutArguments;
using parketon::cut::ParsedCommandLine;
using parketon::engine::EdgeMode;
using parketon::engine::TileFormat;

// The program name goes in front because the parser is given a whole argument vector; without it
// the first real argument would stand in that place. Words are read as UTF-8.
QStringList Args(std::initializer_list<const char*> list) {
    QStringList args{QStringLiteral("parketon-cut")};
    for (const char* a : list) args << QString::fromUtf8(a);
    return args;
}

// For command lines that must be accepted. The action is checked with EXPECT because Google Test's
// ASSERT macros need a function returning void, so after a mismatch the request is still returned
// and compared. A refusal leaves as an exception and fails the calling test.
CutRequest Parse(std::initializer_list<const char*> list) {
    const ParsedCommandLine parsed = ParseCutArguments(Args(list));
    EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Cut);
    return parsed.request;
}

TEST(CutOptions, DefaultsAreTheWindowsExport) {
    // A lone picture name is the smallest accepted command line, so every value below is what the
    // parser fills in by itself.
    const CutRequest r = Parse({"pic.bmp"});
    EXPECT_EQ(r.pictures, QStringList{QStringLiteral("pic.bmp")});
    EXPECT_TRUE(r.pictureList.isEmpty());
    EXPECT_FALSE(r.keepGoing);
    EXPECT_EQ(r.shardIndex, 0);
    // Index 0 of 1 is the whole batch, so code that shards needs no separate case for "no
    // sharding".
    EXPECT_EQ(r.shardCount, 1);
    // Neither size is filled in here: an empty optional keeps "not given" apart from a size that
    // was typed.
    EXPECT_FALSE(r.tile.has_value());
    EXPECT_FALSE(r.grid.has_value());
    EXPECT_EQ(r.nameTemplate, QStringLiteral("{col}-{row}.bmp"));
    EXPECT_EQ(r.format, TileFormat::Bmp);
    EXPECT_EQ(r.edge, EdgeMode::Pad);
    // The value is laid out as alpha, red, green, blue, so this is opaque black.
    EXPECT_EQ(r.background, 0xff000000u);
    // Just a lower bound is checked, so the default number of jobs is free to differ between
    // machines.
    EXPECT_GE(r.jobs, 1);
    EXPECT_FALSE(r.dryRun || r.quiet || r.resume);
    EXPECT_TRUE(r.manifest.isEmpty());
}

TEST(CutOptions, ReadsEveryOption) {
    // Mixes both spellings of a value, "--edge keep" in two words and "--edge=keep" in one, and
    // ends with three flags before the picture. If a flag took a value, it would swallow the word
    // after it.
    const CutRequest r =
        Parse({"--tile", "64x32", "--out", "tiles", "--name", "t_{i:04}.png", "--edge=keep",
               "--background", "#102030", "--jobs", "3", "--manifest", "m.csv", "--dry-run",
               "--quiet", "--resume", "in.png"});
    ASSERT_TRUE(r.tile.has_value());
    EXPECT_EQ(r.tile->width, 64);
    EXPECT_EQ(r.tile->height, 32);
    EXPECT_EQ(r.outDir, QStringLiteral("tiles"));
    EXPECT_EQ(r.nameTemplate, QStringLiteral("t_{i:04}.png"));
    EXPECT_EQ(r.format, TileFormat::Png);  // from the name's extension
    EXPECT_EQ(r.edge, EdgeMode::Keep);
    // Six hex digits carry no alpha; the parser supplies ff, so #102030 becomes 0xff102030.
    EXPECT_EQ(r.background, 0xff102030u);
    EXPECT_EQ(r.jobs, 3);
    EXPECT_EQ(r.manifest, QStringLiteral("m.csv"));
    EXPECT_TRUE(r.dryRun && r.quiet && r.resume);
}

TEST(CutOptions, BatchAndShardOptions) {
    // Pictures may stand before, between and after options. The "-" after --from is taken as that
    // option's value, not as a picture or an option.
    const CutRequest r = Parse({"a.bmp", "--from", "-", "b.png", "--keep-going", "--shard", "3/8",
                                "--out", "tiles/{dir}/{stem}", "--name", "{stem}_{col}_{row}.bmp"});
    EXPECT_EQ(r.pictures, (QStringList{QStringLiteral("a.bmp"), QStringLiteral("b.png")}));
    EXPECT_EQ(r.pictureList, QStringLiteral("-"));
    EXPECT_TRUE(r.keepGoing);
    // The index counts from 0: with 8 shards it runs from 0 to 7, which is why "4/4" is among the
    // refused values further down.
    EXPECT_EQ(r.shardIndex, 3);
    EXPECT_EQ(r.shardCount, 8);
    // The picture fields are kept for each picture to fill in.
    EXPECT_EQ(r.outDir, QStringLiteral("tiles/{dir}/{stem}"));
    EXPECT_EQ(r.nameTemplate, QStringLiteral("{stem}_{col}_{row}.bmp"));
    // A list given by --from is enough on its own; with neither a list nor a picture the parser
    // refuses with "no picture given".
    EXPECT_TRUE(Parse({"--from", "list.txt"}).pictures.isEmpty());
    EXPECT_EQ(Parse({"--shard", "0/1", "p.bmp"}).shardCount, 1);
}

TEST(CutOptions, SizesFormatsAndNames) {
    EXPECT_EQ(Parse({"--tile", "100", "p.bmp"}).tile->height, 100);  // N means N x N
    // A leading zero does not mean octal: 044 is 44, not 36. The separator may be a capital X.
    EXPECT_EQ(Parse({"--tile", "044X7", "p.bmp"}).tile->width, 44);
    const CutRequest grid = Parse({"--grid", "4x3", "p.bmp"});
    EXPECT_EQ(grid.grid->Columns, 4);
    EXPECT_EQ(grid.grid->Rows, 3);
    // Without --name, the format also sets the extension of the default template, so names and
    // contents agree.
    const CutRequest jpg = Parse({"--format", "jpg", "p.bmp"});
    EXPECT_EQ(jpg.format, TileFormat::Jpg);
    EXPECT_EQ(jpg.nameTemplate, QStringLiteral("{col}-{row}.jpg"));
    // An extension that names no format, such as .tile, is accepted when --format decides. Without
    // --format the parser would have nothing to go by and refuses.
    const CutRequest png = Parse({"--format", "png", "--name", "{i}.tile", "p.bmp"});
    EXPECT_EQ(png.format, TileFormat::Png);
    EXPECT_EQ(Parse({"--edge", "drop", "p.bmp"}).edge, EdgeMode::Drop);
}

// Every name of every table is taken by its option and gives its value; no name is there twice
// (a second one would leave its value unreachable).
TEST(CutOptions, EveryNameOfTheTablesIsTakenByItsOption) {
    using namespace parketon::engine;
    const auto unique = [](const QStringList& names) {
        return QSet<QString>(names.begin(), names.end()).size() == names.size();
    };
    EXPECT_TRUE(unique(NamesIn(kEdgeModeNames)));
    EXPECT_TRUE(unique(NamesIn(kTileFormatNames) + QStringList{QStringLiteral("jpeg")}));
    EXPECT_TRUE(unique(NamesIn(kPyramidLayoutNames) + QStringList{QStringLiteral("flat")}));
    EXPECT_TRUE(unique(NamesIn(kPyramidDepthNames)));
    EXPECT_TRUE(unique(NamesIn(kJpegSubsampleNames)));
    const auto word = [](QStringView name) { return name.toString().toStdString(); };
    for (const auto& entry : kEdgeModeNames) {
        SCOPED_TRACE(word(entry.name));
        EXPECT_EQ(Parse({"--edge", word(entry.name).c_str(), "p.bmp"}).edge, entry.value);
    }
    for (const auto& entry : kTileFormatNames) {
        for (const QStringView name : {entry.name, entry.alias}) {
            if (name.isEmpty()) continue;
            SCOPED_TRACE(word(name));
            EXPECT_EQ(Parse({"--format", word(name).c_str(), "p.bmp"}).format, entry.value);
            const std::string upper = name.toString().toUpper().toStdString();
            EXPECT_EQ(Parse({"--format", upper.c_str(), "p.bmp"}).format, entry.value);
            const std::string tiles = "{col}-{row}." + word(name);
            EXPECT_EQ(Parse({"--name", tiles.c_str(), "p.bmp"}).format, entry.value);
        }
    }
    for (const auto& entry : kPyramidLayoutNames) {
        SCOPED_TRACE(word(entry.name));
        const CutRequest r = Parse({"--layout", word(entry.name).c_str(), "p.bmp"});
        ASSERT_TRUE(r.pyramid.has_value());
        EXPECT_EQ(r.pyramid->layout, entry.value);
    }
    for (const auto& entry : kPyramidDepthNames) {
        SCOPED_TRACE(word(entry.name));
        const CutRequest r =
            Parse({"--layout", "zoomify", "--depth", word(entry.name).c_str(), "p.bmp"});
        ASSERT_TRUE(r.pyramid.has_value());
        EXPECT_EQ(r.pyramid->depth, entry.value);
    }
    for (const auto& entry : kJpegSubsampleNames) {
        SCOPED_TRACE(word(entry.name));
        EXPECT_EQ(Parse({"--format", "jpg", "--subsample", word(entry.name).c_str(), "p.bmp"})
                      .encoder.subsample,
                  entry.value);
    }
}

TEST(CutOptions, EncoderSettingsTakeTheirWholeRange) {
    // The quality has its default even when the format is PNG, which takes no --quality; the field
    // is always filled.
    const CutRequest defaults = Parse({"--format", "png", "p.bmp"});
    EXPECT_EQ(defaults.encoder.pngCompression, 2);
    EXPECT_EQ(defaults.encoder.quality, 75);
    EXPECT_FALSE(defaults.encoder.lossless);
    // Both ends of the range are accepted; -1 and 10, just outside it, are in the table of
    // refusals.
    for (const int level : {0, 9}) {
        // The string needs a name of its own: the argument list holds just the pointer from
        // c_str(), which must stay valid until the parser has copied the text.
        const std::string text = std::to_string(level);
        EXPECT_EQ(Parse({"--format", "png", "--compression", text.c_str(), "p.bmp"})
                      .encoder.pngCompression,
                  level);
    }
    // Each end is tried for both formats that have a quality, JPEG chosen by --format and WebP by
    // the extension in --name.
    for (const int quality : {1, 100}) {
        const std::string text = std::to_string(quality);
        EXPECT_EQ(Parse({"--format=jpg", "--quality", text.c_str(), "p.bmp"}).encoder.quality,
                  quality);
        EXPECT_EQ(
            Parse({"--name", "t{i}.webp", "--quality", text.c_str(), "p.bmp"}).encoder.quality,
            quality);
    }
    // The extension is matched without regard to case, so .WebP selects WebP and makes --lossless
    // acceptable.
    const CutRequest webp = Parse({"--name", "{col}_{row}.WebP", "--lossless", "p.bmp"});
    EXPECT_EQ(webp.format, TileFormat::Webp);
    EXPECT_TRUE(webp.encoder.lossless);
    EXPECT_EQ(Parse({"--format", "webp", "p.bmp"}).nameTemplate,
              QStringLiteral("{col}-{row}.webp"));
}

// --subsample for JPEG tiles, flat or pyramid; a pyramid's --suffix as vips dzsave takes it:
// the extension as written, the format it names, and vips's Q and subsample-mode after it.
TEST(CutOptions, SubsamplingAndPyramidSuffixes) {
    using parketon::engine::JpegSubsample;
    const struct {
        // The words live in arrays that last as long as the table, because the table is
        // initialised directly with braces. Copying rows into a container that outlives it would
        // copy just the reference to those arrays.
        std::initializer_list<const char*> args;
        TileFormat format;
        // Comes from --quality or from Q in the suffix, and is 75 when neither is given. The
        // zoomify row shows the two sources combined: the suffix sets the subsampling and
        // --quality sets 60.
        int quality;
        JpegSubsample subsample;
        const char* extension;  // of a pyramid's tiles when --suffix gives it, else null
    } cases[] = {
        {{"--format", "jpg", "p.bmp"}, TileFormat::Jpg, 75, JpegSubsample::Auto, nullptr},
        {{"--format", "jpg", "--subsample", "off", "p.bmp"},
         TileFormat::Jpg,
         75,
         JpegSubsample::Off,
         nullptr},
        {{"--name", "{i}.jpeg", "--quality", "95", "--subsample=on", "p.bmp"},
         TileFormat::Jpg,
         95,
         JpegSubsample::On,
         nullptr},
        {{"--layout", "dz", "--subsample", "AUTO", "p.bmp"},
         TileFormat::Jpg,
         75,
         JpegSubsample::Auto,
         nullptr},
        {{"--layout", "dz", "--suffix", ".jpg", "p.bmp"},
         TileFormat::Jpg,
         75,
         JpegSubsample::Auto,
         "jpg"},
        {{"--layout", "dz", "--suffix", ".JPG[Q=90]", "p.bmp"},
         TileFormat::Jpg,
         90,
         JpegSubsample::Auto,
         "JPG"},
        {{"--layout", "google", "--suffix", ".jpeg[Q=95,subsample_mode=on]", "p.bmp"},
         TileFormat::Jpg,
         95,
         JpegSubsample::On,
         "jpeg"},
        {{"--layout", "zoomify", "--suffix", ".jpg[subsample-mode=off]", "--quality", "60",
          "p.bmp"},
         TileFormat::Jpg,
         60,
         JpegSubsample::Off,
         "jpg"},
        {{"--layout", "dz", "--suffix", ".png", "--compression", "9", "p.bmp"},
         TileFormat::Png,
         75,
         JpegSubsample::Auto,
         "png"},
        {{"--layout", "dz", "--suffix", ".webp[Q=40]", "--format", "webp", "p.bmp"},
         TileFormat::Webp,
         40,
         JpegSubsample::Auto,
         "webp"},
    };
    for (const auto& c : cases) {
        const QStringList args = Args(c.args);
        SCOPED_TRACE(args.join(u' ').toStdString());
        const CutRequest r = ParseCutArguments(args).request;
        EXPECT_EQ(r.format, c.format);
        EXPECT_EQ(r.encoder.quality, c.quality);
        EXPECT_EQ(r.encoder.subsample, c.subsample);
        // The extension keeps its spelling while the format is matched without case: ".JPG[Q=90]"
        // gives the extension "JPG", the JPEG format and quality 90, with the bracketed part
        // removed.
        if (c.extension) {
            // Must be an ASSERT, since the next line dereferences the optional. A failure here
            // leaves the whole test, so later rows are not run.
            ASSERT_TRUE(r.pyramid.has_value());
            EXPECT_EQ(r.pyramid->extension, QString::fromLatin1(c.extension));
        } else {
            // Holds for two kinds of row: a flat cut has no pyramid at all, and a pyramid without
            // --suffix has one whose extension is unset.
            EXPECT_FALSE(r.pyramid && r.pyramid->extension);
        }
    }
    // Listed with their choices, where the man page and the shell completion find them.
    const QString help = ParseCutArguments(Args({"--help"})).text;
    EXPECT_TRUE(help.contains(QStringLiteral("--subsample <auto|on|off>"))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("--suffix <.jpg|.jpeg|.png|.webp|.bmp>")))
        << help.toStdString();
}

// The refusals of the options parketon-join shares are in tests/cli, run against both tools.
TEST(CutOptions, RefusesBadUsage) {
    const struct {
        std::initializer_list<const char*> args;
        const char* message;
    } cases[] = {
        {{}, "no picture given"},
        {{"--from", "", "p.bmp"}, "--from wants"},
        {{"--shard", "4/4", "p.bmp"}, "--shard wants"},
        {{"--shard", "-1/4", "p.bmp"}, "--shard wants"},
        {{"--shard", "0/0", "p.bmp"}, "--shard wants"},
        {{"--shard", "1", "p.bmp"}, "--shard wants"},
        {{"--shard", "1/x", "p.bmp"}, "--shard wants"},
        {{"--shard", "0/1000001", "p.bmp"}, "--shard wants"},
        {{"--name", "{stem}{dir}{colour}.bmp", "p.bmp"}, "unknown field"},
        {{"--tile", "0x44", "p.bmp"}, "větší než 0x0"},
        {{"--tile", "44x-1", "p.bmp"}, "větší než 0x0"},
        {{"--tile", "44x", "p.bmp"}, "WIDTHxHEIGHT"},
        {{"--tile", "44x44", "--grid", "2x2", "p.bmp"}, "cannot be used together"},
        {{"--grid", "0x2", "p.bmp"}, "at least 1 column"},
        {{"--edge", "crop", "p.bmp"}, "pad, keep, drop or shift"},
        {{"--format", "gif", "p.bmp"}, "bmp, png, jpg or webp"},
        {{"--name", "{i}.png", "--quality", "80", "p.bmp"}, "--quality is for JPEG and WebP"},
        {{"--format", "png", "--subsample", "off", "p.bmp"},
         "--subsample is for JPEG, not for png tiles"},
        {{"--format", "jpg", "--subsample", "444", "p.bmp"},
         "--subsample is auto, on or off, not \"444\""},
        {{"--suffix", ".jpg", "p.bmp"}, "--suffix is for a pyramid"},
        {{"--layout", "dz", "--suffix", "jpg", "p.bmp"},
         "--suffix is .jpg, .jpeg, .png, .webp or .bmp"},
        {{"--layout", "dz", "--suffix", ".tif", "p.bmp"}, "not \".tif\""},
        {{"--layout", "dz", "--suffix", ".jpg[Q=90", "p.bmp"}, "not \".jpg[Q=90\""},
        {{"--layout", "dz", "--suffix", ".jpg[Q=90,Q=80]", "p.bmp"}, "not \".jpg[Q=90,Q=80]\""},
        {{"--layout", "dz", "--suffix", ".jpg", "--format", "png", "p.bmp"},
         "--suffix \".jpg\" is not for --format png tiles"},
        {{"--layout", "dz", "--suffix", ".jpg[Q=0]", "p.bmp"},
         "--suffix: Q is from 1 to 100, not \"0\""},
        {{"--layout", "dz", "--suffix", ".jpg[subsample-mode=444]", "p.bmp"},
         "--suffix: subsample-mode is auto, on or off, not \"444\""},
        {{"--layout", "dz", "--suffix", ".png[Q=90]", "p.bmp"},
         "--suffix: \"Q=90\" is not a setting of .png tiles here"},
        {{"--layout", "dz", "--suffix", ".webp[subsample-mode=on]", "p.bmp"},
         "\"subsample-mode=on\" is not a setting of .webp tiles"},
        {{"--layout", "dz", "--suffix", ".jpg[strip]", "p.bmp"}, "\"strip\" is not a setting"},
        {{"--layout", "dz", "--suffix", ".jpg[Q=90]", "--quality", "80", "p.bmp"},
         "--quality and --suffix's Q both set the quality"},
        {{"--layout", "dz", "--suffix", ".jpg[subsample-mode=on]", "--subsample", "on", "p.bmp"},
         "--subsample and --suffix's subsample-mode both set the subsampling"},
        {{"--layout", "dz", "--suffix", ".webp[Q=90]", "--lossless", "p.bmp"},
         "--suffix's Q is for lossy WebP, not with --lossless"},
        {{"--name", "{col}-{row}.tif", "p.bmp"}, "cannot tell the tile format"},
        {{"--name", "{col}-{row}.png", "--format", "bmp", "p.bmp"}, "ends in .png"},
        {{"--name", "{colour}.bmp", "p.bmp"}, "unknown field"},
        {{"--jobs", "0", "p.bmp"}, "--jobs wants"},
        {{"--jobs", "two", "p.bmp"}, "--jobs wants"},
        {{"--manifest", "m.txt", "p.bmp"}, ".json or .csv"},
        {{"--tile", "8", "--tile", "9", "p.bmp"}, "more than once"},
        {{"--out", "", "p.bmp"}, "--out wants"},
    };
    for (const auto& c : cases) {
        QStringList args = Args(c.args);
        SCOPED_TRACE(args.join(u' ').toStdString());
        try {
            ParseCutArguments(args);
            ADD_FAILURE() << "accepted";
        } catch (const parketon::cut::UsageError& error) {
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.message)))
                << error.message().toStdString();
        }
    }
}

// Text that cannot become an integer raises a different exception type from a number that is out
// of range for a tile. "44x-1" converts and is then refused as a usage error, while "abc" never
// converts.
TEST(CutOptions, NumbersThatAreNotNumbersGiveTheWindowsConversionError) {
    // The second value is 2147483648, one more than a signed 32-bit integer can hold, so overflow
    // is reported as a failed conversion and does not wrap to a negative size.
    for (const char* tile : {"abcx44", "44x2147483648"}) {
        SCOPED_TRACE(tile);
        try {
            ParseCutArguments(Args({"--tile", tile, "p.bmp"}));
            ADD_FAILURE() << "accepted";
        } catch (const parketon::EConvertError& error) {
            // The fragment starts with a closing quote, so the message must put the offending text
            // in quotes before it.
            EXPECT_TRUE(error.message().endsWith(QStringLiteral("' is not a valid integer value")));
        }
    }
}

// Both requests come back as an action with its text for the caller to print, and neither needs a
// picture on the command line.
TEST(CutOptions, HelpAndVersion) {
    const ParsedCommandLine help = ParseCutArguments(Args({"--help"}));
    EXPECT_EQ(help.action, ParsedCommandLine::Action::Help);
    EXPECT_TRUE(help.text.startsWith(QStringLiteral("Usage: parketon-cut [options] PICTURE")));
    for (const char* option :
         {"--tile", "--grid", "--out", "--name", "--edge", "--background", "--format", "--jobs",
          "--manifest", "--dry-run", "--quiet", "--resume", "--compression", "--quality",
          "--lossless", "--layout", "--depth", "--centre", "--id"}) {
        EXPECT_TRUE(help.text.contains(QString::fromUtf8(option))) << option;
    }
    // The defaults of the encoder settings are stated (the help wraps its lines).
    const QString oneLine = help.text.simplified();
    // simplified() turns each run of spaces and line breaks into one space, so a phrase is found
    // wherever the help wraps.
    EXPECT_TRUE(oneLine.contains(QStringLiteral("slowest); default 2,")))
        << help.text.toStdString();
    EXPECT_TRUE(oneLine.contains(QStringLiteral("quality, 1 to 100 (default 75)")));
    // --skip-blank takes its tolerance only joined to it, and the help shows it so.
    EXPECT_TRUE(help.text.contains(QStringLiteral("--skip-blank[=TOL]")))
        << help.text.toStdString();
    EXPECT_FALSE(help.text.contains(QStringLiteral("--skip-blank <TOL>")));
    const ParsedCommandLine version = ParseCutArguments(Args({"--version"}));
    EXPECT_EQ(version.action, ParsedCommandLine::Action::Version);
    EXPECT_TRUE(version.text.startsWith(QStringLiteral("parketon-cut ")));
}

// help2man reads an option line whose description starts with a dash as more of the option's
// name, and the man page's entry comes out garbled: every description starts with a word.
TEST(CutOptions, HelpDescriptionsStartWithAWordAndStateBothDefaults) {
    const QString help = ParseCutArguments(Args({"--help"})).text;
    // Matches two spaces, an option with an optional <value>, at least two more spaces, then the
    // description as the second capture. Wrapped lines are indented further and so do not match,
    // nor does a line listing two spellings, such as "-h, --help", because a single space follows
    // the comma.
    const QRegularExpression optionLine(QStringLiteral("^  (-\\S+(?: <[^>]+>)?) {2,}(\\S.*)$"));
    int options = 0;
    for (const QString& line : help.split(u'\n')) {
        const QRegularExpressionMatch match = optionLine.match(line);
        if (!match.hasMatch()) continue;
        ++options;
        EXPECT_FALSE(match.captured(2).startsWith(u'-')) << line.toStdString();
    }
    // Guards the loop above: if the layout of the help changed and the pattern matched nothing,
    // the check on descriptions would pass without testing a line.
    EXPECT_GE(options, 25) << help.toStdString();
    // What is read band by band, and the defaults a pyramid has instead of the grid's.
    const QString oneLine = help.simplified();
    for (const char* text :
         {"An uncompressed BMP, a PNG that is not interlaced, a sequential JPEG and most TIFF "
          "layouts are read band by band",
          "other pictures are decoded whole within --memory", "default 44x44, for a pyramid",
          "dz 254", "(default 0; 1 for --layout dz)", "else bmp; jpg for a pyramid"}) {
        EXPECT_TRUE(oneLine.contains(QString::fromUtf8(text))) << text;
    }
}

TEST(CutOptions, DefaultFolderAndGridSizes) {
    // Only the last extension is removed, so a.b.png gives a.b. A picture without an extension
    // gets "-tiles" added, because a folder of the same name would collide with the picture
    // itself.
    EXPECT_EQ(parketon::cut::DefaultOutDir(QStringLiteral("/data/photo.bmp")),
              QStringLiteral("/data/photo"));
    EXPECT_EQ(parketon::cut::DefaultOutDir(QStringLiteral("/data/a.b.png")),
              QStringLiteral("/data/a.b"));
    EXPECT_EQ(parketon::cut::DefaultOutDir(QStringLiteral("/data/raw")),
              QStringLiteral("/data/raw-tiles"));
    // A relative picture name gives an absolute folder, resolved against the current directory.
    EXPECT_EQ(parketon::cut::DefaultOutDir(QStringLiteral("pic.bmp")),
              QDir::current().absoluteFilePath(QStringLiteral("pic")));

    // Tile sizes round up so that the grid covers the picture: 100 pixels in 3 columns give 34, as
    // 3 x 33 would leave one pixel over. 6000 in 7 rows gives 858, from 857.14. More columns than
    // pixels still gives 1, never 0.
    const struct {
        int w, h, cols, rows, tw, th;
    } grids[] = {{100, 50, 3, 2, 34, 25},
                 {100, 50, 1, 1, 100, 50},
                 {10, 10, 20, 20, 1, 1},
                 {8000, 6000, 7, 7, 1143, 858}};
    for (const auto& g : grids) {
        // The grid is given as columns first, then rows, matching width and height.
        const auto size = parketon::cut::TileSizeForGrid(g.w, g.h, {g.cols, g.rows});
        EXPECT_EQ(size.width, g.tw);
        EXPECT_EQ(size.height, g.th);
    }
}

}  // namespace

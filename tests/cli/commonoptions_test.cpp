#include "cut/cutoptions.h"
#include "join/joinapp.h"
#include "join/joinoptions.h"
#include "tests/support/cutfixtures.h"
#include "tests/support/toolrun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <functional>

// The options both tools share (--help, --version, --quiet, --background, --memory and the
// encoder settings) are declared once; one table of cases runs against both tools.

namespace {

using parketon::engine::TileFormat;

// What a tool was asked for, in the fields both tools' requests have.
struct Shared {
    parketon::engine::EncoderSettings encoder;
    std::optional<std::uint64_t> memory;
    QRgb background = 0;
    bool quiet = false;
};

// One of the two tools, and the arguments that make it write (or check) a picture of a format.
struct Tool {
    const char* program;
    std::function<cuttest::ToolRun(QStringList)> run;
    std::function<Shared(const QStringList&)> parse;
    // Arguments with which the shared ones are read for pictures of `format`: the cutter's
    // tiles, the joiner's --out picture.
    std::function<QStringList(TileFormat)> writing;
    // Arguments with which --background is read: any cut; the joiner's folder mode.
    QStringList background;
};

QString Ext(TileFormat format) {
    return parketon::engine::TileFormatExtension(format);
}

std::vector<Tool> Tools(const QTemporaryDir& dir) {
    const QString manifest = dir.filePath(QStringLiteral("m.json"));
    cuttest::WriteFile(manifest, "{}");
    const QString folder = dir.filePath(QStringLiteral("tiles"));
    QDir().mkpath(folder);
    const auto prepend = [](QStringList args) {
        args.prepend(QStringLiteral("program"));
        return args;
    };
    return {
        {"parketon-cut",
         cuttest::Cut,
         [prepend](const QStringList& args) {
             const parketon::cut::CutRequest r =
                 parketon::cut::ParseCutArguments(prepend(args)).request;
             return Shared{r.encoder, r.memory, r.background, r.quiet};
         },
         [](TileFormat format) {
             return QStringList{QStringLiteral("p.bmp"), QStringLiteral("--format"), Ext(format)};
         },
         {QStringLiteral("p.bmp"), QStringLiteral("--format"), QStringLiteral("png")}},
        {"parketon-join",
         [](QStringList args) {
             return cuttest::RunTool(parketon::join::RunJoinCommand,
                                     QStringLiteral("parketon-join"), std::move(args));
         },
         [prepend](const QStringList& args) {
             const parketon::join::JoinRequest r =
                 parketon::join::ParseJoinArguments(prepend(args)).request;
             return Shared{r.encoder, r.memory, r.background, r.quiet};
         },
         [manifest](TileFormat format) {
             return QStringList{manifest, QStringLiteral("--out"),
                                QStringLiteral("a.") + Ext(format)};
         },
         {folder, QStringLiteral("--verify"), QStringLiteral("a.png"), QStringLiteral("--tile"),
          QStringLiteral("4x4"), QStringLiteral("--size"), QStringLiteral("8x8")}},
    };
}

QStringList Words(std::initializer_list<const char*> words) {
    QStringList list;
    for (const char* word : words) list << QString::fromUtf8(word);
    return list;
}

// Every refusal, in each tool's words: the whole of standard error and status 2.
TEST(CommonOptions, RefusalsAreTheSameInBothTools) {
    QTemporaryDir dir;
    const std::vector<Tool> tools = Tools(dir);
    const struct {
        std::initializer_list<const char*> args;
        std::optional<TileFormat> writing;  // none: the --background context
        const char* cutMessage;
        const char* joinMessage;  // null: the cutter's
    } cases[] = {
        {{"--memory", "lots"},
         TileFormat::Bmp,
         "--memory: \"lots\" is not a size (try 512M, 2G or 1.5G)",
         nullptr},
        {{"--memory=1.5"},
         TileFormat::Bmp,
         "--memory: \"1.5\" is not a size (try 512M, 2G or 1.5G)",
         nullptr},
        {{"--memory"}, TileFormat::Bmp, "Missing value after '--memory'.", nullptr},
        {{"--background", "notacolour"},
         std::nullopt,
         "--background: \"notacolour\" is not a colour (try black, white or #RRGGBB)",
         nullptr},
        {{"--background", "#12345"},
         std::nullopt,
         "--background: \"#12345\" is not a colour (try black, white or #RRGGBB)",
         nullptr},
        {{"--compression", "10"},
         TileFormat::Png,
         "--compression wants a number from 0 to 9, not \"10\"",
         nullptr},
        {{"--compression", "fast"},
         TileFormat::Png,
         "--compression wants a number from 0 to 9, not \"fast\"",
         nullptr},
        {{"--quality", "0"},
         TileFormat::Jpg,
         "--quality wants a number from 1 to 100, not \"0\"",
         nullptr},
        {{"--quality", "101"},
         TileFormat::Webp,
         "--quality wants a number from 1 to 100, not \"101\"",
         nullptr},
        {{"--quality", ""},
         TileFormat::Jpg,
         "--quality wants a number from 1 to 100, not \"\"",
         nullptr},
        {{"--compression", "-1"},
         TileFormat::Png,
         "--compression wants a number from 0 to 9, not \"-1\"",
         nullptr},
        {{"--compression", "5"},
         TileFormat::Jpg,
         "--compression is for PNG, not for jpg tiles",
         "--compression is for a PNG --out picture"},
        {{"--compression", "5"},
         TileFormat::Bmp,
         "--compression is for PNG, not for bmp tiles",
         "--compression is for a PNG --out picture"},
        {{"--quality", "80"},
         TileFormat::Png,
         "--quality is for JPEG and WebP, not for png tiles",
         "--quality is for a JPEG or WebP --out picture"},
        {{"--lossless"},
         TileFormat::Jpg,
         "--lossless is for WebP, not for jpg tiles",
         "--lossless is for a WebP --out picture"},
        {{"--lossless", "--quality", "80"},
         TileFormat::Webp,
         "--quality is for lossy WebP, not with --lossless",
         nullptr},
        {{"--quiet", "--quiet"}, TileFormat::Bmp, "--quiet given more than once", nullptr},
        {{"--quality", "80", "--quality=90"},
         TileFormat::Jpg,
         "--quality given more than once",
         nullptr},
        {{"--bogus"}, TileFormat::Bmp, "Unknown option 'bogus'.", nullptr},
    };
    for (const Tool& tool : tools) {
        const QString program = QString::fromLatin1(tool.program);
        for (const auto& c : cases) {
            QStringList args = c.writing ? tool.writing(*c.writing) : tool.background;
            args += Words(c.args);
            SCOPED_TRACE((program + u' ' + args.join(u' ')).toStdString());
            const char* message =
                program == u"parketon-join" && c.joinMessage ? c.joinMessage : c.cutMessage;
            const cuttest::ToolRun run = tool.run(args);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err, QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                                   .arg(program, QString::fromUtf8(message)));
            EXPECT_TRUE(run.out.isEmpty());
        }
    }
}

// What the shared options give when accepted, by independent arithmetic; --help and --version
// win over a bad value of any of them.
TEST(CommonOptions, AcceptedValuesReadAlikeInBothTools) {
    QTemporaryDir dir;
    const std::vector<Tool> tools = Tools(dir);
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.program);
        const Shared defaults = tool.parse(tool.writing(TileFormat::Png));
        EXPECT_EQ(defaults.encoder.pngCompression, 2);
        EXPECT_EQ(defaults.encoder.quality, 75);
        EXPECT_FALSE(defaults.encoder.lossless);
        EXPECT_FALSE(defaults.memory.has_value());
        EXPECT_FALSE(defaults.quiet);

        EXPECT_EQ(tool.parse(tool.writing(TileFormat::Png) + Words({"--compression", "9"}))
                      .encoder.pngCompression,
                  9);
        EXPECT_EQ(tool.parse(tool.writing(TileFormat::Png) + Words({"--compression=0"}))
                      .encoder.pngCompression,
                  0);
        EXPECT_EQ(
            tool.parse(tool.writing(TileFormat::Jpg) + Words({"--quality", "1"})).encoder.quality,
            1);
        EXPECT_EQ(
            tool.parse(tool.writing(TileFormat::Webp) + Words({"-quality", "100"})).encoder.quality,
            100);
        EXPECT_TRUE(
            tool.parse(tool.writing(TileFormat::Webp) + Words({"--lossless"})).encoder.lossless);
        EXPECT_TRUE(tool.parse(tool.writing(TileFormat::Bmp) + Words({"--quiet"})).quiet);
        EXPECT_EQ(tool.parse(tool.writing(TileFormat::Bmp) + Words({"--memory", "512M"})).memory,
                  std::uint64_t{512} * 1024 * 1024);
        EXPECT_EQ(tool.parse(tool.writing(TileFormat::Bmp) + Words({"--memory=1.5G"})).memory,
                  std::uint64_t{3} * 512 * 1024 * 1024);
        const struct {
            const char* colour;
            QRgb rgba;
        } colours[] = {{"white", 0xffffffff},
                       {"#102030", 0xff102030},
                       {"#10203040", 0x40102030},  // alpha last, as CSS reads it
                       {"transparent", 0x00000000}};
        for (const auto& colour : colours) {
            EXPECT_EQ(
                tool.parse(tool.background + Words({"--background", colour.colour})).background,
                colour.rgba)
                << colour.colour;
        }

        const QString program = QString::fromLatin1(tool.program);
        const cuttest::ToolRun help =
            tool.run(tool.writing(TileFormat::Bmp) + Words({"--quality", "0", "--help"}));
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: ") + program))
            << help.out.toStdString();
        const cuttest::ToolRun version =
            tool.run(Words({"--version", "--memory", "lots", "--compression", "99"}));
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, program + QStringLiteral(" " PARKETON_VERSION "\n"));
        EXPECT_TRUE(version.err.isEmpty());
    }
}

}  // namespace

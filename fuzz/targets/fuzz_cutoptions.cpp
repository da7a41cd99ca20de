// parketon-cut's command line (ParseCutArguments) on any arguments: it fails only with bad
// usage (UsageError) or the window's number error (EConvertError, with its exact text), and
// what it accepts is a request the cutter can start on.
//
// Input: the arguments after the program name, each ended by a zero byte (the last one may
// run to the end), read from the local 8-bit encoding as QCoreApplication reads them.

#include "core/errors.h"
#include "cut/cutoptions.h"
#include "engine/job/batch.h"
#include "engine/plan/tilenames.h"
#include "fuzzsupport.h"

#include <QFileInfo>
#include <QSize>

using namespace parketon;

namespace {

QStringList Arguments(const std::uint8_t* data, std::size_t size) {
    QStringList arguments{QStringLiteral("parketon-cut")};
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size && i == start) break;
        if (i < size && data[i] != 0) continue;
        arguments += QString::fromLocal8Bit(reinterpret_cast<const char*>(data + start),
                                            qsizetype(i - start));
        start = i + 1;
    }
    return arguments;
}

void CheckRequest(const cut::CutRequest& request, const QString& shown) {
    PARKETON_REQUIRE(!(request.tile && request.grid), shown);
    PARKETON_REQUIRE(request.overlap.x >= 0 && request.overlap.y >= 0, shown);
    if (request.split) {
        PARKETON_REQUIRE(request.split->Columns > 0 && request.split->Rows > 0, shown);
        PARKETON_REQUIRE(!request.tile && !request.grid && request.overlap == engine::Overlap{},
                         shown);
    }
    if (request.skipBlank)
        PARKETON_REQUIRE(*request.skipBlank >= 0 && *request.skipBlank <= 255, shown);
    if (request.tile) PARKETON_REQUIRE(request.tile->width > 0 && request.tile->height > 0, shown);
    if (request.grid) PARKETON_REQUIRE(request.grid->Columns > 0 && request.grid->Rows > 0, shown);
    PARKETON_REQUIRE(request.jobs >= 1 && request.jobs <= 1024, shown);
    PARKETON_REQUIRE(request.shardIndex >= 0 && request.shardIndex < request.shardCount &&
                         request.shardCount <= engine::kMostShares,
                     shown);
    PARKETON_REQUIRE(!request.pictures.isEmpty() || !request.pictureList.isEmpty(), shown);
    PARKETON_REQUIRE(!request.nameTemplate.isEmpty(), shown);

    // The name parses with a picture's fields filled in, and an extension it ends in agrees
    // with the format. Filled with a given picture's name it may still fail, with its message.
    std::optional<engine::NameTemplate> names;
    try {
        names.emplace(engine::FillPictureFields(request.nameTemplate, QStringLiteral("p/p"),
                                                engine::FieldUse::NameTemplate));
    } catch (const Error& e) {
        fuzz::Fail("an accepted name template does not parse", e.message());
    }
    for (const QString& picture : request.pictures.mid(0, 4)) {
        try {
            engine::NameTemplate(engine::FillPictureFields(request.nameTemplate, picture,
                                                           engine::FieldUse::NameTemplate));
        } catch (const Error& e) {
            PARKETON_REQUIRE(e.message().startsWith(QStringLiteral("bad name template \"")),
                             e.message());
        }
    }
    const QString extension = names->extension();
    const bool knownExtension =
        extension == u"bmp" || extension == u"png" || extension == u"jpg" || extension == u"jpeg";
    if (knownExtension) {
        const QString format = engine::TileFormatExtension(request.format);
        PARKETON_REQUIRE(format == extension || (format == u"jpg" && extension == u"jpeg"), shown);
    }
    // A pyramid's --suffix names the tiles' format; --subsample is for JPEG tiles alone.
    if (request.pyramid && request.pyramid->extension) {
        PARKETON_REQUIRE(engine::TileFormatNamed(*request.pyramid->extension) == request.format,
                         shown);
    }
    PARKETON_REQUIRE(request.encoder.subsample == engine::JpegSubsample::Auto ||
                         request.format == engine::TileFormat::Jpg,
                     shown);
    if (!request.manifest.isEmpty()) {
        const QString suffix = QFileInfo(request.manifest).suffix().toLower();
        PARKETON_REQUIRE(suffix == u"json" || suffix == u"csv", shown);
    }

    // The plan for a few picture sizes: bad usage, or a grid the cutter can walk.
    const QSize sizes[] = {{1, 1}, {44, 44}, {1000, 1}, {65536, 3}};
    for (const QSize size : sizes) {
        engine::CutPlan plan;
        try {
            plan = cut::PlanForRequest(request, size.width(), size.height());
        } catch (const cut::UsageError&) {
            continue;
        }
        PARKETON_REQUIRE(
            plan.columns >= 0 && plan.rows >= 0 && plan.stepX() >= 1 && plan.stepY() >= 1, shown);
        PARKETON_REQUIRE(plan.tile.width >= 1 && plan.tile.height >= 1, shown);
        if (plan.parts() == 0) continue;
        const engine::TileInfo last = engine::PlanTile(plan, plan.columns - 1, plan.rows - 1);
        PARKETON_REQUIRE(last.x >= 0 && last.y >= 0 && last.x < size.width() &&
                             last.y < size.height() && last.width >= 1 && last.height >= 1,
                         shown);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QStringList arguments = Arguments(data, size);
    const QString shown = arguments.join(u' ');
    try {
        const cut::ParsedCommandLine parsed = cut::ParseCutArguments(arguments);
        switch (parsed.action) {
            case cut::ParsedCommandLine::Action::Help:
                PARKETON_REQUIRE(parsed.text.startsWith(QStringLiteral("Usage: parketon-cut")) &&
                                     parsed.text.endsWith(u'\n'),
                                 parsed.text);
                break;
            case cut::ParsedCommandLine::Action::Version:
                PARKETON_REQUIRE(parsed.text.startsWith(QStringLiteral("parketon-cut ")),
                                 parsed.text);
                break;
            case cut::ParsedCommandLine::Action::Cut:
                CheckRequest(parsed.request, shown);
                break;
        }
    } catch (const cut::UsageError& e) {
        PARKETON_REQUIRE(!e.message().isEmpty(), shown);
    } catch (const EConvertError& e) {
        // Only the sides of --tile, --grid, --overlap and --split are converted this way.
        PARKETON_REQUIRE(e.message().endsWith(QStringLiteral("' is not a valid integer value")) &&
                             e.message().startsWith(u'\''),
                         e.message());
        PARKETON_REQUIRE(shown.contains(QStringLiteral("tile")) ||
                             shown.contains(QStringLiteral("grid")) ||
                             shown.contains(QStringLiteral("overlap")) ||
                             shown.contains(QStringLiteral("split")),
                         shown);
    }
    // Anything else thrown ends the run as an uncaught exception.
    return 0;
}

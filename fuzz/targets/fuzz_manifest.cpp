// Tile manifests through ReadManifest, as parketon-join reads them (JSON or CSV, told apart by
// the first byte). It fails only with "Manifest "..." is not valid: ..."; reading the tiles one
// by one gives what reading them whole gives; every tile it passes lies where the grid puts it;
// and the manifest written again (in both forms) from what was read reads back the same.

#include "core/errors.h"
#include "engine/job/cutjob.h"
#include "engine/manifest/manifest.h"
#include "fuzzsupport.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

using namespace parketon;

namespace {

bool SamePlan(const engine::CutPlan& a, const engine::CutPlan& b) {
    return a.pictureWidth == b.pictureWidth && a.pictureHeight == b.pictureHeight &&
           a.tile.width == b.tile.width && a.tile.height == b.tile.height &&
           a.overlap == b.overlap && a.split.has_value() == b.split.has_value() &&
           a.splitX == b.splitX && a.splitY == b.splitY && a.edge == b.edge &&
           a.columns == b.columns && a.rows == b.rows;
}

bool SameTile(const engine::ManifestTile& a, const engine::ManifestTile& b) {
    const engine::TileInfo& p = a.info;
    const engine::TileInfo& q = b.info;
    return a.file == b.file && a.blank == b.blank && p.col == q.col && p.row == q.row &&
           p.index == q.index && p.x == q.x && p.y == q.y && p.width == q.width &&
           p.height == q.height && p.padRight == q.padRight && p.padBottom == q.padBottom;
}

// The masks as a manifest lists them, their files made absolute as the writer makes them.
bool SameMasks(const engine::Manifest& a, const engine::Manifest& b) {
    if (a.masks.size() != b.masks.size()) return false;
    for (std::size_t k = 0; k < a.masks.size(); ++k) {
        const engine::ManifestMask& p = a.masks[k];
        const engine::ManifestMask& q = b.masks[k];
        if (p.name != q.name || p.padding != q.padding || p.factorX != q.factorX ||
            p.factorY != q.factorY ||
            QFileInfo(p.file).absoluteFilePath() != QFileInfo(q.file).absoluteFilePath()) {
            return false;
        }
    }
    return true;
}

bool SamePictureLevel(const engine::Manifest& a, const engine::Manifest& b) {
    return a.version == b.version && SamePlan(a.plan, b.plan) && a.background == b.background &&
           a.format == b.format && a.nameTemplate == b.nameTemplate && a.skipBlank == b.skipBlank &&
           a.orientation == b.orientation && a.orientationApplied == b.orientationApplied;
}

// The picture-level fields, for a failure's message.
QString Describe(const engine::Manifest& m) {
    return QStringLiteral(
               "v%1 %2x%3 tile %4x%5 overlap %6x%7 split %8 edge %9 grid %10x%11 "
               "background %12 format %13 name \"%14\" (%16 units) blank %15 edges %17+%18")
        .arg(m.version)
        .arg(m.plan.pictureWidth)
        .arg(m.plan.pictureHeight)
        .arg(m.plan.tile.width)
        .arg(m.plan.tile.height)
        .arg(m.plan.overlap.x)
        .arg(m.plan.overlap.y)
        .arg(m.plan.split.has_value())
        .arg(int(m.plan.edge))
        .arg(m.plan.columns)
        .arg(m.plan.rows)
        .arg(m.background, 8, 16)
        .arg(int(m.format))
        .arg(m.nameTemplate)
        .arg(m.skipBlank ? QString::number(*m.skipBlank) : QStringLiteral("none"))
        .arg(m.nameTemplate.size())
        .arg(m.plan.splitX.size())
        .arg(m.plan.splitY.size());
}

std::optional<engine::Manifest> Read(const QString& path,
                                     const engine::ManifestTileFn& onTile = {}) {
    try {
        return engine::ReadManifest(path, onTile);
    } catch (const Error& e) {
        const QString prefix = QStringLiteral("Manifest \"%1\" is not valid: ")
                                   .arg(QFileInfo(path).absoluteFilePath());
        PARKETON_REQUIRE(e.message().startsWith(prefix) && e.message().size() > prefix.size(),
                         e.message());
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile input("manifest");
    static fuzz::InputFile again("csv");
    static fuzz::InputFile againJson("json");
    const QString& path = input.Write(data, size);

    const std::optional<engine::Manifest> whole = Read(path);
    std::vector<engine::ManifestTile> handedOut;
    std::optional<engine::Manifest> pictureLevel;
    const std::optional<engine::Manifest> oneByOne =
        Read(path, [&](const engine::Manifest& manifest, const engine::ManifestTile& tile) {
            if (!pictureLevel) pictureLevel = manifest;
            handedOut.push_back(tile);
        });
    // One by one, the tiles before a failure are handed out; the verdict is the same.
    PARKETON_REQUIRE(whole.has_value() == oneByOne.has_value(), QString());
    if (!whole) return 0;
    PARKETON_REQUIRE(oneByOne->tiles.empty(), QString());
    PARKETON_REQUIRE(SamePictureLevel(*whole, *oneByOne), QString());
    PARKETON_REQUIRE(!pictureLevel || SamePictureLevel(*whole, *pictureLevel), QString());
    PARKETON_REQUIRE(handedOut.size() == whole->tiles.size(), QString());
    for (std::size_t k = 0; k < handedOut.size(); ++k)
        PARKETON_REQUIRE(SameTile(handedOut[k], whole->tiles[k]), QString::number(k));

    const engine::CutPlan& plan = whole->plan;
    PARKETON_REQUIRE(plan.pictureWidth > 0 && plan.pictureHeight > 0, QString());
    PARKETON_REQUIRE(plan.columns >= 0 && plan.rows >= 0, QString());
    for (const engine::ManifestTile& tile : whole->tiles) {
        const engine::TileInfo& t = tile.info;
        PARKETON_REQUIRE(t.col >= 0 && t.col < plan.columns && t.row >= 0 && t.row < plan.rows,
                         tile.file);
        const engine::TileInfo p = engine::PlanTile(plan, t.col, t.row);
        PARKETON_REQUIRE(t.index == p.index && t.x == p.x && t.y == p.y && t.width == p.width &&
                             t.height == p.height && t.padRight == p.padRight &&
                             t.padBottom == p.padBottom,
                         tile.file);
        PARKETON_REQUIRE(!tile.file.isEmpty() && !tile.file.contains(u'/'), tile.file);
    }

    // Written again (both forms) from what was read, as the cutter writes a manifest, it reads
    // back the same. The writer lists every tile of the plan: only small plans.
    if (plan.parts() > 4096) return 0;
    std::vector<bool> blank(static_cast<std::size_t>(plan.parts()), false);
    for (const engine::ManifestTile& tile : whole->tiles)
        blank[static_cast<std::size_t>(tile.info.index)] = tile.blank;
    engine::CutSettings settings;
    settings.outDir = whole->folder.isEmpty() ? QStringLiteral("/") : whole->folder;
    settings.nameTemplate = whole->nameTemplate;
    settings.format = whole->format;
    settings.background = whole->background;
    settings.skipBlank = whole->skipBlank;
    // The CSV reader is line-based: a path or name holding a line break cannot be read back
    // from CSV (the cutter's file names cannot hold one; the picture's path could).
    const auto hasLineBreak = [](const QString& text) {
        return text.contains(u'\n') || text.contains(u'\r');
    };
    const bool csvCanHoldIt = !hasLineBreak(whole->picture) && !hasLineBreak(whole->folder) &&
                              !hasLineBreak(whole->nameTemplate);
    for (fuzz::InputFile* file : {&again, &againJson}) {
        if (file == &again && !csvCanHoldIt) continue;
        const QString& written = file->Write(nullptr, 0);
        engine::Manifest planned = engine::PlannedManifest(
            whole->picture.isEmpty() ? QStringLiteral("/") : whole->picture, plan, settings, blank);
        // What the cut takes from the picture's header, not from its settings.
        planned.orientation = whole->orientation;
        planned.orientationApplied = whole->orientationApplied;
        engine::WriteManifest(written, planned);
        const std::optional<engine::Manifest> back = Read(written);
        PARKETON_REQUIRE(back.has_value(), written);
        PARKETON_REQUIRE(SamePictureLevel(*whole, *back),
                         written + QStringLiteral(": read ") + Describe(*whole) +
                             QStringLiteral("; written and read back ") + Describe(*back));
        PARKETON_REQUIRE(back->tiles.size() == static_cast<std::size_t>(plan.parts()), written);
        for (const engine::ManifestTile& tile : back->tiles)
            PARKETON_REQUIRE(tile.blank == blank[static_cast<std::size_t>(tile.info.index)],
                             tile.file);
    }
    // The manifest as read, written again as JSON: its masks and each tile's foreground share
    // and sparse mark read back the same, the share to the last bit.
    if (whole->masks.empty() && std::none_of(whole->tiles.begin(), whole->tiles.end(),
                                             [](const engine::ManifestTile& tile) {
                                                 return tile.foreground || tile.sparse;
                                             }))
        return 0;
    const QString& written = againJson.Write(nullptr, 0);
    engine::WriteManifest(written, *whole);
    const std::optional<engine::Manifest> back = Read(written);
    PARKETON_REQUIRE(back.has_value(), written);
    PARKETON_REQUIRE(SameMasks(*whole, *back), QStringLiteral("the masks differ"));
    PARKETON_REQUIRE(back->tiles.size() == whole->tiles.size(), written);
    for (std::size_t k = 0; k < back->tiles.size(); ++k) {
        const engine::ManifestTile& was = whole->tiles[k];
        const engine::ManifestTile& is = back->tiles[k];
        PARKETON_REQUIRE(
            was.foreground == is.foreground && was.sparse == is.sparse && SameTile(was, is),
            was.file);
    }
    return 0;
}

// Tile manifests through ReadManifest, as parketon-join reads them (JSON or CSV, told apart by
// the first byte). Whatever it accepts must be a cut it can rebuild: every tile lies where the
// grid puts it, and the manifest written again from what was read reads back the same.

#include "core/errors.h"
#include "cutengine/manifest.h"
#include "fuzzsupport.h"

using namespace parketon;
using namespace parketon::cut;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile input("manifest");
    static fuzz::InputFile again("again.json");
    const QString& path = input.Write(data, size);

    Manifest manifest;
    try {
        manifest = ReadManifest(path);
    } catch (const Error& e) {
        PARKETON_REQUIRE(e.message().startsWith(QStringLiteral("Manifest \"")), e.message());
        return 0;
    }
    std::vector<bool> blank(static_cast<std::size_t>(manifest.plan.parts()), false);
    for (const ManifestTile& tile : manifest.tiles) {
        const TileInfo p = PlanTile(manifest.plan, tile.info.col, tile.info.row);
        PARKETON_REQUIRE(tile.info.x == p.x && tile.info.y == p.y && tile.info.width == p.width &&
                             tile.info.height == p.height && tile.info.index == p.index,
                         tile.file);
        PARKETON_REQUIRE(!tile.file.isEmpty() && !tile.file.contains(u'/'), tile.file);
        blank[static_cast<std::size_t>(tile.info.index)] = tile.blank;
    }
    // Written out again (only small grids: the writer lists every tile of the grid).
    if (manifest.plan.parts() > 4096) return 0;
    CutSettings settings;
    settings.outDir = manifest.folder;
    settings.nameTemplate = manifest.nameTemplate;
    settings.format = manifest.format;
    settings.background = manifest.background;
    settings.skipBlank = manifest.skipBlank;
    const QString& againPath = again.Write(data, 0);
    WriteManifest(againPath, manifest.picture, manifest.plan, settings, blank);
    const Manifest back = ReadManifest(againPath);
    PARKETON_REQUIRE(
        back.plan.pictureWidth == manifest.plan.pictureWidth &&
            back.plan.pictureHeight == manifest.plan.pictureHeight &&
            back.plan.tile == manifest.plan.tile && back.plan.overlap == manifest.plan.overlap &&
            back.plan.edge == manifest.plan.edge && back.plan.columns == manifest.plan.columns &&
            back.plan.rows == manifest.plan.rows && back.background == manifest.background &&
            back.nameTemplate == manifest.nameTemplate && back.skipBlank == manifest.skipBlank &&
            back.tiles.size() == static_cast<std::size_t>(manifest.plan.parts()),
        manifest.nameTemplate);
    for (std::size_t k = 0; k < blank.size(); ++k) {
        PARKETON_REQUIRE(back.tiles[k].blank == blank[k], back.tiles[k].file);
    }
    return 0;
}

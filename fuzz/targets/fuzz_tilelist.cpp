// A pyramid's tiles.json through ReadTileList, as parketon-join reads it beside a pyramid cut
// with --skip-blank. It fails only with "Tile list "..." is not valid: ..."; what it accepts
// has a tolerance from 0 to 255, 1 to 32 levels of positive grids, and every tile it names
// within its level's grid.

#include "engine/join/tilelistreader.h"
#include "fuzzsupport.h"

using namespace parketon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString name = QStringLiteral("/p/base_files/tiles.json");
    engine::ListedTiles tiles;
    try {
        tiles = engine::ReadTileList(name, fuzz::Bytes(data, size));
    } catch (const engine::EPyramidDescription& e) {
        const QString prefix = QStringLiteral("Tile list \"%1\" is not valid: ").arg(name);
        PARKETON_REQUIRE(e.message().startsWith(prefix) && e.message().size() > prefix.size(),
                         e.message());
        return 0;
    }
    PARKETON_REQUIRE(tiles.tolerance >= 0 && tiles.tolerance <= 255, name);
    PARKETON_REQUIRE(!tiles.levels.empty() && tiles.levels.size() <= 32, name);
    for (const engine::ListedLevel& level : tiles.levels) {
        PARKETON_REQUIRE(level.columns > 0 && level.rows > 0, name);
        for (const auto& [col, row] : level.present) {
            PARKETON_REQUIRE(col >= 0 && col < level.columns && row >= 0 && row < level.rows, name);
        }
    }
    return 0;
}

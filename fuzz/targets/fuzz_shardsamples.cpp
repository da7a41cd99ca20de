// The samples' manifest of WebDataset shards through TilesFromShards, as parketon-join
// --verify reads it. It fails only with parketon::Error (or, for a grid too large to list, a
// refused allocation); every tile it lists lies on the grid, and its file is a member of a
// shard beside the manifest.

#include "core/errors.h"
#include "engine/join/joiner.h"
#include "fuzzsupport.h"

#include <QFileInfo>

#include <new>

using namespace parketon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile input("samples.json");
    const QString& path = input.Write(data, size);
    engine::TileSet set;
    try {
        set = engine::TilesFromShards(path, {});
    } catch (const Error& e) {
        PARKETON_REQUIRE(!e.message().isEmpty(), QString());
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    PARKETON_REQUIRE(set.shards, QString());
    const QString folder = QFileInfo(path).absolutePath() + u'/';
    const engine::CutPlan& plan = set.plan;
    PARKETON_REQUIRE(set.share.size() == static_cast<std::size_t>(plan.parts()), QString());
    for (auto it = set.renamed.cbegin(); it != set.renamed.cend(); ++it) {
        PARKETON_REQUIRE(it.key() >= 0 && it.key() < plan.parts(), QString::number(it.key()));
        const qsizetype slash = it.value().indexOf(u'/');
        PARKETON_REQUIRE(
            slash > 0 && slash == it.value().lastIndexOf(u'/') && slash + 1 < it.value().size(),
            it.value());
        const engine::TileInfo tile = engine::PlanTile(plan, static_cast<int>(it.key() / plan.rows),
                                                       static_cast<int>(it.key() % plan.rows));
        PARKETON_REQUIRE(set.fileOf(tile) == folder + it.value(), it.value());
    }
    return 0;
}

#include "cut/pyramidapp.h"

namespace parketon::cut {

void PrintPyramid(QTextStream& out, const engine::PyramidFacts& facts, const CutRequest& request) {
    const engine::PyramidPlan& plan = *facts.plan;
    out << "picture: " << plan.pictureWidth() << " x " << plan.pictureHeight() << '\n'
        << "layout: " << NameFor(engine::kPyramidLayoutNames, plan.layout()) << '\n'
        << "tile: " << plan.tileSize() << " x " << plan.tileSize() << '\n'
        << "overlap: " << plan.overlap() << '\n'
        << "depth: " << NameFor(engine::kPyramidDepthNames, plan.depth()) << '\n'
        << "levels: " << plan.levelCount() << '\n';
    for (int level = 0; level < plan.levelCount(); ++level) {
        const engine::PyramidLevel& size = plan.level(level);
        out << "  level " << level << ": " << size.width << " x " << size.height << ", "
            << size.columns << " x " << size.rows << " tiles\n";
    }
    if (request.shardCount > 1) {
        out << "share " << request.shardIndex << " of " << request.shardCount << ": " << facts.tiles
            << " of " << plan.tileCount() << " tiles"
            << (facts.work.textFiles ? ", and the metadata files\n" : "\n");
    } else {
        out << "tiles: " << facts.tiles
            << (request.skipBlank ? " at most (blank tiles are left out)\n" : "\n");
    }
    out << "format: " << plan.extension() << '\n' << "output: " << facts.output << '\n';
    if (facts.memory && facts.memory->whole) {
        out << "memory: decoded whole, needs " << engine::MegabytesUp(facts.memory->bytes)
            << " MB\n";
    }
}

}  // namespace parketon::cut

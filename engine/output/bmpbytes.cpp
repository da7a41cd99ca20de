#include "engine/output/bmpbytes.h"

#include "engine/codecs/bmp.h"

namespace parketon::engine {

std::uint64_t BmpTileBytes(const TileInfo& tile) {
    return BmpFileSize(static_cast<std::uint32_t>(tile.width),
                       static_cast<std::uint32_t>(tile.height));
}

std::uint64_t BmpTotalBytes(const CutPlan& plan) {
    return BmpRowsBytes(plan, 0, plan.rows);
}

std::uint64_t BmpRowsBytes(const CutPlan& plan, int firstRow, int endRow) {
    // The size depends on the column (width) and the row (height) apart, so the sum of the
    // tiles factors into two short sums.
    if (plan.columns <= 0 || endRow <= firstRow) return 0;
    std::uint64_t rowBytes = 0;  // summed over columns
    std::uint64_t heights = 0;   // summed over rows
    for (int c = 0; c < plan.columns; ++c) {
        rowBytes += BmpRowStride(static_cast<std::uint32_t>(PlanTile(plan, c, 0).width));
    }
    for (int r = firstRow; r < endRow; ++r) {
        heights += static_cast<std::uint64_t>(PlanTile(plan, 0, r).height);
    }
    const std::uint64_t headers = static_cast<std::uint64_t>(plan.columns) *
                                  static_cast<std::uint64_t>(endRow - firstRow) * kBmpHeaderSize;
    return headers + rowBytes * heights;
}

}  // namespace parketon::engine

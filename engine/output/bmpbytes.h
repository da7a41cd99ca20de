#pragma once

#include "engine/plan/cutplan.h"

#include <cstdint>

// What a cut's tiles take on disk as BMP files: the dry run's figure and the size a finished
// tile must have for --resume to keep it. Beside the output rather than in the plan, which
// knows no file format.

namespace parketon::engine {

/** The size of a tile file in BMP form, headers included. */
std::uint64_t BmpTileBytes(const TileInfo& tile);

/** Bytes of all tiles in BMP form. */
std::uint64_t BmpTotalBytes(const CutPlan& plan);

/** Bytes of the tiles of rows firstRow .. endRow - 1 in BMP form. */
std::uint64_t BmpRowsBytes(const CutPlan& plan, int firstRow, int endRow);

}  // namespace parketon::engine

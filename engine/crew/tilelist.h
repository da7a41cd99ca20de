#pragma once

#include "engine/output/tilesink.h"
#include "engine/plan/pyramidplan.h"

#include <QRgb>

#include <vector>

namespace parketon::engine {

/**
 * tiles.json, written beside a pyramid whose blank tiles are left out, so that a server can
 * tell a tile left out (and answer it with a blank one) from a request for no tile at all:
 * per level its grid and the tiles there are, as [column, row] pairs in the numbers of their
 * names, row by row. In BASE_files/ for Deep Zoom, in BASE/ for the other layouts.
 *
 *     {"skipBlank": TOL, "background": "#RRGGBBAA",
 *      "levels": [{"level": 0, "columns": C, "rows": R, "present": [[0, 0], ...]}, ...]}
 */
PyramidTextFile TileList(const PyramidPlan& plan, const std::vector<TileRecord>& records,
                         int tolerance, QRgb background);

}  // namespace parketon::engine

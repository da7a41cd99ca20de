#pragma once

#include "engine/join/pyramiddescription.h"

#include <QByteArray>
#include <QRgb>
#include <QString>

#include <utility>
#include <vector>

namespace parketon::engine {

/** One level of a pyramid's tiles.json: its grid and the tiles there are, as [column, row]. */
struct ListedLevel {
    int columns = 0;
    int rows = 0;
    std::vector<std::pair<int, int>> present;
};

/** What tiles.json (TileList) says: the blank rule the cut left tiles out by, and the tiles
 *  there are per level, from level 0. */
struct ListedTiles {
    int tolerance = 0;
    QRgb background = qRgba(255, 255, 255, 255);
    std::vector<ListedLevel> levels;
};

/**
 * Reads a tiles.json that parketon-cut --skip-blank wrote beside a pyramid. "background" is
 * "#RRGGBBAA" or "#RRGGBB" (opaque); one written before it was recorded has neither
 * "skipBlank" nor "background", which then are 0 and white as the cut's defaults. Throws
 * EPyramidDescription "Tile list "<name>" is not valid: <what>" for anything else: not JSON,
 * a tolerance outside 0 to 255, levels not numbered 0, 1, ... or more than 32, a grid side not
 * positive, a tile that is not a pair of whole numbers within its level's grid.
 */
ListedTiles ReadTileList(const QString& name, const QByteArray& bytes);

}  // namespace parketon::engine

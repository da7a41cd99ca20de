#pragma once

#include "engine/join/joiner.h"

#include <QString>

#include <atomic>

namespace parketon::engine {

/**
 * Proves every mask layer of `tiles` against its mask file (the one its manifest names),
 * band by band: each mask tile a PNG of the mask's form (depth, palette and its alpha), of
 * its tile's size, holding the mask's values under the tile's window (each mask pixel
 * repeated by its factor) and the layer's padding past the picture. The first difference,
 * or a missing or unreadable tile, throws ETileMismatch naming the tile's file; a mask file
 * that is not of the cut's picture, or is gone, throws too. Tiles left out as blank have no
 * mask tiles.
 */
void VerifyMaskTiles(const TileSet& tiles, const std::atomic<bool>* stop = nullptr);

/**
 * Rebuilds mask layer `name` of `tiles` as the PNG `out`, at the mask's own size and in its
 * form, each mask pixel taken from the tiles (the values that overlapping tiles, or a
 * pixel's repeats, share are compared: ETileMismatch otherwise). The mask is held whole in
 * memory, one or two bytes a value; the file is replaced only once complete. A name the cut
 * has no mask of is a UsageError.
 */
void JoinMaskTiles(const TileSet& tiles, const QString& name, const QString& out);

}  // namespace parketon::engine

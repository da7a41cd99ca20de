#pragma once

#include "engine/job/batch.h"
#include "engine/job/cutrequest.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace parketon::engine {

/** The field of output folders and name templates that a tile's data set split fills. */
inline constexpr QLatin1StringView kSplitField("{split}");

/**
 * `text` (an output folder or a name template) with {split} filled with the split of
 * `picture`. Throws UsageError naming `option` when the text holds {split} but the request
 * draws no split per picture (no --splits, or splits by tile).
 */
QString FillSplitField(const QString& text, const CutRequest& request, const QString& picture,
                       const QString& option);

/** What gives each tile of `picture` its split (CutSettings::splitOf); none without splits. */
std::function<std::string(const TileInfo&)> SplitFunction(const CutRequest& request,
                                                          const QString& picture);

/**
 * Refuses, before anything is written, a batch whose tiles would not make good WebDataset
 * samples: two tiles of one key (names that differ only in what a key replaces, such as
 * "a.b" and "a_b"), or a member name longer than a tar header's 100 bytes. Every tile of
 * every picture is looked at, those of other shares too, since the shares' shards are read
 * as one data set. UsageError naming the tiles.
 */
void CheckSampleNames(const std::vector<BatchPicture>& items);

}  // namespace parketon::engine

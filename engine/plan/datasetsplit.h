#pragma once

#include "core/nametable.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parketon::engine {

/** One named part of a data set and its share of the units (0 < ratio <= 1). */
struct SplitPart {
    std::string name;
    double ratio = 0;
};

/** What a split is drawn for: each picture as a whole, or each tile on its own. */
enum class SplitUnit { Picture, Tile };

inline constexpr NameTable<SplitUnit, 2> kSplitUnitNames{
    {{SplitUnit::Picture, u"picture"}, {SplitUnit::Tile, u"tile"}}};

/**
 * Named splits of a data set (train, val, test) drawn from a hash: a unit's split depends on
 * the seed and its own key alone, never on the other units, so that adding pictures to a
 * batch leaves every old one where it was.
 */
struct SplitRequest {
    std::vector<SplitPart> parts;  // in the order given; the ratios sum to 1
    SplitUnit unit = SplitUnit::Picture;
    std::string seed = "0";
};

/**
 * Parses "train=0.8,val=0.1,test=0.1": names of [A-Za-z0-9_-], each once, ratios above 0 that
 * sum to 1 (within 1e-6). Throws parketon::UsageError naming `option` and what is wrong.
 */
std::vector<SplitPart> ParseSplitParts(const QString& option, const QString& text);

/**
 * Where the unit of `key` falls in [0, 1): the first 8 bytes of SHA-256(seed, NUL, key) as a
 * big-endian number, its top 53 bits over 2^53 (exact in a double).
 */
double SplitPoint(std::string_view seed, std::string_view key);

/**
 * The split of the unit of `key`: the first part whose cumulative ratio lies above its
 * SplitPoint (the last part takes what rounding leaves).
 */
const std::string& SplitOf(const SplitRequest& request, std::string_view key);

/** A picture's unit key: its path as given to the cut, in UTF-8. */
std::string PictureSplitKey(const QString& picture);

/** A tile's unit key: its picture's key, then "#", column, ",", row. */
std::string TileSplitKey(const QString& picture, std::int64_t col, std::int64_t row);

}  // namespace parketon::engine

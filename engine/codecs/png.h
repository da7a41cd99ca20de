#pragma once

#include "engine/codecs/formatencoder.h"

#include <memory>

namespace parketon::engine {

/** PNG through libdeflate, lossless: paletted, grey or RGB as the tile allows; `level` 0 to 9. */
std::unique_ptr<FormatEncoder> MakePngEncoder(int level);

}  // namespace parketon::engine

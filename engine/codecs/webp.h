#pragma once

#include "engine/codecs/formatencoder.h"

#include <memory>

namespace parketon::engine {

/** WebP through libwebp: lossy at `quality` (1 to 100) or lossless. */
std::unique_ptr<FormatEncoder> MakeWebpEncoder(int quality, bool lossless);

}  // namespace parketon::engine

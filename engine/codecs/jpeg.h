#pragma once

#include "engine/codecs/formatencoder.h"

#include <memory>

namespace parketon::engine {

/**
 * JPEG through libjpeg-turbo: baseline, accurate DCT; `quality` 1 to 100; chroma 4:2:0 when
 * `subsample`, else 4:4:4.
 */
std::unique_ptr<FormatEncoder> MakeJpegEncoder(int quality, bool subsample);

}  // namespace parketon::engine

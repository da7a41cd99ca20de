#pragma once

#include "engine/codecs/formatencoder.h"

#include <memory>

namespace parketon::engine {

/** JPEG through libjpeg-turbo: baseline, 4:2:0, accurate DCT; `quality` 1 to 100. */
std::unique_ptr<FormatEncoder> MakeJpegEncoder(int quality);

}  // namespace parketon::engine

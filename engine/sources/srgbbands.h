#pragma once

#include "engine/sources/bandsource.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace parketon::engine {

/**
 * The rows of `inner`, a picture that carries the RGB or grey ICC profile `profile`,
 * converted to sRGB as they are read (ColourTransform: one lcms2 transform per profile and
 * layout, alpha kept, 8 and 16 bits, grey kept grey), in place in the band. The conversion of
 * a band is shared out among the threads the crew offers (decodeInParallel). Throws what
 * ColourTransform::ToSrgb throws for a profile that cannot be used, when made.
 */
std::unique_ptr<BandSource> SrgbBands(std::unique_ptr<BandSource> inner, const QString& path,
                                      const QByteArray& profile);

}  // namespace parketon::engine

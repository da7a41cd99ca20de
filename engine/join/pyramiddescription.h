#pragma once

#include "core/errors.h"
#include "engine/plan/pyramidplan.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace parketon::engine {

/** A pyramid's description file that cannot be read as one. */
class EPyramidDescription : public Error {
public:
    using Error::Error;
};

/** What a pyramid's description file says of it; what it does not say is left unset. */
struct PyramidDescription {
    PyramidLayout layout = PyramidLayout::Dz;
    int width = 0;  // the picture's; google's vips-properties.xml: the full-size level's grid
    int height = 0;
    std::optional<int> tileSize;       // google's files do not say
    int overlap = 0;                   // only Deep Zoom's say
    std::optional<QString> extension;  // Deep Zoom's Format, IIIF 2's first format
    std::optional<int> levels;         // IIIF: its scale factors and the full size
};

/**
 * Reads the description parketon-cut --layout writes beside a pyramid, told by the file name
 * `name` ends in: "NAME.dzi" (dz), "ImageProperties.xml" (zoomify), "info.json" (iiif or
 * iiif3, told by its @context) or "vips-properties.xml" (google, which has no other).
 * Throws EPyramidDescription "Pyramid description "<name>" is not valid: <what>" for a file
 * that is not such a description, or one whose sizes are not those of a pyramid (a side or a
 * tile size not positive, scale factors that are not 1, 2, 4, ...).
 */
PyramidDescription ReadPyramidDescription(const QString& name, const QByteArray& bytes);

}  // namespace parketon::engine

#pragma once

#include "engine/labels/labelset.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace parketon::engine {

/**
 * Reads the labels of `pictures` from the COCO file `path`, streaming (the file is never held
 * whole): its categories, and for each picture the annotations of the image matched to it, an
 * image whose file_name has the picture's file name, else one with its stem. An annotation's
 * shape is its polygon segmentation (several polygons joined by the even-odd rule), else its
 * bbox; one with run-length segmentation and no polygon, or with a shape that is not valid,
 * is left out and listed among the set's problems. Returns one set per picture, none for a
 * picture no image matches.
 *
 * Throws parketon::Error naming the file for a file that cannot be read or is not COCO JSON,
 * and for an annotation whose category_id the categories do not list. The shapes are checked
 * on `threads` threads.
 */
std::vector<std::optional<LabelSet>> ReadCocoLabels(const QString& path,
                                                    const QStringList& pictures, int threads = 1);

/** The same from bytes in memory, `path` naming them in messages (the fuzz target's way). */
std::vector<std::optional<LabelSet>> ParseCocoLabels(const char* bytes, std::size_t size,
                                                     const QString& path,
                                                     const QStringList& pictures, int threads = 1);

}  // namespace parketon::engine

#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace parketon::engine {

/**
 * Merges COCO files that count their image and annotation ids from 1 each (the shares of a
 * cluster's cut, in share order) into one: the annotations of every input, then their images,
 * each input's ids moved past those of the inputs before it (an annotation's image_id with
 * its image's id), and the first input's categories. Streamed: an input is read twice, once
 * for its annotations and once for its images, and never held. Throws parketon::Error naming
 * the input for one that is not JSON, lacks an integer id, or whose categories differ from
 * the first's.
 */
void MergeCocoFiles(const QString& out, const QStringList& inputs);

/** Takes what is gathered in the string, and empties it. */
using CocoDrainFn = std::function<void(std::string&)>;

/**
 * MergeCocoFiles over texts: `inputs` named `names` in messages, the merged file appended to
 * `out`, which `drain`, when set, empties every megabyte or so.
 */
void MergeCocoTexts(const std::vector<std::string_view>& inputs, const QStringList& names,
                    std::string& out, const CocoDrainFn& drain = {});

}  // namespace parketon::engine

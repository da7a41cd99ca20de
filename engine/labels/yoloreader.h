#pragma once

#include "engine/labels/labelset.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace parketon::engine {

/**
 * The class names of a YOLO dataset: classes.txt (one name a line) or a YAML file's simple
 * `names:` list (`names: [a, b]`, a block of `- a` lines, or of `0: a` lines). Throws
 * parketon::Error naming the file when it cannot be read or holds no list.
 */
QStringList ReadYoloClasses(const QString& path);

/** The same from text, `path` naming it in messages; YAML when `yaml`. */
QStringList ParseYoloClasses(const QByteArray& text, const QString& path, bool yaml);

/**
 * The class-names file beside a YOLO label file or folder: classes.txt, else data.yaml or
 * dataset.yaml, in the label's folder and then in the folder above it. None when there is none.
 */
std::optional<QString> FindYoloClasses(const QString& labels);

/**
 * Reads one picture's YOLO file: a line a shape, `cls cx cy w h` for a box or
 * `cls x1 y1 x2 y2 ...` (3 points at least) for a polygon, normalised to the picture's
 * `width` x `height`. Classes are numbered from 0 and named from `classes`; with no names the
 * classes met are named by their number. A line that is not such a shape is left out and
 * listed among the problems, its id being its line number. Throws parketon::Error naming the
 * file when it cannot be read, and for a class beyond the names given.
 */
LabelSet ReadYoloLabels(const QString& path, int width, int height, const QStringList* classes);

/** The same from text, `path` naming it in messages. */
LabelSet ParseYoloLabels(const QByteArray& text, const QString& path, int width, int height,
                         const QStringList* classes);

}  // namespace parketon::engine

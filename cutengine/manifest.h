#pragma once

#include "cutengine/cutter.h"

#include <QByteArray>
#include <QString>

namespace parketon::cut {

/**
 * Writes the list of every tile of the plan in the rows the settings cut (all of them unless
 * a share of a batch), column by column, as CSV (FILE.csv) or JSON
 * (anything else): file name, col, row, x, y, width, height, pad_right, pad_bottom. The file
 * is replaced atomically. Failures: "Cannot create file ..." and "Stream write error".
 */
void WriteManifest(const QString& path, const QString& picture, const CutPlan& plan,
                   const CutSettings& settings);

}  // namespace parketon::cut

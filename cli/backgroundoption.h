#pragma once

#include <QRgb>
#include <QString>

namespace parketon::cli {

/**
 * The colour --background names, the same for every tool: a colour name, #RRGGBB, or
 * #RRGGBBAA (alpha last, as CSS reads it) and "transparent"; UsageError for anything else.
 */
QRgb ParseBackground(const QString& value);

}  // namespace parketon::cli

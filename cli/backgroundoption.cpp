#include "cli/backgroundoption.h"

#include "cli/command.h"

#include <QColor>
#include <QRegularExpression>

namespace parketon::cli {

QRgb ParseBackground(const QString& value) {
    QString text = value;
    // Eight hex digits are #RRGGBBAA, as CSS reads them; QColor reads #AARRGGBB.
    static const QRegularExpression rgba(QStringLiteral("^#[0-9A-Fa-f]{8}$"));
    if (rgba.match(text).hasMatch()) text = u'#' + text.mid(7, 2) + text.mid(1, 6);
    const QColor colour(text);
    if (!colour.isValid()) {
        throw UsageError(QStringLiteral("--background: \"%1\" is not a colour (try black, "
                                        "white or #RRGGBB)")
                             .arg(value));
    }
    return colour.rgba();
}

}  // namespace parketon::cli

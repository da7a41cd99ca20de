/*
 * Registers each listed font file that exists, once per process.
 */
#include "widgets/fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QString>

namespace parketon::widgets {

void LoadWindowFonts() {
    static bool loaded = false;
    if (loaded) return;
    // Set before the loop, so later calls return at once even if no file was found.
    loaded = true;
    const char* const files[] = {"tahoma.ttf", "tahomabd.ttf", "ms_sans_serif.ttf"};
    for (const char* file : files) {
        const QString path = QStringLiteral("/usr/share/wine/fonts/") + QLatin1String(file);
        if (QFile::exists(path)) QFontDatabase::addApplicationFont(path);
    }
}

}  // namespace parketon::widgets

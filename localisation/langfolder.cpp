#include "localisation/langfolder.h"

#include "core/apppaths.h"

namespace parketon::localisation {

namespace {
QString& Override() {
    static QString folder;
    return folder;
}
}  // namespace

QString LanguageFolder() {
    QString folder =
        Override().isEmpty() ? ExecutableFolder() + QStringLiteral("/Lang/") : Override();
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder;
}

void SetLanguageFolder(const QString& folder) {
    Override() = folder;
}

}  // namespace parketon::localisation

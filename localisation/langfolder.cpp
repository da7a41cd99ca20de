#include "localisation/langfolder.h"

#include "core/apppaths.h"

#include <QDir>
#include <QFileInfo>

namespace parketon::localisation {

namespace {
QString& Override() {
    static QString folder;
    return folder;
}

QString WithSlash(QString folder) {
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder;
}
}  // namespace

QString FindLanguageFolder(const QString& executableFolder) {
    const QString beside = WithSlash(executableFolder) + QStringLiteral("Lang/");
    if (QFileInfo(beside).isDir()) return beside;
    // Linux packages keep data out of bin/; the path is cleaned so that messages name
    // /usr/share/... rather than /usr/bin/../share/...
    const QString shared = WithSlash(
        QDir::cleanPath(WithSlash(executableFolder) + QStringLiteral("../share/parketon/Lang")));
    if (QFileInfo(shared).isDir()) return shared;
    return beside;
}

QString LanguageFolder() {
    if (!Override().isEmpty()) return WithSlash(Override());
    return FindLanguageFolder(ExecutableFolder());
}

void SetLanguageFolder(const QString& folder) {
    Override() = folder;
}

}  // namespace parketon::localisation

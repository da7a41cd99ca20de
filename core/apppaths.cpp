/*
 * Locates the running executable through the /proc/self/exe link.
 */
#include "core/apppaths.h"

#include <QFileInfo>

#include <unistd.h>

#include <climits>

namespace parketon {

QString ExecutablePath() {
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return QString();
    // readlink adds no terminating zero, so n bounds the text.
    return QString::fromLocal8Bit(buffer, n);
}

QString ExecutableFolder() {
    const QString path = ExecutablePath();
    const qsizetype slash = path.lastIndexOf(u'/');
    // A failed lookup (-1) also gives "/".
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace parketon

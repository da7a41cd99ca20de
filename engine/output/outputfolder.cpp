#include "engine/output/outputfolder.h"

#include "core/errors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace parketon::engine {

void CheckOutputFolder(const QString& path) {
    QString folder = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo::exists(folder) && QFileInfo(folder).absolutePath() != folder) {
        folder = QFileInfo(folder).absolutePath();
    }
    if (!QFileInfo(folder).isDir()) {
        throw EFCreateError(QStringLiteral("Cannot create folder \"%1\". %2")
                                .arg(QFileInfo(path).absoluteFilePath(), SystemReason(ENOTDIR)));
    }
}

void MakeOutputFolder(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error) {
        throw EFCreateError(
            QStringLiteral("Cannot create folder \"%1\". %2")
                .arg(QFileInfo(path).absoluteFilePath(), SystemReason(error.value())));
    }
    if (!QFileInfo(path).isDir()) {
        throw EFCreateError(QStringLiteral("Cannot create folder \"%1\". %2")
                                .arg(QFileInfo(path).absoluteFilePath(), SystemReason(ENOTDIR)));
    }
}

}  // namespace parketon::engine

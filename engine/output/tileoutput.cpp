#include "engine/output/tileoutput.h"

#include "engine/output/tilefile.h"

#include <QDir>
#include <QFile>

namespace parketon::engine {

FolderOutput::FolderOutput(const QString& folder) : folder_(QFile::encodeName(folder)) {
    if (!folder_.endsWith('/')) folder_ += '/';
}

void FolderOutput::write(std::uint64_t, std::string_view relativePath,
                         std::span<const std::uint8_t> bytes) {
    const QByteArray path =
        folder_ + QByteArray(relativePath.data(), static_cast<qsizetype>(relativePath.size()));
    const qsizetype slash = path.lastIndexOf('/');
    // A failure to make the folder shows as the file's own failure to be created.
    if (slash >= folder_.size()) QDir().mkpath(QFile::decodeName(path.left(slash)));
    WriteTileFile(path, bytes);
}

}  // namespace parketon::engine

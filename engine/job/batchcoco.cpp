#include "engine/job/batchcoco.h"

#include "core/errors.h"
#include "engine/job/labelcut.h"
#include "engine/labels/labelwriters.h"
#include "engine/output/outputfolder.h"
#include "engine/output/tilefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace parketon::engine {

QString BatchLabelsRoot(const QString& out) {
    const qsizetype field = out.indexOf(u'{');
    if (field < 0) return out;
    const qsizetype slash = out.lastIndexOf(u'/', field);
    if (slash < 0) return QStringLiteral(".");
    if (slash == 0) return QStringLiteral("/");
    return out.left(slash);
}

struct BatchCoco::File {
    ReplacingFile file;
    std::uint64_t offset = 0;
    std::optional<CocoWriter> writer;
    explicit File(const QString& path) : file(path) {}
    void append(std::string_view bytes) {
        if (bytes.empty()) return;  // a split without tiles has no images to write
        std::vector<iovec> pieces{{const_cast<char*>(bytes.data()), bytes.size()}};
        file.write(pieces, offset);
        offset += bytes.size();
    }
};

BatchCoco::BatchCoco(const QString& root, const std::vector<std::string>& splits,
                     const QString& share, std::vector<LabelCategory> categories)
    : root_(QFileInfo(root).absoluteFilePath()) {
    const QString folder = root_ + QStringLiteral("/labels");
    MakeOutputFolder(folder);
    const QString tail = share.isEmpty() ? QString() : u'-' + share;
    const auto open = [&](const std::string& split) {
        const QString name = split.empty()
                                 ? QStringLiteral("coco")
                                 : QStringLiteral("coco-") + QString::fromStdString(split);
        auto file = std::make_unique<File>(folder + u'/' + name + tail + QStringLiteral(".json"));
        File& f = *file;
        f.writer.emplace(categories, [&f](std::string_view bytes) { f.append(bytes); });
        files_[split] = std::move(file);
    };
    if (splits.empty()) open(std::string());
    for (const std::string& split : splits) open(split);
}

BatchCoco::~BatchCoco() = default;

BatchCoco::File& BatchCoco::fileOf(const TileRecord& record, const QString& picture) {
    const auto at = files_.find(record.split);
    if (at == files_.end()) {
        throw Error(QStringLiteral("\"%1\": a tile falls in no split")
                        .arg(QFileInfo(picture).absoluteFilePath()));
    }
    return *at->second;
}

void BatchCoco::addTile(const std::string& file, const TileRecord& record, const QString& picture,
                        const LabelSet& set, const ClippedLabels& labels) {
    const std::string source = QFileInfo(picture).absoluteFilePath().toStdString();
    fileOf(record, picture).writer->addTile(file, record.info, source, set, labels);
}

void BatchCoco::addPicture(const LabelIndex& index, const LabelRequest& request,
                           const QString& picture, const QString& outDir,
                           const std::vector<TileRecord>& records, int jobs) {
    const std::string source = QFileInfo(picture).absoluteFilePath().toStdString();
    const QDir root(root_);
    const QString folder = QFileInfo(outDir).absoluteFilePath();
    ForEachCocoTile(
        index, request, records, jobs,
        [&](const TileRecord& record, std::string_view bodies,
            const std::vector<std::size_t>& ends) {
            const std::string file =
                QFile::encodeName(root.relativeFilePath(folder + u'/' +
                                                        QFile::decodeName(QByteArray::fromStdString(
                                                            record.files.front()))))
                    .toStdString();
            fileOf(record, picture).writer->addTile(file, record.info, source, bodies, ends);
        });
}

void BatchCoco::commit() {
    for (auto& [split, file] : files_) {
        file->writer->finish();
        file->file.commit();
    }
}

}  // namespace parketon::engine

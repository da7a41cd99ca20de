#include "engine/job/labelcut.h"

#include "core/errors.h"
#include "engine/labels/cocoreader.h"
#include "engine/labels/labelwriters.h"
#include "engine/labels/yoloreader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <optional>

namespace parketon::engine {

namespace {

bool IsCoco(const QString& path) { return QFileInfo(path).suffix().compare(u"json", Qt::CaseInsensitive) == 0; }

// An empty set with the categories of `like`, for a picture its label file does not list.
std::shared_ptr<const LabelSet> NoObjects(const std::vector<LabelCategory>& categories) {
    auto set = std::make_shared<LabelSet>();
    set->categories = categories;
    set->ringStarts.push_back(0);
    return set;
}

std::vector<LabelCategory> ClassCategories(const QStringList& names) {
    std::vector<LabelCategory> categories;
    for (qsizetype k = 0; k < names.size(); ++k) categories.push_back({k, names[k].toStdString()});
    return categories;
}

[[noreturn]] void NamesNoPicture(const QString& path) {
    throw Error(QStringLiteral("\"%1\": the labels name no picture of the batch").arg(path));
}

}  // namespace

std::vector<std::shared_ptr<const LabelSet>> ReadBatchLabels(
    const LabelRequest& request, const std::vector<BatchPicture>& items) {
    std::vector<std::shared_ptr<const LabelSet>> sets(items.size());
    // Items by label path, in batch order, so that a COCO file is read once for them all.
    QMap<QString, std::vector<std::size_t>> byPath;
    std::vector<QString> order;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const QString path = FillPictureFields(request.labels, items[k].picture, FieldUse::Path);
        if (!byPath.contains(path)) order.push_back(path);
        byPath[path].push_back(k);
    }
    for (const QString& path : order) {
        const std::vector<std::size_t>& group = byPath[path];
        if (IsCoco(path)) {
            QStringList pictures;
            for (const std::size_t k : group) pictures.append(items[k].picture);
            std::vector<std::optional<LabelSet>> read = ReadCocoLabels(path, pictures);
            const auto named = std::find_if(read.begin(), read.end(),
                                            [](const auto& s) { return s.has_value(); });
            if (named == read.end()) NamesNoPicture(path);
            const std::vector<LabelCategory> categories = (*named)->categories;
            for (std::size_t g = 0; g < group.size(); ++g) {
                sets[group[g]] = read[g] ? std::make_shared<const LabelSet>(std::move(*read[g]))
                                         : NoObjects(categories);
            }
            continue;
        }
        const bool folder = QFileInfo(path).isDir();
        std::optional<QStringList> classes;
        const QString classFile =
            request.classes.isEmpty()
                ? FindYoloClasses(path).value_or(QString())
                : FillPictureFields(request.classes, items[group.front()].picture, FieldUse::Path);
        if (!classFile.isEmpty()) classes = ReadYoloClasses(classFile);
        bool any = false;
        for (const std::size_t k : group) {
            const BatchPicture& item = items[k];
            const QString file =
                folder ? QDir(path).filePath(QFileInfo(item.picture).completeBaseName() +
                                             QStringLiteral(".txt"))
                       : path;
            if (folder && !QFileInfo(file).isFile()) {
                // A picture with no file in a YOLO folder has no objects.
                sets[k] = NoObjects(ClassCategories(classes.value_or(QStringList())));
                continue;
            }
            any = true;
            sets[k] = std::make_shared<const LabelSet>(
                ReadYoloLabels(file, item.plan.pictureWidth, item.plan.pictureHeight,
                               classes ? &*classes : nullptr));
        }
        if (!any) NamesNoPicture(path);
    }
    return sets;
}

QStringList LabelProblemLines(const QString& picture, const LabelSet& set) {
    QStringList lines;
    for (const LabelProblem& p : set.problems) {
        lines.append(QStringLiteral("%1: annotation %2 left out: %3")
                         .arg(QFileInfo(picture).fileName())
                         .arg(p.id)
                         .arg(p.reason));
    }
    return lines;
}

bool EmptyTileWanted(const QString& picture, const TileInfo& tile, double keep) {
    if (keep >= 1) return true;
    if (keep <= 0) return false;
    const QByteArray key = QFileInfo(picture).fileName().toUtf8() + ':' +
                           QByteArray::number(tile.col) + ':' + QByteArray::number(tile.row);
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    std::uint64_t value = 0;
    for (int k = 0; k < 8; ++k) value = value << 8 | static_cast<std::uint8_t>(hash[k]);
    return static_cast<double>(value) / 18446744073709551616.0 < keep;
}

std::vector<bool> WantedTiles(const LabelIndex& index, const CutPlan& plan, int firstRow,
                              int endRow, const QString& picture, const LabelRequest& request) {
    if (request.emptyTiles >= 1) return {};
    std::vector<bool> wanted(static_cast<std::size_t>(plan.parts()), true);
    ShapeClipper clipper;
    ClippedLabels scratch;
    std::vector<std::uint32_t> found;
    for (int row = firstRow; row < endRow; ++row) {
        for (int col = 0; col < plan.columns; ++col) {
            const TileInfo tile = PlanTile(plan, col, row);
            const LabelWindow window = TileWindow(tile);
            index.query(window, found);
            bool labelled = false;
            for (const std::uint32_t k : found) {
                scratch.clear();
                if (clipper.clip(index.set(), k, window, request.rule, scratch)) {
                    labelled = true;
                    break;
                }
            }
            wanted[static_cast<std::size_t>(tile.index)] =
                labelled || EmptyTileWanted(picture, tile, request.emptyTiles);
        }
    }
    return wanted;
}

void WriteTileLabels(const LabelIndex& index, const LabelRequest& request,
                     const QString& picture, const std::vector<TileRecord>& records,
                     const QString& share,
                     const std::function<void(const std::string&, const std::string&)>& put) {
    if (!request.write) return;
    const LabelSet& set = index.set();
    const std::string source = QFileInfo(picture).absoluteFilePath().toStdString();
    ShapeClipper clipper;
    ClippedLabels labels;
    if (*request.write == LabelFormat::Coco) {
        CocoWriter coco(set.categories);
        for (const TileRecord& record : records) {
            if (!record.written && !record.kept) continue;
            TileLabels(index, record.info, request.rule, clipper, labels);
            coco.addTile(record.files.front(), record.info, source, set, labels);
        }
        const std::string name = share.isEmpty()
                                     ? std::string("labels/coco.json")
                                     : "labels/coco-" + share.toStdString() + ".json";
        put(name, coco.finish());
        return;
    }
    for (const TileRecord& record : records) {
        if (!record.written && !record.kept) continue;
        TileLabels(index, record.info, request.rule, clipper, labels);
        const std::string& file = record.files.front();
        const std::size_t dot = file.rfind('.');
        const std::size_t slash = file.rfind('/');
        const std::string stem =
            dot != std::string::npos && (slash == std::string::npos || dot > slash)
                ? file.substr(0, dot)
                : file;
        put("labels/" + stem + ".txt",
            YoloTileText(set, labels, record.info.width, record.info.height));
    }
    put("labels/classes.txt", YoloClassesText(set));
}

}  // namespace parketon::engine

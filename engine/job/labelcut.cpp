#include "engine/job/labelcut.h"

#include "core/errors.h"
#include "engine/labels/cocoreader.h"
#include "engine/labels/labelwriters.h"
#include "engine/labels/yoloreader.h"
#include "engine/output/outputfolder.h"
#include "engine/output/tilefile.h"
#include "engine/plan/tilenames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace parketon::engine {

namespace {

bool IsCoco(const QString& path) {
    return QFileInfo(path).suffix().compare(u"json", Qt::CaseInsensitive) == 0;
}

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

std::vector<std::shared_ptr<const LabelSet>> ReadBatchLabels(const LabelRequest& request,
                                                             const std::vector<BatchPicture>& items,
                                                             int threads) {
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
            std::vector<std::optional<LabelSet>> read = ReadCocoLabels(path, pictures, threads);
            const auto named =
                std::find_if(read.begin(), read.end(), [](const auto& s) { return s.has_value(); });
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

namespace {

class FolderFiles : public LabelFiles {
public:
    explicit FolderFiles(QString outDir) : outDir_(std::move(outDir)) {}
    void put(const std::string& path, std::string_view bytes) override {
        const QString file = pathOf(path);
        WriteTileFile(file,
                      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    void begin(const std::string& path) override {
        file_ = std::make_unique<ReplacingFile>(pathOf(path));
        offset_ = 0;
    }
    void append(std::string_view bytes) override {
        std::vector<iovec> pieces{{const_cast<char*>(bytes.data()), bytes.size()}};
        file_->write(pieces, offset_);
        offset_ += bytes.size();
    }
    void end() override {
        file_->commit();
        file_.reset();
    }

private:
    // The file's full path, its folder made when missing.
    QString pathOf(const std::string& path) {
        const QString file = outDir_ + u'/' + QString::fromStdString(path);
        const QString folder = QFileInfo(file).absolutePath();
        if (folder != lastFolder_) {
            MakeOutputFolder(folder);
            lastFolder_ = folder;
        }
        return file;
    }
    QString outDir_, lastFolder_;
    std::unique_ptr<ReplacingFile> file_;
    std::uint64_t offset_ = 0;
};

class SinkFiles : public LabelFiles {
public:
    explicit SinkFiles(TileSink& sink) : sink_(sink) {}
    void put(const std::string& path, std::string_view bytes) override {
        sink_.putFile(path,
                      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    void begin(const std::string& path) override {
        path_ = path;
        bytes_.clear();
    }
    void append(std::string_view bytes) override { bytes_ += bytes; }
    void end() override {
        put(path_, bytes_);
        bytes_ = std::string();
    }

private:
    TileSink& sink_;
    std::string path_, bytes_;
};

// What one tile's labels become: COCO annotations without their ids, or a YOLO file.
struct TileText {
    std::string text;
    std::vector<std::size_t> ends;
};

// Works out the text of tiles[first .. first + out.size()) on `jobs` threads, in place.
void TileTexts(const LabelIndex& index, const LabelRequest& request,
               const std::vector<const TileRecord*>& tiles, std::size_t first,
               std::vector<TileText>& out, int jobs) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&] {
        try {
            ShapeClipper clipper;
            ClippedLabels labels;
            for (std::size_t k; (k = next.fetch_add(1)) < out.size();) {
                const TileRecord& record = *tiles[first + k];
                TileLabels(index, record.info, request.rule, clipper, labels);
                TileText& t = out[k];
                t.text.clear();
                t.ends.clear();
                if (*request.write == LabelFormat::Coco) {
                    CocoWriter::AnnotationBodies(index.set(), labels, t.text, t.ends);
                } else {
                    t.text =
                        YoloTileText(index.set(), labels, record.info.width, record.info.height);
                }
            }
        } catch (...) {
            const std::lock_guard lock(failureLock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (int k = 1; k < jobs; ++k) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::unique_ptr<LabelFiles> FolderLabelFiles(const QString& outDir) {
    return std::make_unique<FolderFiles>(outDir);
}

std::unique_ptr<LabelFiles> SinkLabelFiles(TileSink& sink) {
    return std::make_unique<SinkFiles>(sink);
}

void WriteTileLabels(const LabelIndex& index, const LabelRequest& request, const QString& picture,
                     const std::vector<TileRecord>& records, const QString& share, int jobs,
                     LabelFiles& files, const std::atomic<bool>* stop) {
    if (!request.write) return;
    const LabelSet& set = index.set();
    const std::string source = QFileInfo(picture).absoluteFilePath().toStdString();
    std::vector<const TileRecord*> tiles;
    for (const TileRecord& record : records) {
        if (record.written || record.kept) tiles.push_back(&record);
    }
    const bool coco = *request.write == LabelFormat::Coco;
    std::optional<CocoWriter> writer;
    if (coco) {
        files.begin(share.isEmpty() ? std::string("labels/coco.json")
                                    : "labels/coco-" + share.toStdString() + ".json");
        writer.emplace(set.categories, [&](std::string_view bytes) { files.append(bytes); });
    }
    // The tiles a few hundred at a time: their labels on the threads, then written in order.
    constexpr std::size_t kTilesAtOnce = 256;
    std::vector<TileText> texts;
    for (std::size_t first = 0; first < tiles.size(); first += kTilesAtOnce) {
        if (stop != nullptr && stop->load()) return;
        texts.resize(std::min(kTilesAtOnce, tiles.size() - first));
        TileTexts(index, request, tiles, first, texts, std::max(1, jobs));
        for (std::size_t k = 0; k < texts.size(); ++k) {
            const TileRecord& record = *tiles[first + k];
            const std::string& file = record.files.front();
            if (coco) {
                writer->addTile(file, record.info, source, texts[k].text, texts[k].ends);
                continue;
            }
            const std::size_t dot = file.rfind('.');
            const std::size_t slash = file.rfind('/');
            const std::string stem =
                dot != std::string::npos && (slash == std::string::npos || dot > slash)
                    ? file.substr(0, dot)
                    : file;
            files.put("labels/" + stem + ".txt", texts[k].text);
        }
    }
    if (coco) {
        writer->finish();
        files.end();
    } else {
        files.put("labels/classes.txt", YoloClassesText(set));
    }
}

void ForEachCocoTile(const LabelIndex& index, const LabelRequest& request,
                     const std::vector<TileRecord>& records, int jobs, const CocoTileFn& add) {
    std::vector<const TileRecord*> tiles;
    for (const TileRecord& record : records) {
        if (record.written || record.kept) tiles.push_back(&record);
    }
    LabelRequest coco = request;
    coco.write = LabelFormat::Coco;
    constexpr std::size_t kTilesAtOnce = 256;
    std::vector<TileText> texts;
    for (std::size_t first = 0; first < tiles.size(); first += kTilesAtOnce) {
        texts.resize(std::min(kTilesAtOnce, tiles.size() - first));
        TileTexts(index, coco, tiles, first, texts, std::max(1, jobs));
        for (std::size_t k = 0; k < texts.size(); ++k)
            add(*tiles[first + k], texts[k].text, texts[k].ends);
    }
}

namespace {

// A streamed file that waits for a word before it takes its name.
class DeferredFile : public LabelFiles {
public:
    explicit DeferredFile(QString outDir) : outDir_(std::move(outDir)) {}
    void put(const std::string&, std::string_view) override {}  // COCO only: one file
    void begin(const std::string& path) override {
        const QString file = outDir_ + u'/' + QString::fromStdString(path);
        MakeOutputFolder(QFileInfo(file).absolutePath());
        file_ = std::make_unique<ReplacingFile>(file);
    }
    void append(std::string_view bytes) override {
        std::vector<iovec> pieces{{const_cast<char*>(bytes.data()), bytes.size()}};
        file_->write(pieces, offset_);
        offset_ += bytes.size();
    }
    void end() override {}
    void commit() {
        if (file_) file_->commit();
    }

private:
    QString outDir_;
    std::unique_ptr<ReplacingFile> file_;
    std::uint64_t offset_ = 0;
};

}  // namespace

struct LabelsAhead::Work {
    std::vector<TileRecord> tiles;
    DeferredFile file;
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::thread thread;
    explicit Work(const QString& outDir) : file(outDir) {}
};

LabelsAhead::LabelsAhead(const LabelIndex& index, const LabelRequest& request,
                         const QString& picture, const CutPlan& plan, const CutSettings& settings,
                         const QString& share)
    : work_(std::make_unique<Work>(settings.outDir)) {
    const NameTemplate names(settings.nameTemplate);
    const auto [firstRow, endRow] = RowsToCut(plan, settings);
    for (int row = firstRow; row < endRow; ++row) {
        for (int col = 0; col < plan.columns; ++col) {
            TileRecord record;
            record.info = PlanTile(plan, col, row);
            const TileInfo& info = record.info;
            const auto at = static_cast<std::size_t>(info.index);
            if (at < settings.wanted.size() && !settings.wanted[at]) continue;
            record.files = {
                QFile::encodeName(names.render({info.col, info.row, info.x, info.y, info.index}))
                    .toStdString()};
            record.written = true;
            work_->tiles.push_back(std::move(record));
        }
    }
    Work& work = *work_;
    work.thread = std::thread([&work, &index, &request, picture, share, jobs = settings.jobs] {
        try {
            WriteTileLabels(index, request, picture, work.tiles, share, jobs, work.file,
                            &work.stop);
        } catch (...) {
            work.failure = std::current_exception();
        }
    });
}

LabelsAhead::~LabelsAhead() {
    work_->stop = true;
    if (work_->thread.joinable()) work_->thread.join();
}

void LabelsAhead::finish() {
    work_->thread.join();
    if (work_->failure) std::rethrow_exception(work_->failure);
    work_->file.commit();
}

}  // namespace parketon::engine

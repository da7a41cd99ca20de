#include "engine/job/batch.h"

#include "engine/output/archivesink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace parketon::engine {

namespace {

QString Stem(const QString& picture) {
    const QFileInfo info(picture);
    const QString stem = info.completeBaseName();
    return stem.isEmpty() ? info.fileName() : stem;
}

QString EscapeBraces(QString text) {
    text.replace(u'{', QStringLiteral("{{"));
    text.replace(u'}', QStringLiteral("}}"));
    return text;
}

const QString kStemField = QStringLiteral("{stem}");
const QString kDirField = QStringLiteral("{dir}");

// A tile file name's place in the batch, and its hash for sorting.
struct NamedTile {
    std::size_t hash = 0;
    std::size_t picture = 0;
    int col = 0;
    int row = 0;
};

QString TileName(const NameTemplate& names, const CutPlan& plan, int col, int row) {
    const TileInfo t = PlanTile(plan, col, row);
    return names.render({t.col, t.row, t.x, t.y, t.index});
}

// What would tell two pictures' files apart: their names, or where the names are the same
// (one stem in two folders), their folders; a manifest is named by --manifest.
enum class Written { Tile, Manifest, Archive };

QString BothWrite(const QString& first, const QString& second, const QString& file,
                  Written what = Written::Tile) {
    const QString field = Stem(first) == Stem(second) ? kDirField : kStemField;
    const QString where = what == Written::Manifest  ? QStringLiteral("--manifest")
                          : what == Written::Archive ? QStringLiteral("--out")
                                                     : QStringLiteral("--out or --name");
    return QStringLiteral("pictures \"%1\" and \"%2\" would both write \"%3\" (put %4 in %5)")
        .arg(first, second, file, field, where);
}

// Device and inode of a file (following symbolic links), if it exists.
std::optional<std::pair<dev_t, ino_t>> Identity(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

bool HasPictureFields(const QString& text) {
    return text.contains(kStemField) || text.contains(kDirField);
}

QString FillPictureFields(const QString& text, const QString& picture, FieldUse use) {
    if (use == FieldUse::Path) {
        QString filled = text;
        filled.replace(kStemField, Stem(picture));
        filled.replace(kDirField, QFileInfo(picture).path());
        return filled;
    }
    const QString stem = EscapeBraces(Stem(picture));
    const QString dir = EscapeBraces(QDir(QFileInfo(picture).absolutePath()).dirName());
    QString filled;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if ((c == u'{' || c == u'}') && at + 1 < text.size() && text.at(at + 1) == c) {
            filled += c;
            filled += c;
            ++at;
        } else if (QStringView(text).mid(at).startsWith(kStemField)) {
            filled += stem;
            at += kStemField.size() - 1;
        } else if (QStringView(text).mid(at).startsWith(kDirField)) {
            filled += dir;
            at += kDirField.size() - 1;
        } else {
            filled += c;
        }
    }
    return filled;
}

std::int64_t TilesOf(const PictureRows& rows, const CutPlan& plan) {
    return std::int64_t{rows.endRow - rows.firstRow} * plan.columns;
}

namespace {

// Tile counts reach 2^62 at most, times a share count below 2^20: exact in 128 bits.
__extension__ using Wide = unsigned __int128;

Wide TilesIn(const CutPlan& plan) {
    return static_cast<Wide>(std::max<std::int64_t>(plan.parts(), 0));
}

Wide TotalTiles(const std::vector<CutPlan>& plans) {
    Wide total = 0;
    for (const CutPlan& plan : plans) total += TilesIn(plan);
    return total;
}

}  // namespace

std::vector<PictureRows> ShareOfBatch(const std::vector<CutPlan>& plans, int index, int count) {
    const Wide total = TotalTiles(plans);

    // The share of a unit of `tiles` tiles that starts after `before`: where its middle falls.
    const auto shareOf = [&](Wide before, Wide tiles) {
        if (total == 0) return 0;
        const Wide share = (2 * before + tiles) * static_cast<Wide>(count) / (2 * total);
        return static_cast<int>(std::min<Wide>(share, static_cast<Wide>(count - 1)));
    };

    std::vector<PictureRows> share;
    Wide before = 0;
    for (std::size_t p = 0; p < plans.size(); ++p) {
        const CutPlan& plan = plans[p];
        if (plan.parts() <= 0) {
            if (shareOf(before, 0) == index) share.push_back({p, 0, 0});
            continue;
        }
        const auto rowTiles = static_cast<Wide>(plan.columns);
        for (int row = 0; row < plan.rows; ++row, before += rowTiles) {
            if (shareOf(before, rowTiles) != index) continue;
            if (!share.empty() && share.back().picture == p && share.back().endRow == row) {
                ++share.back().endRow;
            } else {
                share.push_back({p, row, row + 1});
            }
        }
    }
    return share;
}

QString PlaceKey(const QString& path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (const auto id = Identity(absolute)) {
        return QStringLiteral("@%1:%2").arg(qulonglong(id->first)).arg(qulonglong(id->second));
    }
    // The nearest folder that exists, by its real path, and the rest as written.
    QString rest;
    QString existing = absolute;
    while (!QFileInfo(existing).isDir() && existing != u"/") {
        const QFileInfo info(existing);
        rest = u'/' + info.fileName() + rest;
        existing = info.absolutePath();
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    return QDir::cleanPath((real.isEmpty() ? existing : real) + rest);
}

namespace {

// Where a batch writes, by place (PlaceKey); the paths as the user wrote them are kept for
// the messages.
struct BatchPlaces {
    std::map<QString, std::pair<std::size_t, QString>> manifests;  // owner, path
    std::map<QString, std::vector<std::size_t>> folders;           // pictures with tiles there
    std::map<QString, QString> folderNames;
};

// Collects the places; two manifests in one place are the first collision found.
std::optional<QString> CollectPlaces(const std::vector<BatchPicture>& batch, BatchPlaces& places) {
    for (std::size_t p = 0; p < batch.size(); ++p) {
        const BatchPicture& item = batch[p];
        if (!item.manifest.isEmpty()) {
            const QString path = QDir::cleanPath(QFileInfo(item.manifest).absoluteFilePath());
            const auto [at, added] = places.manifests.emplace(PlaceKey(path), std::pair{p, path});
            if (!added) {
                return BothWrite(batch[at->second.first].picture, item.picture, path,
                                 Written::Manifest);
            }
        }
        if (item.plan.parts() > 0) {
            const QString folder =
                QDir::cleanPath(QFileInfo(item.settings.outDir).absoluteFilePath());
            const QString key = PlaceKey(folder);
            std::vector<std::size_t>& there = places.folders[key];
            // An archive is written whole by one picture: a second one would replace it,
            // whatever its tiles are named.
            if (!there.empty() && ArchiveKindOf(folder)) {
                return BothWrite(batch[there.front()].picture, item.picture, folder,
                                 Written::Archive);
            }
            there.push_back(p);
            places.folderNames.emplace(key, folder);
        }
    }
    return std::nullopt;
}

// Whether two of `pictures`, all writing tiles into `folder`, would write one tile name.
std::optional<QString> TilesMeet(const std::vector<BatchPicture>& batch, const QString& folder,
                                 const std::vector<std::size_t>& pictures) {
    if (pictures.size() < 2) return std::nullopt;
    // One template twice: the first tiles already meet.
    std::map<QString, std::size_t> templates;
    for (const std::size_t p : pictures) {
        const auto [at, added] = templates.emplace(batch[p].settings.nameTemplate, p);
        if (added) continue;
        const NameTemplate names(batch[p].settings.nameTemplate);
        return BothWrite(batch[at->second].picture, batch[p].picture,
                         folder + u'/' + TileName(names, batch[p].plan, 0, 0));
    }
    // Different templates may still meet on some name: sort every name's hash and look
    // at the names whose hashes meet.
    std::vector<NameTemplate> names;
    std::vector<NamedTile> tiles;
    for (const std::size_t p : pictures) {
        names.emplace_back(batch[p].settings.nameTemplate);
        const CutPlan& plan = batch[p].plan;
        for (int col = 0; col < plan.columns; ++col) {
            for (int row = 0; row < plan.rows; ++row) {
                tiles.push_back({qHash(TileName(names.back(), plan, col, row)), p, col, row});
            }
        }
    }
    std::sort(tiles.begin(), tiles.end(), [](const NamedTile& a, const NamedTile& b) {
        return std::tie(a.hash, a.picture, a.col, a.row) <
               std::tie(b.hash, b.picture, b.col, b.row);
    });
    const auto nameOf = [&](const NamedTile& tile) {
        const auto k = static_cast<std::size_t>(
            std::find(pictures.begin(), pictures.end(), tile.picture) - pictures.begin());
        return TileName(names[k], batch[tile.picture].plan, tile.col, tile.row);
    };
    for (std::size_t k = 1; k < tiles.size(); ++k) {
        for (std::size_t j = k; j-- > 0 && tiles[j].hash == tiles[k].hash;) {
            if (tiles[j].picture == tiles[k].picture) continue;
            const QString name = nameOf(tiles[k]);
            if (nameOf(tiles[j]) == name) {
                return BothWrite(batch[tiles[j].picture].picture, batch[tiles[k].picture].picture,
                                 folder + u'/' + name);
            }
        }
    }
    return std::nullopt;
}

// The first of `pictures` (in their order) that has a tile named `name`.
std::optional<std::size_t> PictureWithTile(const std::vector<BatchPicture>& batch,
                                           const std::vector<std::size_t>& pictures,
                                           const QString& name) {
    for (const std::size_t p : pictures) {
        const NameTemplate names(batch[p].settings.nameTemplate);
        const CutPlan& plan = batch[p].plan;
        for (int col = 0; col < plan.columns; ++col) {
            for (int row = 0; row < plan.rows; ++row) {
                if (TileName(names, plan, col, row) == name) return p;
            }
        }
    }
    return std::nullopt;
}

// A manifest written into a tile folder must not take the name of one of its tiles.
std::optional<QString> ManifestOverTile(const std::vector<BatchPicture>& batch,
                                        const BatchPlaces& places) {
    for (const auto& [key, manifestAt] : places.manifests) {
        const auto& [owner, path] = manifestAt;
        const QFileInfo manifest(path);
        const auto at = places.folders.find(PlaceKey(manifest.absolutePath()));
        if (at == places.folders.end()) continue;
        if (const auto p = PictureWithTile(batch, at->second, manifest.fileName())) {
            return QStringLiteral("the manifest of \"%1\" would replace the tile \"%2\" of \"%3\"")
                .arg(batch[owner].picture, path, batch[*p].picture);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> BatchCollision(const std::vector<BatchPicture>& batch) {
    BatchPlaces places;
    if (auto clash = CollectPlaces(batch, places)) return clash;
    for (const auto& [key, pictures] : places.folders) {
        if (auto clash = TilesMeet(batch, places.folderNames.at(key), pictures)) return clash;
    }
    return ManifestOverTile(batch, places);
}

std::optional<QString> InputCollision(const std::vector<BatchPicture>& batch,
                                      const QStringList& inputs) {
    // The inputs that exist, by inode; those that do not cannot be replaced.
    QMultiHash<ino_t, std::pair<dev_t, qsizetype>> byInode;
    for (qsizetype k = 0; k < inputs.size(); ++k) {
        if (const auto id = Identity(inputs[k])) byInode.insert(id->second, {id->first, k});
    }
    if (byInode.isEmpty()) return std::nullopt;
    const auto inputAt = [&](dev_t device, ino_t inode) -> std::optional<qsizetype> {
        for (auto it = byInode.constFind(inode); it != byInode.cend() && it.key() == inode; ++it) {
            if (it->first == device) return it->second;
        }
        return std::nullopt;
    };

    for (const BatchPicture& item : batch) {
        if (item.manifest.isEmpty()) continue;
        if (const auto id = Identity(item.manifest)) {
            if (const auto k = inputAt(id->first, id->second)) {
                return QStringLiteral(
                           "the manifest \"%1\" of \"%2\" would replace the picture "
                           "\"%3\"")
                    .arg(item.manifest, item.picture, inputs[*k]);
            }
        }
    }

    // Each tile folder that exists is read once: an entry with an input's inode is a picture
    // there under that name (the name given, another spelling, or a hard link); it is lost if
    // that name is a tile's. Tile names are made only for such folders.
    std::map<QString, std::vector<std::size_t>> folders;
    for (std::size_t p = 0; p < batch.size(); ++p) {
        if (batch[p].plan.parts() > 0) folders[PlaceKey(batch[p].settings.outDir)].push_back(p);
    }
    for (const auto& [key, pictures] : folders) {
        const QString folder = batch[pictures.front()].settings.outDir;
        const auto folderId = Identity(folder);
        if (!folderId) continue;  // not there yet: it holds no picture
        DIR* const dir = ::opendir(QFile::encodeName(folder).constData());
        if (dir == nullptr) continue;                      // the cut reports it
        std::vector<std::pair<QString, qsizetype>> found;  // entry name, input
        while (const dirent* entry = ::readdir(dir)) {
            const auto candidates = byInode.count(entry->d_ino);
            if (candidates == 0) continue;
            const QByteArray name(entry->d_name);
            const auto id = Identity(folder + u'/' + QFile::decodeName(name));
            if (!id) continue;
            if (const auto k = inputAt(id->first, id->second)) {
                found.emplace_back(QFile::decodeName(name), *k);
            }
        }
        ::closedir(dir);
        for (const auto& [name, k] : found) {
            if (const auto p = PictureWithTile(batch, pictures, name)) {
                return QStringLiteral("the tile \"%1\" of \"%2\" would replace the picture \"%3\"")
                    .arg(QDir(folder).filePath(name), batch[*p].picture, inputs[k]);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> EmptyShareHome(const std::vector<CutPlan>& plans, int index, int count) {
    if (plans.empty()) return std::nullopt;
    // The first tile at or past the share's line, and the picture that holds it.
    const Wide line = TotalTiles(plans) * static_cast<Wide>(index) / static_cast<Wide>(count);
    Wide before = 0;
    for (std::size_t p = 0; p < plans.size(); ++p) {
        before += TilesIn(plans[p]);
        if (line < before) return p;
    }
    return plans.size() - 1;
}

}  // namespace parketon::engine

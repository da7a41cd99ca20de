#include "engine/manifest/batch.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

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

QString BothWrite(const QString& first, const QString& second, const QString& file) {
    return QStringLiteral(
               "pictures \"%1\" and \"%2\" would both write \"%3\" (put {stem} in "
               "--out or --name)")
        .arg(first, second, file);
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

std::vector<PictureRows> ShareOfBatch(const std::vector<CutPlan>& plans, int index, int count) {
    // Tile counts reach 2^62 at most, times a share count below 2^20: exact in 128 bits.
    __extension__ using Wide = unsigned __int128;
    Wide total = 0;
    for (const CutPlan& plan : plans)
        total += static_cast<Wide>(std::max<std::int64_t>(plan.parts(), 0));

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

std::optional<QString> BatchCollision(const std::vector<BatchPicture>& batch) {
    std::map<QString, std::size_t> manifests;
    std::map<QString, std::vector<std::size_t>> folders;
    for (std::size_t p = 0; p < batch.size(); ++p) {
        const BatchPicture& item = batch[p];
        if (!item.manifest.isEmpty()) {
            const QString path = QDir::cleanPath(QFileInfo(item.manifest).absoluteFilePath());
            const auto [at, added] = manifests.emplace(path, p);
            if (!added) return BothWrite(batch[at->second].picture, item.picture, path);
        }
        if (item.plan.parts() > 0) {
            folders[QDir::cleanPath(QFileInfo(item.settings.outDir).absoluteFilePath())].push_back(
                p);
        }
    }

    for (const auto& entry : folders) {
        // Named, not a structured binding: clang 14 cannot capture one in a lambda.
        const QString& folder = entry.first;
        const std::vector<std::size_t>& pictures = entry.second;
        if (pictures.size() < 2) continue;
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
                    return BothWrite(batch[tiles[j].picture].picture,
                                     batch[tiles[k].picture].picture, folder + u'/' + name);
                }
            }
        }
    }

    // A manifest written into a tile folder must not take the name of one of its tiles.
    for (const auto& [path, owner] : manifests) {
        const QFileInfo manifest(path);
        const auto at = folders.find(manifest.absolutePath());
        if (at == folders.end()) continue;
        const QString name = manifest.fileName();
        for (const std::size_t p : at->second) {
            const NameTemplate names(batch[p].settings.nameTemplate);
            const CutPlan& plan = batch[p].plan;
            for (int col = 0; col < plan.columns; ++col) {
                for (int row = 0; row < plan.rows; ++row) {
                    if (TileName(names, plan, col, row) != name) continue;
                    return QStringLiteral(
                               "the manifest of \"%1\" would replace the tile \"%2\" of "
                               "\"%3\"")
                        .arg(batch[owner].picture, path, batch[p].picture);
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace parketon::engine

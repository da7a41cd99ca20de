#include "engine/job/shardcut.h"

#include "core/errors.h"
#include "engine/output/shardsink.h"
#include "engine/plan/datasetsplit.h"
#include "engine/plan/tilenames.h"

#include <QFile>

#include <unordered_map>
#include <utility>

namespace parketon::engine {

QString FillSplitField(const QString& text, const CutRequest& request, const QString& picture,
                       const QString& option) {
    if (!text.contains(kSplitField)) return text;
    if (!request.splits) {
        throw UsageError(QStringLiteral("--%1 \"%2\": {split} needs --splits").arg(option, text));
    }
    if (request.splits->unit != SplitUnit::Picture) {
        throw UsageError(QStringLiteral("--%1 \"%2\": {split} names a picture's split, and "
                                        "--split-by tile gives each tile its own")
                             .arg(option, text));
    }
    QString filled = text;
    filled.replace(kSplitField,
                   QString::fromStdString(SplitOf(*request.splits, PictureSplitKey(picture))));
    return filled;
}

std::function<std::string(const TileInfo&)> SplitFunction(const CutRequest& request,
                                                          const QString& picture) {
    if (!request.splits) return {};
    if (request.splits->unit == SplitUnit::Picture) {
        return [split = SplitOf(*request.splits, PictureSplitKey(picture))](const TileInfo&) {
            return split;
        };
    }
    return [splits = *request.splits, picture](const TileInfo& info) {
        return SplitOf(splits, TileSplitKey(picture, info.col, info.row));
    };
}

namespace {

std::string KeyOf(const NameTemplate& names, const TileInfo& t) {
    return SampleKey(
        QFile::encodeName(names.render({t.col, t.row, t.x, t.y, t.index})).toStdString());
}

}  // namespace

void CheckSampleNames(const std::vector<BatchPicture>& items) {
    // Keys by their hash, each with the tile that has it; a hash met twice is confirmed by
    // making both keys again, so that a million tiles cost a few words each, not their keys.
    struct Place {
        std::size_t item = 0;
        int col = 0;
        int row = 0;
    };
    std::unordered_map<std::size_t, Place> seen;
    const std::hash<std::string> hash;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const BatchPicture& item = items[k];
        const NameTemplate names(item.settings.nameTemplate);
        const CutPlan& plan = item.plan;
        for (int col = 0; col < plan.columns; ++col) {
            for (int row = 0; row < plan.rows; ++row) {
                const TileInfo t = PlanTile(plan, col, row);
                const std::string key = KeyOf(names, t);
                const std::string member = SampleMember(
                    key, QFile::encodeName(names.render({t.col, t.row, t.x, t.y, t.index}))
                             .toStdString());
                if (std::max(member.size(), key.size() + 5) > kTarNameBytes) {
                    throw UsageError(QStringLiteral("\"%1\": the sample key \"%2\" makes member "
                                                    "names longer than the %3 bytes of a tar "
                                                    "header's name")
                                         .arg(item.picture, QString::fromStdString(key))
                                         .arg(kTarNameBytes));
                }
                const auto [at, added] = seen.try_emplace(hash(key), Place{k, col, row});
                if (added) continue;
                const Place other = at->second;
                const BatchPicture& first = items[other.item];
                if (KeyOf(NameTemplate(first.settings.nameTemplate),
                          PlanTile(first.plan, other.col, other.row)) != key) {
                    continue;
                }
                throw UsageError(
                    QStringLiteral("\"%1\" tile %2,%3 and \"%4\" tile %5,%6 both get the sample "
                                   "key \"%7\": give --name a field that tells them apart")
                        .arg(first.picture)
                        .arg(other.col)
                        .arg(other.row)
                        .arg(item.picture)
                        .arg(col)
                        .arg(row)
                        .arg(QString::fromStdString(key)));
            }
        }
    }
}

}  // namespace parketon::engine

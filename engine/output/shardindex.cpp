#include "engine/output/shardindex.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cerrno>
#include <cmath>
#include <set>

namespace parketon::engine {

namespace {

constexpr QLatin1StringView kIndexKind("wids-shard-index-v1");

[[noreturn]] void Bad(const QString& path, const QString& what) {
    throw Error(QStringLiteral("Shard index \"%1\" is not valid: %2").arg(path, what));
}

// A count: a whole number from 0 to 2^53 (what a JSON number holds exactly).
std::uint64_t Count(const QString& path, const QJsonObject& shard, const char* field,
                    qsizetype at) {
    const QJsonValue value = shard.value(QLatin1StringView(field));
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number > 9007199254740992.0 ||
        std::floor(number) != number) {
        Bad(path, QStringLiteral("shard %1: \"%2\" is not a count")
                      .arg(at)
                      .arg(QLatin1StringView(field)));
    }
    return static_cast<std::uint64_t>(number);
}

bool IsMd5(const QString& text) {
    if (text.size() != 32) return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    return true;
}

bool IsAbsoluteUrl(const QString& url) {
    return url.startsWith(u'/') || url.contains(QLatin1StringView("://"));
}

}  // namespace

QByteArray ShardIndexJson(const std::vector<ShardIndexEntry>& shards) {
    QJsonArray list;
    for (const ShardIndexEntry& shard : shards) {
        list.append(QJsonObject{{QStringLiteral("url"), shard.url},
                                {QStringLiteral("nsamples"), qint64(shard.nsamples)},
                                {QStringLiteral("filesize"), qint64(shard.filesize)},
                                {QStringLiteral("md5sum"), shard.md5sum}});
    }
    const QJsonObject index{{QStringLiteral("__kind__"), QString(kIndexKind)},
                            {QStringLiteral("wids_version"), 1},
                            {QStringLiteral("shardlist"), list}};
    return QJsonDocument(index).toJson(QJsonDocument::Indented);
}

std::vector<ShardIndexEntry> ReadShardIndexBytes(const QString& path, const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        Bad(path, QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset));
    }
    if (!document.isObject()) Bad(path, QStringLiteral("it is no JSON object"));
    const QJsonObject index = document.object();
    if (index.value(QStringLiteral("__kind__")).toString() != kIndexKind) {
        Bad(path, QStringLiteral("its \"__kind__\" is not \"%1\"").arg(kIndexKind));
    }
    const QJsonValue list = index.value(QStringLiteral("shardlist"));
    if (!list.isArray()) Bad(path, QStringLiteral("it has no \"shardlist\" array"));
    std::vector<ShardIndexEntry> shards;
    const QJsonArray array = list.toArray();
    for (qsizetype k = 0; k < array.size(); ++k) {
        if (!array.at(k).isObject()) Bad(path, QStringLiteral("shard %1 is no object").arg(k));
        const QJsonObject shard = array.at(k).toObject();
        ShardIndexEntry entry;
        entry.url = shard.value(QStringLiteral("url")).toString();
        if (entry.url.isEmpty()) Bad(path, QStringLiteral("shard %1 has no \"url\"").arg(k));
        entry.nsamples = Count(path, shard, "nsamples", k);
        entry.filesize = Count(path, shard, "filesize", k);
        entry.md5sum = shard.value(QStringLiteral("md5sum")).toString();
        if (!IsMd5(entry.md5sum)) {
            Bad(path, QStringLiteral("shard %1: \"md5sum\" is not 32 hexadecimal digits").arg(k));
        }
        shards.push_back(std::move(entry));
    }
    return shards;
}

std::vector<ShardIndexEntry> ReadShardIndex(const QString& path) {
    QFile file(path);
    if (QFileInfo(path).isDir()) throw FileOpenError(path, EISDIR);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) throw FileOpenError(path, errno != 0 ? errno : ENOENT);
    return ReadShardIndexBytes(path, file.readAll());
}

void MergeShardIndexes(const QString& out, const QStringList& inputs) {
    const QDir outFolder = QFileInfo(out).absoluteDir();
    std::vector<ShardIndexEntry> merged;
    std::set<QString> seen;
    for (const QString& input : inputs) {
        const QDir folder = QFileInfo(input).absoluteDir();
        for (ShardIndexEntry& shard : ReadShardIndex(input)) {
            if (!IsAbsoluteUrl(shard.url)) {
                shard.url = QDir::cleanPath(outFolder.relativeFilePath(folder.filePath(shard.url)));
            }
            const QString place =
                IsAbsoluteUrl(shard.url) ? shard.url : outFolder.absoluteFilePath(shard.url);
            if (!seen.insert(QDir::cleanPath(place)).second) {
                throw UsageError(QStringLiteral("\"%1\" lists the shard \"%2\" again: its "
                                                "samples would be read twice")
                                     .arg(input, shard.url));
            }
            merged.push_back(std::move(shard));
        }
    }
    if (QFileInfo(out).isDir()) throw FileCreateError(out, EISDIR);
    QSaveFile file(out);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) throw FileCreateError(out, errno != 0 ? errno : EACCES);
    const QByteArray text = ShardIndexJson(merged);
    errno = 0;
    if (file.write(text) != text.size() || !file.commit()) {
        throw EWriteError(out, errno != 0 ? errno : EIO);
    }
}

}  // namespace parketon::engine

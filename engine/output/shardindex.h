#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace parketon::engine {

/** One shard as a wids index lists it. */
struct ShardIndexEntry {
    QString url;  // relative to the index's folder, or absolute (a path, or scheme://)
    std::uint64_t nsamples = 0;
    std::uint64_t filesize = 0;
    QString md5sum;  // 32 lower-case hexadecimal digits
};

/** The text of a wids index ("wids-shard-index-v1") listing `shards` in order. */
QByteArray ShardIndexJson(const std::vector<ShardIndexEntry>& shards);

/**
 * The shards a wids index lists, in order. Failures, each a parketon::Error: "Shard index
 * "<path>" is not valid: <what is wrong>" (not JSON, another kind, a field missing or of the
 * wrong type, a negative count, an MD5 that is not 32 hexadecimal digits, an empty url).
 */
std::vector<ShardIndexEntry> ReadShardIndexBytes(const QString& path, const QByteArray& text);

/** ReadShardIndexBytes of a file; "Cannot open file ..." when it cannot be read. */
std::vector<ShardIndexEntry> ReadShardIndex(const QString& path);

/**
 * Writes to `out` one index of the shards of every index of `inputs`, in the order given (the
 * shares of a cluster's run in share order), each relative url taken from its index's folder
 * to out's; the file is replaced whole or not at all. A shard listed twice is refused
 * (UsageError), since a reader would read its samples twice.
 */
void MergeShardIndexes(const QString& out, const QStringList& inputs);

}  // namespace parketon::engine

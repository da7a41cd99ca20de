// wids shard indexes through ReadShardIndexBytes, as parketon-join --merge-index reads them. It
// fails only with "Shard index "..." is not valid: ..."; every shard it passes has a url, counts
// and a 32-digit MD5; and the index written again from what was read reads back the same.

#include "core/errors.h"
#include "engine/output/shardindex.h"
#include "fuzzsupport.h"

#include <optional>

using namespace parketon;

namespace {

std::optional<std::vector<engine::ShardIndexEntry>> Read(const QByteArray& text) {
    const QString path = QStringLiteral("index.json");
    try {
        return engine::ReadShardIndexBytes(path, text);
    } catch (const Error& e) {
        const QString prefix = QStringLiteral("Shard index \"%1\" is not valid: ").arg(path);
        PARKETON_REQUIRE(e.message().startsWith(prefix) && e.message().size() > prefix.size(),
                         e.message());
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto shards = Read(text);
    if (!shards) return 0;
    for (const engine::ShardIndexEntry& shard : *shards) {
        PARKETON_REQUIRE(!shard.url.isEmpty() && shard.md5sum.size() == 32, shard.url);
    }
    const auto back = Read(engine::ShardIndexJson(*shards));
    PARKETON_REQUIRE(back.has_value() && back->size() == shards->size(), QString());
    for (std::size_t k = 0; k < shards->size(); ++k) {
        const engine::ShardIndexEntry& a = (*shards)[k];
        const engine::ShardIndexEntry& b = (*back)[k];
        PARKETON_REQUIRE(a.url == b.url && a.nsamples == b.nsamples && a.filesize == b.filesize &&
                             a.md5sum == b.md5sum,
                         QString::number(k));
    }
    return 0;
}

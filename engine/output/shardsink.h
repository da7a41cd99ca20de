#pragma once

#include "core/digest.h"
#include "engine/output/tilesink.h"

#include <QJsonValue>
#include <QSaveFile>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace parketon::engine {

/** When a shard is closed: before it would pass either. */
struct ShardLimits {
    std::uint64_t bytes = std::uint64_t{1} << 30;  // the whole tar: headers, padding, end blocks
    std::uint64_t samples = 100000;
};

/** WebDataset shards asked of a cut: their base name and limits. */
struct ShardRequest {
    QString name;  // NAME of NAME-000000.tar; [A-Za-z0-9_-] only
    ShardLimits limits;
};

/** The tar header's name field: every member name must fit it (wids reads nothing else). */
inline constexpr std::size_t kTarNameBytes = 100;

/** The size of a tar block: headers, padding and the two end blocks come in these. */
inline constexpr std::uint64_t kTarBlock = 512;

/** What a member of `size` bytes takes in a tar: its header and its data padded to a block. */
constexpr std::uint64_t TarMemberBytes(std::uint64_t size) {
    return kTarBlock + (size + kTarBlock - 1) / kTarBlock * kTarBlock;
}

/**
 * A WebDataset key for a tile's file name: the name up to its last dot (its extension gone),
 * every character but [A-Za-z0-9_-] replaced by "_", so that a reader, which takes the key up
 * to the first dot, finds the same key for every member.
 */
std::string SampleKey(std::string_view fileName);

/**
 * The member a layer's file becomes in its sample: KEY and what follows the first dot of the
 * file's name (".png", ".seg.png"). The file name is taken without its folders.
 */
std::string SampleMember(std::string_view key, std::string_view fileName);

/**
 * The stem of a split's shards: NAME, "-SPLIT" when there are splits, "-sIIIIII" for share I
 * of a cluster's run (six digits, so that shares sort in order).
 */
QString ShardStem(const QString& name, const std::string& split, int shareIndex, int shareCount);

/** A shard's file name: STEM-NNNNNN.tar. */
QString ShardFileName(const QString& stem, std::uint64_t number);

/** The wids index of a split's shards, beside them: STEM.index.json. */
QString ShardIndexFileName(const QString& stem);

/** The manifest of every sample a run wrote: NAME[-sIIIIII].samples.json. */
QString ShardManifestFileName(const QString& name, int shareIndex, int shareCount);

/**
 * Writes a cut as WebDataset shards, one series per split, into a folder: each tile is a
 * sample of adjacent members (the picture's tile KEY.png|jpg|webp, a member per further layer,
 * KEY.json with its window, picture, split and labels, then KEY.cls and KEY.txt where their
 * hooks give them), no folder entries, no other file in
 * a shard. The tars are plain ustar, every header alike but for name, size and checksum:
 * mode 0644, owner and group 0 with no names, mtime 0; the same tiles in the same order give
 * the same bytes. A shard is closed before a sample would take it past its limits (size with
 * headers, padding and the two end blocks, or sample count); a sample larger than the size
 * limit alone gets a shard of its own.
 *
 * Shards are written under temporary names (".NAME-000000.tar.part-<pid>") and get theirs
 * only in commit(), with the index of each split (wids-shard-index-v1: url, nsamples, filesize,
 * md5sum computed while writing) and the manifest of the samples; a sink destroyed without
 * commit() (a failure) removes them all, so no shard is ever left under its own name unfinished.
 *
 * Ordered: InOrder hands it the tiles in plan order, picture after picture, so any number of
 * writer threads gives the same shards. The bytes go to the files, and through MD5, on a
 * thread of the sink's own, at most 8 MB behind (more by one sample larger than that). Failures:
 * "Cannot create file ..." and EWriteError naming the shard; a member name longer than the tar's
 * name field or a layer named twice in a sample: UsageError (the job checks names before cutting,
 * so this is a guard).
 */
class ShardSink final : public TileSink {
public:
    /**
     * Samples of share `shareIndex` of `shareCount` into `folder`, which must exist. Each of
     * `splits` gets its index even when none of its samples come (an empty split is listed, and
     * a shard an earlier run left of it removed); none: one series without a split's name.
     */
    ShardSink(const QString& folder, const ShardRequest& request,
              const std::vector<std::string>& splits = {}, int shareIndex = 0, int shareCount = 1);
    ~ShardSink();
    ShardSink(const ShardSink&) = delete;
    ShardSink& operator=(const ShardSink&) = delete;

    /**
     * The picture whose tiles come next, as its samples' JSON names it, and the JSON manifest
     * of its cut without tiles, which the samples' manifest keeps for a join.
     */
    void beginPicture(const QString& picture, const QByteArray& manifest = {});

    /**
     * A sample's labels in tile coordinates, as its JSON's "labels"; an empty array when
     * unset.
     */
    std::function<QJsonValue(const TileRecord&)> labels;

    /** What a sample's KEY.cls (its class) and KEY.txt (a caption) hold; none when unset. */
    using TextMember = std::function<std::optional<std::string>(const TileRecord&)>;
    TextMember cls;
    TextMember txt;

    bool ordered() const override { return true; }
    void put(int writer, const TileRecord& record, std::span<const LayerBytes> bytes) override;
    /** Refused: a shard holds samples only (a reader would take any other file for one). */
    void putFile(std::string_view path, std::span<const std::uint8_t> bytes) override;
    void commit() override;

private:
    struct Shard;
    struct Series;
    Series& seriesFor(const std::string& split);
    void openShard(Series& series);
    void closeShard(Series& series);
    struct Chunk;
    void writeBytes(Shard& shard, std::span<const std::uint8_t> bytes);
    void writeMember(Shard& shard, const std::string& name, std::span<const std::uint8_t> bytes);
    void handOver(Shard& shard, bool close);
    void writeChunks();
    void finishWriting(bool abandon);
    void discard();

    QString folder_;
    ShardRequest request_;
    int shareIndex_ = 0;
    int shareCount_ = 1;
    std::string pictureJson_;  // the picture's path as a JSON string
    struct Picture {
        std::string json;                 // its path as a JSON string
        std::string manifest;             // its cut's manifest without tiles, JSON
        std::vector<std::int64_t> blank;  // the indexes of its tiles left out as blank
    };
    std::vector<Picture> pictures_;
    std::map<std::string, std::unique_ptr<Series>> series_;
    std::unique_ptr<QSaveFile> manifest_;
    bool firstSample_ = true;
    bool committed_ = false;

    // The writing thread and what it is handed (writeChunks).
    std::thread writer_;
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Chunk> queue_;
    std::vector<std::vector<std::uint8_t>> spare_;  // emptied buffers, to be filled again
    bool ending_ = false;                           // no more chunks come
    bool abandoned_ = false;                        // those still waiting are dropped
    std::exception_ptr writeFailure_;
};

}  // namespace parketon::engine

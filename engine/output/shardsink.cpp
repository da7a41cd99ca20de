#include "engine/output/shardsink.h"

#include "core/errors.h"
#include "engine/output/shardindex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

// The tar is written here rather than through libarchive: a shard's size must be known to the
// byte before each sample (to close it in time) and its MD5 taken over exactly the bytes that
// reach the file, and a ustar header is one fixed 512-byte block.

namespace parketon::engine {

namespace {

// Bytes gathered before a write: small members do not each cost a system call.
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

// Pieces waiting for the writing thread at most (of kBufferBytes each, a sample's more).
constexpr std::size_t kMostChunks = 8;

// The largest member the ustar size field (11 octal digits) holds.
constexpr std::uint64_t kMostMemberBytes = (std::uint64_t{1} << 33) - 1;

bool IsKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void Octal(char* field, std::size_t width, std::uint64_t value) {
    // width - 1 digits, zero-padded, then the terminating zero.
    field[width - 1] = '\0';
    for (std::size_t k = width - 1; k-- > 0;) {
        field[k] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
}

// One ustar header: every field fixed but the name, the size and the checksum.
std::array<std::uint8_t, kTarBlock> TarHeader(const std::string& name, std::uint64_t size) {
    std::array<std::uint8_t, kTarBlock> block{};
    char* h = reinterpret_cast<char*>(block.data());
    std::memcpy(h, name.data(), name.size());
    Octal(h + 100, 8, 0644);
    Octal(h + 108, 8, 0);
    Octal(h + 116, 8, 0);
    Octal(h + 124, 12, size);
    Octal(h + 136, 12, 0);
    h[156] = '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    Octal(h + 329, 8, 0);
    Octal(h + 337, 8, 0);
    // The checksum is taken with its own field as spaces, and written as six digits, a zero
    // and a space.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (const std::uint8_t b : block) sum += b;
    Octal(h + 148, 7, sum);
    h[155] = ' ';
    return block;
}

// `text` (UTF-8) as a JSON string, quoted and escaped.
void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += kDigits[u >> 4];
            out += kDigits[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// A JSON value as compact text.
std::string JsonText(const QJsonValue& value) {
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    // A scalar: the one element of an array, brackets taken off.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2).toStdString();
}

QString SixDigits(std::uint64_t number) {
    return QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0'));
}

}  // namespace

std::string SampleKey(std::string_view fileName) {
    std::string_view name = BaseName(fileName);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    std::string key(name);
    for (char& c : key) {
        if (!IsKeyCharacter(c)) c = '_';
    }
    return key;
}

std::string SampleMember(std::string_view key, std::string_view fileName) {
    const std::string_view name = BaseName(fileName);
    const std::size_t dot = name.find('.', 1);
    std::string member(key);
    if (dot != std::string_view::npos) {
        member += '.';
        for (const char c : name.substr(dot + 1)) {
            member += (IsKeyCharacter(c) || c == '.') ? c : '_';
        }
    }
    return member;
}

QString ShardStem(const QString& name, const std::string& split, int shareIndex, int shareCount) {
    QString stem = name;
    if (!split.empty()) stem += u'-' + QString::fromStdString(split);
    if (shareCount > 1) stem += QStringLiteral("-s") + SixDigits(std::uint64_t(shareIndex));
    return stem;
}

QString ShardFileName(const QString& stem, std::uint64_t number) {
    return stem + u'-' + SixDigits(number) + QStringLiteral(".tar");
}

QString ShardIndexFileName(const QString& stem) {
    return stem + QStringLiteral(".index.json");
}

QString ShardManifestFileName(const QString& name, int shareIndex, int shareCount) {
    return ShardStem(name, {}, shareIndex, shareCount) + QStringLiteral(".samples.json");
}

// One tar being written, or written and waiting for its name. The thread that puts samples
// fills `buffer` and counts; the writing thread owns the file, its MD5 and md5sum.
struct ShardSink::Shard {
    QString path;          // its own name
    std::string name;      // its file name, as indexes and the manifest list it
    QByteArray temporary;  // where it is until commit()
    int fd = -1;
    std::uint64_t bytes = 0;  // handed to the writer so far, buffered included
    std::uint64_t samples = 0;
    std::vector<std::uint8_t> buffer;
    Digest md5{DigestKind::Md5};
    std::string md5sum;  // once closed
};

// The shards of one split, in order; the last may be open.
struct ShardSink::Series {
    QString stem;
    std::vector<std::unique_ptr<Shard>> shards;
    bool open = false;
};

// Bytes for the writing thread: a shard's next piece, and whether it ends the shard.
struct ShardSink::Chunk {
    Shard* shard = nullptr;
    std::vector<std::uint8_t> bytes;
    bool close = false;
};

ShardSink::ShardSink(const QString& folder, const ShardRequest& request,
                     const std::vector<std::string>& splits, int shareIndex, int shareCount)
    : folder_(QDir(folder).absolutePath()),
      request_(request),
      shareIndex_(shareIndex),
      shareCount_(shareCount) {
    const QString path =
        folder_ + u'/' + ShardManifestFileName(request_.name, shareIndex_, shareCount_);
    for (const std::string& split : splits) seriesFor(split);
    if (splits.empty()) seriesFor({});
    manifest_ = std::make_unique<QSaveFile>(path);
    errno = 0;
    if (!manifest_->open(QIODevice::WriteOnly)) {
        throw FileCreateError(path, errno != 0 ? errno : EACCES);
    }
    const QJsonObject head{{QStringLiteral("kind"), QStringLiteral("parketon-shards-v1")},
                           {QStringLiteral("name"), request_.name},
                           {QStringLiteral("share"), shareIndex_},
                           {QStringLiteral("shares"), shareCount_}};
    QByteArray text = QJsonDocument(head).toJson(QJsonDocument::Compact);
    text.chop(1);  // the closing brace: the samples follow
    text += ",\"samples\":[\n";
    manifest_->write(text);
    writer_ = std::thread([this] { writeChunks(); });
}

ShardSink::~ShardSink() {
    if (!committed_) discard();
}

void ShardSink::beginPicture(const QString& picture, const QByteArray& manifest) {
    pictureJson_.clear();
    AppendJsonString(pictureJson_, picture.toStdString());
    pictures_.push_back({pictureJson_, manifest.trimmed().toStdString(), {}});
}

ShardSink::Series& ShardSink::seriesFor(const std::string& split) {
    std::unique_ptr<Series>& series = series_[split];
    if (!series) {
        series = std::make_unique<Series>();
        series->stem = ShardStem(request_.name, split, shareIndex_, shareCount_);
    }
    return *series;
}

void ShardSink::openShard(Series& series) {
    Shard& shard = *series.shards.emplace_back(std::make_unique<Shard>());
    const QString name = ShardFileName(series.stem, series.shards.size() - 1);
    shard.path = folder_ + u'/' + name;
    shard.name = name.toStdString();
    shard.temporary = QFile::encodeName(folder_ + QStringLiteral("/.") + name +
                                        QStringLiteral(".part-") + QString::number(::getpid()));
    shard.fd = ::open(shard.temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (shard.fd < 0) {
        const int error = errno;
        shard.temporary.clear();
        throw FileCreateError(shard.path, error);
    }
    shard.buffer.reserve(kBufferBytes);
    series.open = true;
}

void ShardSink::writeBytes(Shard& shard, std::span<const std::uint8_t> bytes) {
    shard.bytes += bytes.size();
    shard.buffer.insert(shard.buffer.end(), bytes.begin(), bytes.end());
    if (shard.buffer.size() >= kBufferBytes) handOver(shard, false);
}

void ShardSink::handOver(Shard& shard, bool close) {
    Chunk chunk{&shard, std::move(shard.buffer), close};
    shard.buffer = {};
    std::unique_lock lock(queueMutex_);
    if (writeFailure_) std::rethrow_exception(writeFailure_);
    queueChanged_.wait(lock, [&] { return queue_.size() < kMostChunks || writeFailure_; });
    if (writeFailure_) std::rethrow_exception(writeFailure_);
    queue_.push_back(std::move(chunk));
    queueChanged_.notify_all();
    if (close) return;
    // The writer's emptied buffers are taken again: a run keeps a few, not one per megabyte.
    if (!spare_.empty()) {
        shard.buffer = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    shard.buffer.reserve(kBufferBytes);
}

// The writing thread: the shards' bytes into their files, in the order handed over, with their
// MD5 taken on the way, so that the thread that puts samples (holding up every tile behind
// it) only copies them.
void ShardSink::writeChunks() {
    for (;;) {
        Chunk chunk;
        {
            std::unique_lock lock(queueMutex_);
            queueChanged_.wait(lock, [&] { return !queue_.empty() || ending_; });
            if (queue_.empty()) return;
            chunk = std::move(queue_.front());
            queue_.pop_front();
            queueChanged_.notify_all();
            if (writeFailure_ || abandoned_) continue;
        }
        Shard& shard = *chunk.shard;
        try {
            shard.md5.add(chunk.bytes);
            for (std::size_t done = 0; done < chunk.bytes.size();) {
                const ssize_t n =
                    ::write(shard.fd, chunk.bytes.data() + done, chunk.bytes.size() - done);
                if (n <= 0) throw EWriteError(shard.path, n < 0 ? errno : EIO);
                done += static_cast<std::size_t>(n);
            }
            if (chunk.close) {
                shard.md5sum = shard.md5.hex();
                const int fd = shard.fd;
                shard.fd = -1;
                if (::close(fd) != 0) throw EWriteError(shard.path, errno);
            }
        } catch (...) {
            const std::lock_guard lock(queueMutex_);
            writeFailure_ = std::current_exception();
            queueChanged_.notify_all();
        }
        chunk.bytes.clear();
        const std::lock_guard lock(queueMutex_);
        if (spare_.size() < kMostChunks) spare_.push_back(std::move(chunk.bytes));
    }
}

void ShardSink::finishWriting(bool abandon) {
    {
        const std::lock_guard lock(queueMutex_);
        ending_ = true;
        abandoned_ = abandoned_ || abandon;
        queueChanged_.notify_all();
    }
    if (writer_.joinable()) writer_.join();
}

void ShardSink::writeMember(Shard& shard, const std::string& name,
                            std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::uint8_t, kTarBlock> kZeros{};
    writeBytes(shard, TarHeader(name, bytes.size()));
    writeBytes(shard, bytes);
    const std::size_t pad = (kTarBlock - bytes.size() % kTarBlock) % kTarBlock;
    writeBytes(shard, std::span(kZeros.data(), pad));
}

void ShardSink::closeShard(Series& series) {
    static constexpr std::array<std::uint8_t, 2 * kTarBlock> kEnd{};
    Shard& shard = *series.shards.back();
    writeBytes(shard, kEnd);
    handOver(shard, true);
    series.open = false;
}

void ShardSink::put(int, const TileRecord& record, std::span<const LayerBytes> bytes) {
    if (record.blank && !pictures_.empty()) pictures_.back().blank.push_back(record.info.index);
    // Tiles left out (blank, below the least foreground or tissue share, not chosen) make no
    // sample; nor do tiles already there.
    if (record.blank || record.kept || record.sparse || record.dropped || record.files.empty())
        return;
    const std::string key = SampleKey(record.files.front());
    // Written by hand rather than through QJsonDocument: a sample's JSON is made on the one
    // thread that writes the shards, in order, and would otherwise be the run's slowest step.
    // The fields are in name order, as a JSON library writes them.
    std::string window;
    window.reserve(128);
    const TileInfo& t = record.info;
    window += "{\"col\":" + std::to_string(t.col) + ",\"height\":" + std::to_string(t.height) +
              ",\"padBottom\":" + std::to_string(t.padBottom) +
              ",\"padRight\":" + std::to_string(t.padRight) + ",\"row\":" + std::to_string(t.row) +
              ",\"width\":" + std::to_string(t.width) + ",\"x\":" + std::to_string(t.x) +
              ",\"y\":" + std::to_string(t.y) + '}';
    std::string split;
    if (!record.split.empty()) {
        split = ",\"split\":";
        AppendJsonString(split, record.split);
    }
    std::string json = "{";
    if (record.foreground) {
        // 17 digits: the share read back is the very double the cut computed.
        char share[32];
        std::snprintf(share, sizeof share, "%.17g", *record.foreground);
        json += "\"foreground\":" + std::string(share) + ',';
    }
    json += "\"key\":";
    AppendJsonString(json, key);
    json += ",\"labels\":";
    json += labels ? JsonText(labels(record)) : std::string("[]");
    json += ",\"picture\":" + pictureJson_ + split + ",\"window\":" + window + '}';

    // The members in the order they are written: the layers as the record lists them, then
    // the JSON.
    std::vector<std::string> names;
    std::vector<std::span<const std::uint8_t>> data;
    for (std::size_t k = 0; k < record.files.size() && k < bytes.size(); ++k) {
        names.push_back(SampleMember(key, record.files[k]));
        data.push_back(bytes[k]);
    }
    names.push_back(key + ".json");
    data.push_back(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    // The optional text members, after the JSON.
    std::optional<std::string> texts[2];
    const std::pair<const TextMember*, const char*> optional[] = {{&cls, ".cls"}, {&txt, ".txt"}};
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& [member, extension] = optional[k];
        if (*member) texts[k] = (*member)(record);
        if (!texts[k]) continue;
        names.push_back(key + extension);
        data.push_back(
            std::span(reinterpret_cast<const std::uint8_t*>(texts[k]->data()), texts[k]->size()));
    }
    std::uint64_t sampleBytes = 0;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k].size() > kTarNameBytes) {
            throw UsageError(QStringLiteral("the shard member \"%1\" is longer than the %2 bytes "
                                            "of a tar header's name")
                                 .arg(QString::fromStdString(names[k]))
                                 .arg(kTarNameBytes));
        }
        for (std::size_t j = 0; j < k; ++j) {
            if (names[j] == names[k]) {
                throw UsageError(QStringLiteral("two layers of a sample are both \"%1\"")
                                     .arg(QString::fromStdString(names[k])));
            }
        }
        if (data[k].size() > kMostMemberBytes) {
            throw UsageError(QStringLiteral("the shard member \"%1\" is larger than a tar "
                                            "member can be")
                                 .arg(QString::fromStdString(names[k])));
        }
        sampleBytes += TarMemberBytes(data[k].size());
    }

    Series& series = seriesFor(record.split);
    if (series.open) {
        const Shard& current = *series.shards.back();
        if (current.samples + 1 > request_.limits.samples ||
            current.bytes + sampleBytes + 2 * kTarBlock > request_.limits.bytes) {
            closeShard(series);
        }
    }
    if (!series.open) openShard(series);
    Shard& shard = *series.shards.back();
    for (std::size_t k = 0; k < names.size(); ++k) writeMember(shard, names[k], data[k]);
    ++shard.samples;

    std::string line = firstSample_ ? std::string() : std::string(",\n");
    firstSample_ = false;
    line += "{\"key\":";
    AppendJsonString(line, key);
    line += ",\"members\":[";
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) line += ',';
        AppendJsonString(line, names[k]);
    }
    line += "],\"picture\":" + pictureJson_ + ",\"shard\":";
    AppendJsonString(line, shard.name);
    line += split + ",\"window\":" + window + '}';
    errno = 0;
    if (manifest_->write(line.data(), qint64(line.size())) != qint64(line.size())) {
        throw EWriteError(manifest_->fileName(), errno != 0 ? errno : EIO);
    }
}

void ShardSink::putFile(std::string_view path, std::span<const std::uint8_t>) {
    throw UsageError(QStringLiteral("\"%1\" cannot go into a WebDataset shard: a reader would "
                                    "take it for a sample")
                         .arg(QString::fromUtf8(path.data(), qsizetype(path.size()))));
}

void ShardSink::commit() {
    if (committed_) throw EWriteError();
    for (auto& [split, series] : series_) {
        if (series->open) closeShard(*series);
    }
    finishWriting(false);
    if (writeFailure_) std::rethrow_exception(writeFailure_);
    // The shards get their names, then each split's index, then the manifest of the samples:
    // what names a shard comes after it.
    for (auto& [split, series] : series_) {
        for (const std::unique_ptr<Shard>& each : series->shards) {
            Shard& shard = *each;
            const QByteArray path = QFile::encodeName(shard.path);
            if (::rename(shard.temporary.constData(), path.constData()) != 0) {
                throw FileCreateError(shard.path, errno);
            }
            shard.temporary.clear();
        }
        // Shards of an earlier run of this name numbered beyond this run's are stale: a reader
        // listing the folder would take them.
        const QRegularExpression numbered(
            QStringLiteral("^%1-(\\d{6})\\.tar$").arg(QRegularExpression::escape(series->stem)));
        for (const QString& name : QDir(folder_).entryList(QDir::Files)) {
            const QRegularExpressionMatch match = numbered.match(name);
            if (match.hasMatch() && match.captured(1).toULongLong() >= series->shards.size()) {
                QFile::remove(folder_ + u'/' + name);
            }
        }
        std::vector<ShardIndexEntry> shards;
        for (const std::unique_ptr<Shard>& shard : series->shards) {
            shards.push_back({QString::fromStdString(shard->name), shard->samples, shard->bytes,
                              QString::fromStdString(shard->md5sum)});
        }
        const QString indexPath = folder_ + u'/' + ShardIndexFileName(series->stem);
        QSaveFile file(indexPath);
        errno = 0;
        if (!file.open(QIODevice::WriteOnly)) {
            throw FileCreateError(indexPath, errno != 0 ? errno : EACCES);
        }
        const QByteArray text = ShardIndexJson(shards);
        errno = 0;
        if (file.write(text) != text.size() || !file.commit()) {
            throw EWriteError(indexPath, errno != 0 ? errno : EIO);
        }
    }
    errno = 0;
    // Each picture's cut, for a join: its manifest without tiles, and its blank tiles.
    std::string tail = "\n],\"pictures\":[";
    for (std::size_t k = 0; k < pictures_.size(); ++k) {
        const Picture& picture = pictures_[k];
        tail += k > 0 ? ",\n{\"blank\":[" : "\n{\"blank\":[";
        for (std::size_t b = 0; b < picture.blank.size(); ++b)
            tail += (b > 0 ? "," : "") + std::to_string(picture.blank[b]);
        tail += "],\"manifest\":" + (picture.manifest.empty() ? "null" : picture.manifest) +
                ",\"picture\":" + picture.json + '}';
    }
    tail += "\n]}\n";
    if (manifest_->write(tail.data(), qint64(tail.size())) != qint64(tail.size()) ||
        !manifest_->commit()) {
        throw EWriteError(manifest_->fileName(), errno != 0 ? errno : EIO);
    }
    committed_ = true;
}

void ShardSink::discard() {
    finishWriting(true);
    for (auto& [split, series] : series_) {
        for (const std::unique_ptr<Shard>& each : series->shards) {
            Shard& shard = *each;
            if (shard.fd >= 0) ::close(shard.fd);
            shard.fd = -1;
            if (!shard.temporary.isEmpty()) ::unlink(shard.temporary.constData());
        }
    }
    if (manifest_) manifest_->cancelWriting();
}

}  // namespace parketon::engine

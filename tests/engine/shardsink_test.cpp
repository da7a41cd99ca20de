// The shard sink's failures, tried for real: a file-size limit makes a write fail on the
// sink's writing thread, and the run must leave no shard, index or manifest, and keep those of
// an earlier run whole. (What the shards hold is checked from outside: tests/cut/shards.py.)

#include "engine/output/shardsink.h"

#include "core/errors.h"
#include "tests/support/childprocess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace parketon;
using namespace parketon::engine;

std::vector<std::uint8_t> Noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Every entry of a folder, hidden ones included, with its bytes.
std::map<QString, QByteArray> Entries(const QString& folder) {
    std::map<QString, QByteArray> entries;
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QFile file(folder + u'/' + name);
        entries[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    return entries;
}

// Puts `samples` samples of 20 kB (their tiles noise) into shards of at most 200 kB in
// `folder`, and commits.
void WriteSamples(const QString& folder, int samples) {
    ShardSink sink(folder, {QStringLiteral("ds"), {200000, 100000}});
    sink.beginPicture(QStringLiteral("p.png"));
    for (int k = 0; k < samples; ++k) {
        TileRecord record;
        record.order = static_cast<std::uint64_t>(k);
        record.info.col = k;
        record.files = {"p-" + std::to_string(k) + "-0.png"};
        const std::vector<std::uint8_t> tile = Noise(20000, static_cast<unsigned>(k));
        const LayerBytes layers[] = {tile};
        sink.put(0, record, layers);
    }
    sink.commit();
}

// In a child with a file-size limit of `limit` bytes: how writing 60 samples ended.
int WriteUnderSizeLimit(const QString& folder, rlim_t limit) {
    return testsupport::RunInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);  // as the programs do: the write fails instead
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return testsupport::kNoSetUp;
        return testsupport::FailureStatus<EWriteError>([&] { WriteSamples(folder, 60); },
                                                       QStringLiteral("Stream write error"));
    });
}

TEST(ShardSink, AWriteFailureLeavesNothingAndKeepsAnEarlierRun) {
    QTemporaryDir dir;
    WriteSamples(dir.path(), 12);
    const std::map<QString, QByteArray> earlier = Entries(dir.path());
    ASSERT_EQ(earlier.size(), 4u);  // two shards, their index, the samples' manifest
    // Limits that fail at the first bytes of the first shard, within it, and near its end.
    for (const rlim_t limit : {rlim_t{1000}, rlim_t{150000}, rlim_t{190000}}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(WriteUnderSizeLimit(dir.path(), limit), testsupport::kFailedAsExpected)
            << testsupport::ChildStatusLegend();
        EXPECT_EQ(Entries(dir.path()), earlier);
    }
}

TEST(ShardSink, WithoutCommitNothingIsLeft) {
    QTemporaryDir dir;
    {
        ShardSink sink(dir.path(), {QStringLiteral("ds"), {100000, 3}});
        sink.beginPicture(QStringLiteral("p.png"));
        for (int k = 0; k < 10; ++k) {
            TileRecord record;
            record.files = {"p-" + std::to_string(k) + "-0.png"};
            const std::vector<std::uint8_t> tile = Noise(5000, static_cast<unsigned>(k));
            const LayerBytes layers[] = {tile};
            sink.put(0, record, layers);
        }
    }
    EXPECT_TRUE(Entries(dir.path()).empty());
}

TEST(ShardSink, OptionalTextMembersFollowTheJson) {
    QTemporaryDir dir;
    {
        ShardSink sink(dir.path(), {QStringLiteral("ds"), {}});
        sink.cls = [](const TileRecord& record) -> std::optional<std::string> {
            return std::to_string(record.info.col % 2);
        };
        sink.txt = [](const TileRecord& record) -> std::optional<std::string> {
            if (record.info.col == 0) return std::nullopt;
            return "tile " + std::to_string(record.info.col);
        };
        sink.beginPicture(QStringLiteral("p.png"));
        for (int k = 0; k < 2; ++k) {
            TileRecord record;
            record.info.col = k;
            record.files = {"p-" + std::to_string(k) + ".png"};
            const std::vector<std::uint8_t> tile = Noise(10, 1);
            const LayerBytes layers[] = {tile};
            sink.put(0, record, layers);
        }
        sink.commit();
    }
    // Python's tarfile lists the members and reads one, independently of the sink.
    QProcess peer;
    peer.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys, tarfile\n"
                               "t = tarfile.open(sys.argv[1])\n"
                               "print(' '.join(t.getnames()))\n"
                               "print(t.extractfile('p-1.txt').read().decode())"),
                dir.filePath(QStringLiteral("ds-000000.tar"))});
    ASSERT_TRUE(peer.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(peer.readAllStandardOutput()),
              QStringLiteral("p-0.png p-0.json p-0.cls p-1.png p-1.json p-1.cls p-1.txt\n"
                             "tile 1\n"));
}

}  // namespace

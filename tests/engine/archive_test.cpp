#include "engine/crew/inorder.h"
#include "engine/output/archivereader.h"
#include "engine/output/archivesink.h"

#include "core/errors.h"
#include "tests/support/childprocess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <thread>

namespace parketon::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Bytes that deflate well, like a BMP tile of a smooth picture.
Bytes Smooth(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    // The value rises by one every seven bytes and wraps at 256. With seed 6 the first seven bytes
    // are 6 and the next seven are 7, and the pattern repeats after 1792 bytes.
    for (std::size_t k = 0; k < size; ++k)
        bytes[k] = static_cast<std::uint8_t>((k / 7 + seed) & 0xff);
    return bytes;
}

// Bytes that do not shrink, like an encoded tile.
Bytes Noise(std::size_t size, unsigned seed) {
    // The standard fixes the sequence mt19937 gives for a seed, so the same size and seed give the
    // same bytes in every run, and a test may call this again instead of keeping a copy.
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// The path is relative and leaves out the top folder; the archive's own file name supplies that,
// so "a.bmp" written to "t.tar" reads back as "t/a.bmp".
struct Entry {
    std::string path;
    Bytes bytes;
};

// A small cut's worth of entries: tiles of each kind in nested folders, an empty file, and
// a manifest written last.
std::vector<Entry> SampleEntries() {
    // Positions matter here: the round-trip test takes entries[6] for tile_1_0.BMP and
    // entries.back() for the manifest, so a new entry must not shift the one or follow the other.
    return {
        {"0/0_0.png", Noise(3000, 1)},
        {"0/1_0.png", Noise(17, 2)},
        {"1/0/0.jpg", Noise(5000, 3)},
        {"1/0/1.jpeg", Noise(64, 4)},
        {"2/x.webp", Noise(900, 5)},
        {"tile_0_0.bmp", Smooth(5862, 6)},
        {"tile_1_0.BMP", Smooth(70000, 7)},
        {"empty.bmp", {}},
        {"deep/er/still/a.bmp", Smooth(10, 8)},
        {"manifest.json", Text("{\"tiles\": []}\n")},
    };
}

void WriteArchive(const QString& path, const std::vector<Entry>& entries) {
    ArchiveSink sink(path);
    // Entries go in one by one in the vector's order, which the order checks rely on. The commit
    // after the loop is what makes the archive appear under its path.
    for (const Entry& entry : entries) sink.add(entry.path, entry.bytes);
    sink.commit();
}

std::map<std::string, Bytes> ReadArchive(const QString& path, std::vector<std::string>* order) {
    ArchiveReader reader(path);
    std::map<std::string, Bytes> entries;
    while (reader.next()) {
        if (order != nullptr) order->push_back(reader.entryPath());
        // The bound of 1 << 20 is 1048576 bytes, well above the largest entry read here, 70000
        // bytes. If a name came twice, the map would keep the later bytes while the order list
        // would show both.
        entries[reader.entryPath()] = reader.readAll(1 << 20);
    }
    return entries;
}

// The standard output of a shell command, and its exit status.
std::string Shell(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    // When the pipe cannot be opened, *status stays as the caller set it. Callers that check it
    // therefore start from -1, not 0.
    if (pipe == nullptr) return output;
    char buffer[4096];
    // fread returns 0 at the end of the output, which ends the loop. Appending with the count
    // keeps zero bytes, so binary tile data comes through whole.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int result = ::pclose(pipe);
    // A command that was ended by a signal has no exit status and is reported as -1.
    if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Quoted(const QString& path) {
    // Single quotes keep the shell from splitting the path or expanding anything in it. The path
    // itself must not contain a single quote.
    return "'" + path.toStdString() + "'";
}

// Entry name -> "stored" or "deflated", from the zip's central directory as unzip shows it.
std::map<std::string, std::string> ZipMethods(const QString& path) {
    std::map<std::string, std::string> methods;
    const auto lines = Lines(Shell("unzip -Zv " + Quoted(path)));
    std::string name;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        // The name is the first line after the heading's underline that is not a remark.
        if (lines[k].rfind("Central directory entry #", 0) == 0) {
            // The heading is line k and its underline k + 1, so the search for the name starts at
            // k + 2 and skips blank lines and "There are" remarks.
            std::size_t n = k + 2;
            while (n < lines.size() &&
                   (lines[n].empty() || lines[n].find("There are") != std::string::npos))
                ++n;
            // The name is printed indented, so leading spaces are cut off. It stays set until the
            // next heading, and the method line found further down is filed under it.
            if (n < lines.size()) name = lines[n].substr(lines[n].find_first_not_of(' '));
        }
        const auto at = lines[k].find("compression method:");
        if (at != std::string::npos && !name.empty()) {
            // "compression method:" is 19 characters long, so at + 19 is just past the colon, and
            // the search from there skips the padding before the value.
            const std::string method = lines[k].substr(lines[k].find_first_not_of(' ', at + 19));
            // unzip words an uncompressed entry as "none", followed by a remark; it is renamed so
            // that the tests compare against one plain word.
            methods[name] = method.rfind("none", 0) == 0 ? "stored" : method;
        }
    }
    return methods;
}

QStringList FolderFiles(const QString& folder) {
    // Hidden entries are included so that a leftover temporary file with a leading dot would show
    // up too.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives the same empty array as an empty file, so callers check
    // for emptiness before they compare two results.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ArchiveNames, KindTopFolderAndCompression) {
    // Only the last extension counts, in any case of letters: "my.cut.Tar" loses just ".Tar",
    // while "x.tar.gz" is no archive kind and keeps its whole name. "zip" has no dot, so it is a
    // plain name.
    const struct {
        const char* path;
        std::optional<ArchiveKind> kind;
        const char* top;
    } cases[] = {
        {"out/pyramid.zip", ArchiveKind::Zip, "pyramid"},
        {"/a/b/NAME.ZIP", ArchiveKind::Zip, "NAME"},
        {"x.tar", ArchiveKind::Tar, "x"},
        {"my.cut.Tar", ArchiveKind::Tar, "my.cut"},
        {"folder", std::nullopt, "folder"},
        {"x.tar.gz", std::nullopt, "x.tar.gz"},
        {"zip", std::nullopt, "zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ArchiveKindOf(QString::fromUtf8(c.path)), c.kind);
        EXPECT_EQ(ArchiveTopFolder(QString::fromUtf8(c.path)), QString::fromUtf8(c.top));
    }

    // The two answers differ for bitmaps: a .bmp is not compressed, yet it is stored as it is. The
    // last extension decides again, so "a.bmp.json" is treated as text and "png" without a dot as
    // neither.
    const struct {
        const char* name;
        bool compressed;
        bool stored;
    } names[] = {
        {"a/0_0.png", true, true},       {"1/2/3.JPG", true, true},
        {"t.jpeg", true, true},          {"t.webp", true, true},
        {"t.bmp", false, true},          {"T.BMP", false, true},
        {"manifest.json", false, false}, {"m.csv", false, false},
        {"x.dzi", false, false},         {"png", false, false},
        {"bmp", false, false},           {"a.png.bmp", false, true},
        {"a.bmp.json", false, false},    {"ImageProperties.xml", false, false},
    };
    for (const auto& n : names) {
        EXPECT_EQ(AlreadyCompressed(n.name), n.compressed) << n.name;
        EXPECT_EQ(StoredInArchive(n.name), n.stored) << n.name;
    }
}

class ArchiveRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(ArchiveRoundTrip, EntriesComeBackWholeUnderTheTopFolderInOrder) {
    QTemporaryDir dir;
    // The base name "cut" becomes the top folder, hence the "cut/" in front of every expected name
    // below.
    const QString path = dir.filePath(QStringLiteral("cut.") + QString::fromUtf8(GetParam()));
    const auto entries = SampleEntries();
    WriteArchive(path, entries);

    std::vector<std::string> expected;
    for (const Entry& entry : entries) expected.push_back("cut/" + entry.path);
    std::vector<std::string> order;
    const auto read = ReadArchive(path, &order);
    EXPECT_EQ(order, expected);
    for (const Entry& entry : entries) {
        EXPECT_EQ(read.at("cut/" + entry.path), entry.bytes) << entry.path;
    }
    EXPECT_EQ(ListArchive(path), expected);

    // The manifest comes last; a reader goes straight to it, and only forward.
    ArchiveReader reader(path);
    // find() moves past the entries before the manifest. The 14 bytes of the manifest fit the
    // bound of 100, and the search for the first entry afterwards must fail because it has already
    // been passed.
    ASSERT_TRUE(reader.find("cut/manifest.json"));
    EXPECT_EQ(reader.readAll(100), entries.back().bytes);
    EXPECT_FALSE(reader.find("cut/0/0_0.png"));

    // What other tools see: the same names in the same order, and data that check out.
    const bool zip = std::string_view(GetParam()) == "zip";
    // Starts at -1 so that a pipe that never opened fails the check instead of passing as 0.
    int status = -1;
    const std::string listed = Shell((zip ? "unzip -Z1 " : "tar tf ") + Quoted(path), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Lines(listed), expected);
    // Here the tools read all the data and not just the names; unzip -t also checks each entry's
    // checksum. The output is thrown away, as only the exit status matters.
    Shell((zip ? "unzip -tq " : "tar xOf ") + Quoted(path) + " >/dev/null", &status);
    EXPECT_EQ(status, 0);
    const std::string extracted =
        Shell((zip ? "unzip -p " : "tar xOf ") + Quoted(path) + " cut/tile_1_0.BMP");
    // entries[6] is tile_1_0.BMP, at 70000 bytes the largest sample.
    EXPECT_EQ(Bytes(extracted.begin(), extracted.end()), entries[6].bytes);

    // Nothing else is left in the folder: no temporary file.
    EXPECT_EQ(FolderFiles(dir.path()), QStringList{QFileInfo(path).fileName()});
}

// Each value is both the file extension and the switch between unzip and tar inside the test.
INSTANTIATE_TEST_SUITE_P(Kinds, ArchiveRoundTrip, ::testing::Values("zip", "tar"));

TEST(ArchiveSink, StoresTilesAndDeflatesText) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.zip"));
    auto entries = SampleEntries();
    // Text that deflates well, so that a deflated entry shows in the archive's size.
    std::string text = "{\"tiles\": [";
    // Each round adds 17 characters plus the digits of k, which makes 40901 bytes in all. The text
    // is never closed as JSON, which does not matter, since nothing here parses it.
    for (int k = 0; k < 2000; ++k) text += "{\"file\": \"" + std::to_string(k) + ".bmp\"},";
    entries.push_back({"big.json", Text(text)});
    WriteArchive(path, entries);
    const auto methods = ZipMethods(path);
    // The map holds one method per name, so equal counts mean that no entry is missing, doubled or
    // unread. This also guards the at() calls below.
    ASSERT_EQ(methods.size(), entries.size());
    std::size_t stored = 0;
    for (const Entry& entry : entries) {
        EXPECT_EQ(methods.at("m/" + entry.path),
                  StoredInArchive(entry.path) ? "stored" : "deflated")
            << entry.path;
        if (StoredInArchive(entry.path)) stored += entry.bytes.size();
    }
    // The stored entries are there in full, the text in a fraction of its size.
    EXPECT_GT(QFileInfo(path).size(), static_cast<qint64>(stored));
    // The stored samples add up to 84853 bytes, and a quarter of the text is 10225, so the limit
    // is 99078 with 4000 allowed for headers and names. Storing the text undeflated would need at
    // least 125754.
    EXPECT_LT(QFileInfo(path).size(), static_cast<qint64>(stored + text.size() / 4 + 4000));
}

TEST(InOrder, AnArchiveIsTheSameWhateverTheThreadsTiming) {
    QTemporaryDir dir;
    std::vector<Entry> entries;
    for (int k = 0; k < 400; ++k) {
        entries.push_back(
            {std::to_string(k % 7) + "/" + std::to_string(k) + (k % 3 ? ".png" : ".bmp"),
             k % 3 ? Noise(100 + k, k) : Smooth(200 + k, k)});
    }
    const QString one = dir.filePath(QStringLiteral("one/p.zip"));
    const QString many = dir.filePath(QStringLiteral("many/p.zip"));
    QDir(dir.path()).mkpath(QStringLiteral("one"));
    QDir(dir.path()).mkpath(QStringLiteral("many"));
    WriteArchive(one, entries);

    {
        ArchiveSink archive(many);
        InOrder sink(archive);
        // Each thread takes every fourth entry, last first, so most come before their turn.
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int k = static_cast<int>(entries.size()) - 4 + t; k >= 0; k -= 4) {
                    TileRecord tile;
                    tile.order = static_cast<std::uint64_t>(2 * k);
                    tile.files = {entries[k].path};
                    const LayerBytes bytes[] = {entries[k].bytes};
                    sink.put(t, tile, bytes);
                    // Every other number is a tile left out.
                    TileRecord blank;
                    blank.order = static_cast<std::uint64_t>(2 * k + 1);
                    blank.files = {"blank.png"};
                    blank.blank = true;
                    sink.put(t, blank, {});
                }
            });
        }
        for (auto& thread : threads) thread.join();
        sink.commit();
    }
    const QByteArray a = FileBytes(one);
    const QByteArray b = FileBytes(many);
    ASSERT_FALSE(a.isEmpty());
    EXPECT_TRUE(a == b) << "the archive depends on the order the threads ran in";
}

TEST(InOrder, AMissingTileIsNoArchive) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gap.zip"));
    {
        ArchiveSink archive(path);
        InOrder sink(archive);
        for (const std::uint64_t order : {0, 2}) {
            TileRecord tile;
            tile.order = order;
            tile.files = {std::to_string(order) + ".png"};
            const auto text = Text(std::to_string(order));
            const LayerBytes bytes[] = {text};
            sink.put(0, tile, bytes);
        }
        EXPECT_THROW(sink.commit(), Error);
    }
    EXPECT_TRUE(FolderFiles(dir.path()).isEmpty());
}

TEST(ArchiveSink, EntryTimeIsSourceDateEpochOrZero) {
    QTemporaryDir dir;
    const struct {
        const char* epoch;  // nullptr: unset
        const char* expected;
    } cases[] = {{nullptr, "0"}, {"1700000000", "1700000000"}, {"junk", "0"}};
    // Each round writes to the same path, so the new archive also has to replace the one from the
    // round before.
    for (const auto& c : cases) {
        if (c.epoch == nullptr) {
            ::unsetenv("SOURCE_DATE_EPOCH");
        } else {
            ::setenv("SOURCE_DATE_EPOCH", c.epoch, 1);
        }
        const QString path = dir.filePath(QStringLiteral("t.tar"));
        WriteArchive(path, {{"a.bmp", Text("x")}});
        // GNU tar prints the time in seconds with --full-time and TZ=UTC.
        const std::string listed =
            Shell("TZ=UTC tar --utc --numeric-owner -tvf " + Quoted(path) + " --full-time");
        const time_t seconds = std::stoll(c.expected);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::gmtime(&seconds));
        EXPECT_NE(listed.find(when), std::string::npos) << listed;
        // The numeric owner option makes tar print ids instead of names, so this checks mode 0644
        // and owner and group 0, whoever runs the test.
        EXPECT_NE(listed.find("-rw-r--r-- 0/0"), std::string::npos) << listed;
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
}

// A zip stores its times as local clock readings; with no SOURCE_DATE_EPOCH the archive must
// still come out the same in any time zone.
TEST(ArchiveSink, ZipBytesDoNotDependOnTheTimeZone) {
    ::unsetenv("SOURCE_DATE_EPOCH");
    // A null array means TZ was unset, which is not the same as set but empty; the restoring code
    // below tells the two apart.
    const QByteArray zone = qgetenv("TZ");
    QTemporaryDir dir;
    std::vector<QByteArray> archives;
    // The two zones besides UTC lie far to the east and far to the west of it, so a local clock
    // reading of one instant differs in all three.
    for (const char* tz : {"UTC", "Pacific/Kiritimati", "America/Los_Angeles"}) {
        ::setenv("TZ", tz, 1);
        ::tzset();
        // One folder per zone: the archive's name is part of its bytes.
        const QString folder = QString::fromUtf8(tz).replace(u'/', u'_');
        QDir(dir.path()).mkpath(folder);
        const QString path = dir.filePath(folder + QStringLiteral("/z.zip"));
        WriteArchive(path, SampleEntries());
        archives.push_back(FileBytes(path));
    }
    // The zone is put back before the assertions, because a failing ASSERT leaves the test at once
    // and would carry the changed zone into later tests.
    if (zone.isNull()) {
        ::unsetenv("TZ");
    } else {
        ::setenv("TZ", zone.constData(), 1);
    }
    ::tzset();
    ASSERT_FALSE(archives[0].isEmpty());
    EXPECT_TRUE(archives[0] == archives[1] && archives[0] == archives[2]);
}

// In a child with a file-size limit of `limit` bytes, writes many incompressible entries
// into `path`; the status says how that ended (testsupport statuses).
int WriteUnderSizeLimit(const QString& path, rlim_t limit) {
    // A child process is needed because the hard limit is lowered too, and an ordinary process
    // cannot raise that again. In the test process it would hamper every later test.
    return testsupport::RunInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);  // as the programs do: the write fails instead
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return testsupport::kNoSetUp;
        return testsupport::FailureStatus<EWriteError>(
            [&] {
                ArchiveSink sink(path);
                const Bytes tile = Noise(20000, 9);
                // The tiles are stored, not deflated, so 100 of them need 2000000 bytes before any
                // header or name. Every limit the callers use is at or below that, so the archive
                // can never fit.
                for (int k = 0; k < 100; ++k) sink.add(std::to_string(k) + ".png", tile);
                sink.commit();
            },
            QStringLiteral("Stream write error"));
    });
}

TEST(ArchiveSink, WriteFailureLeavesNoArchiveAndKeepsAnOlderOne) {
    for (const char* name : {"f.zip", "f.tar"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        // The path is shared by all three limits: each failed run must leave the folder empty for
        // the next one.
        const QString path = dir.filePath(QString::fromUtf8(name));
        // Limits that fail in the first entry, in the middle, and at the archive's end.
        for (const rlim_t limit : {rlim_t{1000}, rlim_t{700000}, rlim_t{2000000}}) {
            SCOPED_TRACE(limit);
            EXPECT_EQ(WriteUnderSizeLimit(path, limit), testsupport::kFailedAsExpected)
                << testsupport::ChildStatusLegend();
            EXPECT_TRUE(FolderFiles(dir.path()).isEmpty())
                << FolderFiles(dir.path()).join(u' ').toStdString();
        }
        WriteArchive(path, {{"old.bmp", Text("old")}});
        // Now an older archive has the name. 100000 bytes are used up after about five tiles, and
        // the old file must still be there with its single entry.
        EXPECT_EQ(WriteUnderSizeLimit(path, 100000), testsupport::kFailedAsExpected);
        EXPECT_EQ(FolderFiles(dir.path()), QStringList{QString::fromUtf8(name)});
        EXPECT_EQ(ListArchive(path), std::vector<std::string>{"f/old.bmp"});
    }
}

TEST(ArchiveSink, WithoutCommitNothingIsLeft) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("n.zip"));
    WriteArchive(path, {{"old.png", Text("old")}});
    {
        // Leaving the block destroys the sink without a commit, which must drop the new data and
        // not touch the archive already at this path.
        ArchiveSink sink(path);
        sink.add("new.png", Noise(100000, 1));
        // Meanwhile the new archive is an unnamed file: nothing but the old one shows.
        EXPECT_EQ(FolderFiles(dir.path()), QStringList{QStringLiteral("n.zip")});
    }
    EXPECT_EQ(FolderFiles(dir.path()), QStringList{QStringLiteral("n.zip")});
    EXPECT_EQ(ListArchive(path), std::vector<std::string>{"n/old.png"});
}

TEST(ArchiveSink, AFailedWriteStopsLaterEntriesAndTheCommit) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.tar"));
    const int status = testsupport::RunInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        // Two tiles of 20000 bytes fit into 50000 and a third does not, so the loop is expected to
        // throw long before its 100 rounds are over.
        const rlimit rl{50000, 50000};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return testsupport::kNoSetUp;
        ArchiveSink sink(path);
        try {
            for (int k = 0; k < 100; ++k) sink.add(std::to_string(k) + ".png", Noise(20000, k));
            return testsupport::kNoFailure;
        } catch (const EWriteError&) {
        }
        // Once failed, the sink refuses everything, also entries that would fit.
        for (const auto& action : {std::function<void()>([&] { sink.add("x.png", Text("x")); }),
                                   std::function<void()>([&] { sink.commit(); })}) {
            const int again = testsupport::FailureStatus<EWriteError>(
                action, QStringLiteral("Stream write error"));
            // An unexpected status is handed to the parent as it is, so that the failure message
            // shows how the second attempt really ended.
            if (again != testsupport::kFailedAsExpected) return again;
        }
        return testsupport::kFailedAsExpected;
    });
    EXPECT_EQ(status, testsupport::kFailedAsExpected) << testsupport::ChildStatusLegend();
    EXPECT_TRUE(FolderFiles(dir.path()).isEmpty());
}

TEST(ArchiveSink, CreateFailures) {
    QTemporaryDir dir;
    // A folder where the archive should be: the archive cannot take its name.
    const QString folder = dir.filePath(QStringLiteral("taken.zip"));
    QDir(dir.path()).mkpath(QStringLiteral("taken.zip"));
    // The try block spans construction, adding and commit, so the test does not fix which of them
    // reports the error, only its type and wording.
    try {
        ArchiveSink sink(folder);
        sink.add("a.png", Text("a"));
        sink.commit();
        ADD_FAILURE() << "a folder was replaced by an archive";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Cannot create file \"%1\". Is a directory").arg(folder));
    }
    EXPECT_EQ(FolderFiles(dir.path()), QStringList{QStringLiteral("taken.zip")});

    const QString missing = dir.filePath(QStringLiteral("no/such/x.tar"));
    try {
        // Here the constructor alone must throw, before any entry is added.
        ArchiveSink sink(missing);
        ADD_FAILURE() << "an archive in a missing folder";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(
            e.message(),
            QStringLiteral("Cannot create file \"%1\". No such file or directory").arg(missing));
    }
}

TEST(ArchiveReader, Failures) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.zip"));
    try {
        ArchiveReader reader(missing);
        ADD_FAILURE() << "opened a missing archive";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(
            e.message(),
            QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(missing));
    }

    // Not an archive; an archive cut short inside its entries.
    const QString text = dir.filePath(QStringLiteral("text.zip"));
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4000, 'x'));
    }
    const QString cut = dir.filePath(QStringLiteral("cut.tar"));
    WriteArchive(cut, {{"a.png", Noise(50000, 1)}, {"b.png", Noise(50000, 2)}});
    // 60000 bytes keep a.png whole and break off b.png after fewer than 10000 of its 50000 bytes,
    // so the first entry still reads well and the error comes later.
    ASSERT_TRUE(QFile::resize(cut, 60000));
    for (const QString& path : {text, cut}) {
        SCOPED_TRACE(path.toStdString());
        try {
            ArchiveReader reader(path);
            while (reader.next()) reader.readAll(1 << 20);
            ADD_FAILURE() << "a damaged archive was read to the end";
        } catch (const Error& e) {
            // Only the start of the message is compared, since the reason after it depends on the
            // kind of damage.
            EXPECT_TRUE(
                e.message().startsWith(QStringLiteral("Archive \"%1\" cannot be read: ").arg(path)))
                << e.message().toStdString();
        }
    }

    // An entry larger than the caller's bound is refused, not read into memory.
    const QString big = dir.filePath(QStringLiteral("big.zip"));
    WriteArchive(big, {{"a.bmp", Smooth(300000, 1)}});
    ArchiveReader reader(big);
    ASSERT_TRUE(reader.next());
    // The size is known before any data is read, so readAll can turn down 300000 bytes against a
    // bound of 100000.
    EXPECT_EQ(reader.entrySize(), 300000);
    EXPECT_THROW(reader.readAll(100000), Error);
}

}  // namespace
}  // namespace parketon::engine

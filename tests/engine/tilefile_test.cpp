#include "engine/output/tilefile.h"
#include "core/errors.h"
#include "tests/support/childprocess.h"
#include "tests/support/exportfixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <cstdint>
#include <vector>

namespace parketon::engine {
namespace {

using testing_helpers::Entries;
using testing_helpers::ReadAll;
using testsupport::ChildStatusLegend;
using testsupport::FailureStatus;
using testsupport::RunInChild;

const QString kWriteError = QStringLiteral("Stream write error");

// In a child: a file-size limit of 4096 bytes, with SIGXFSZ ignored so that a write past it
// fails with EFBIG rather than ending the process.
bool LimitFileSize() {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = std::uint8_t(seed + i * 31);
    return bytes;
}

QByteArray AsQByteArray(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())};
}

TEST(TileFile, WritesNewFilesAndReplacesOldOnesLeavingNoTemporaryFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("0-0.bmp"));
    const auto first = Bytes(9000, 1);
    WriteTileFile(path, first);
    EXPECT_EQ(ReadAll(path), AsQByteArray(first));

    const auto second = Bytes(100, 7);  // shorter: nothing of the old file may remain
    WriteTileFile(path, second);
    EXPECT_EQ(ReadAll(path), AsQByteArray(second));
    EXPECT_EQ(Entries(folder.path()), QStringList{QStringLiteral("0-0.bmp")});
}

TEST(TileFile, CreationFailuresNameTheFileAndTheSystemReason) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("0-0.bmp")));
    struct Case {
        QString path;
        QString reason;
    } cases[] = {
        {folder.filePath(QStringLiteral("0-0.bmp")), QStringLiteral("Is a directory")},
        {folder.filePath(QStringLiteral("missing/0-0.bmp")),
         QStringLiteral("No such file or directory")},
        {folder.filePath(QString(300, u'x')), QStringLiteral("File name too long")},
    };
    for (const Case& c : cases) {
        try {
            WriteTileFile(c.path, Bytes(10, 0));
            ADD_FAILURE() << c.path.toStdString() << " was written";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("Cannot create file \"%1\". %2").arg(c.path, c.reason));
        }
    }
    EXPECT_EQ(Entries(folder.path()), QStringList{QStringLiteral("0-0.bmp")});
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("0-0.bmp"))).isDir());
}

// A write that fails part-way, for real: a file-size limit below the file's size, with
// SIGXFSZ ignored so that write() reports EFBIG. Done in a child process, whose limit dies
// with it. The child's exit code tells what it saw.
TEST(TileFile, AWriteThatFailsPartWayKeepsTheOldFileAndLeavesNoTemporary) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("0-1.bmp"));
    const QByteArray old("the older tile");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    const int status = RunInChild([&] {
        if (!LimitFileSize()) return testsupport::kNoSetUp;
        return FailureStatus<EWriteError>([&] { WriteTileFile(path, Bytes(10000, 3)); },
                                          kWriteError);
    });
    EXPECT_EQ(status, testsupport::kFailedAsExpected) << ChildStatusLegend();
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(Entries(folder.path()), QStringList{QStringLiteral("0-1.bmp")});
}

// A write-protected tile is not replaced, as an overwrite in place would not replace it
// either. Root may write anything, so the child drops to an ordinary user first.
TEST(TileFile, AWriteProtectedFileIsNotReplaced) {
    QTemporaryDir folder;
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7777)));
    const QString path = folder.filePath(QStringLiteral("0-0.bmp"));
    const QByteArray old("the older tile");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadOther));
    const int status = RunInChild([&] {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return testsupport::kNoSetUp;
        }
        return FailureStatus<EFCreateError>(
            [&] { WriteTileFile(path, Bytes(100, 3)); },
            QStringLiteral("Cannot create file \"%1\". Permission denied").arg(path));
    });
    EXPECT_EQ(status, testsupport::kFailedAsExpected) << ChildStatusLegend();
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(Entries(folder.path()), QStringList{QStringLiteral("0-0.bmp")});
}

// New names are made as unnamed files and named once complete; any name that exists already,
// a file or a folder, is left alone for the replacing write.
TEST(NewTileFile, NamesACompleteFileAndLeavesExistingNamesAlone) {
    QTemporaryDir folder;
    const int fd = open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const QByteArray old("the older tile");
    {
        QFile file(folder.filePath(QStringLiteral("1-0.bmp")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("2-0.bmp")));
    const auto bytes = Bytes(5000, 9);
    struct Case {
        const char* name;
        bool made;
    } cases[] = {{"0-0.bmp", true}, {"1-0.bmp", false}, {"2-0.bmp", false}};
    for (const Case& c : cases) {
        bool unsupported = false;
        const bool made = WriteNewTileFile(fd, c.name, bytes, unsupported);
        if (unsupported) GTEST_SKIP() << "no unnamed files on this file system";
        EXPECT_EQ(made, c.made) << c.name;
    }
    close(fd);
    EXPECT_EQ(ReadAll(folder.filePath(QStringLiteral("0-0.bmp"))), AsQByteArray(bytes));
    EXPECT_EQ(ReadAll(folder.filePath(QStringLiteral("1-0.bmp"))), old);
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("2-0.bmp"))).isDir());
    EXPECT_EQ(Entries(folder.path()), QStringLiteral("0-0.bmp 1-0.bmp 2-0.bmp").split(u' '));
}

// The same in two steps: nothing shows in the folder until the name is given, and the
// descriptor is closed whether or not the name could be given.
TEST(NewTileFile, NamingAsASecondStepClosesTheFileEitherWay) {
    QTemporaryDir folder;
    const int fd = open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("1-0.bmp")));
    const auto bytes = Bytes(5000, 4);
    for (const auto& [name, made] : {std::pair{"0-0.bmp", true}, std::pair{"1-0.bmp", false}}) {
        bool unsupported = false;
        const QStringList before = Entries(folder.path());
        const int file = CreateUnnamedTileFile(fd, name, bytes, unsupported);
        if (unsupported) GTEST_SKIP() << "no unnamed files on this file system";
        ASSERT_GE(file, 0) << name;
        EXPECT_EQ(Entries(folder.path()), before) << name;
        EXPECT_EQ(NameTileFile(file, fd, name, unsupported), made) << name;
        EXPECT_EQ(fcntl(file, F_GETFD), -1) << name << ": descriptor left open";
    }
    close(fd);
    EXPECT_EQ(ReadAll(folder.filePath(QStringLiteral("0-0.bmp"))), AsQByteArray(bytes));
    EXPECT_EQ(Entries(folder.path()), QStringLiteral("0-0.bmp 1-0.bmp").split(u' '));
}

// A write cut short by a file-size limit (in a child, whose limit dies with it): the write
// error, and no file of that name nor any other left behind.
TEST(NewTileFile, AWriteThatFailsPartWayLeavesNothing) {
    QTemporaryDir folder;
    constexpr int kUnsupported = 14;
    const int status = RunInChild([&] {
        const int fd = open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || !LimitFileSize()) return testsupport::kNoSetUp;
        bool unsupported = false;
        const int seen = FailureStatus<EWriteError>(
            [&] { WriteNewTileFile(fd, "0-0.bmp", Bytes(10000, 3), unsupported); }, kWriteError);
        return unsupported ? kUnsupported : seen;
    });
    if (status == kUnsupported) GTEST_SKIP() << "no unnamed files on this file system";
    EXPECT_EQ(status, testsupport::kFailedAsExpected) << ChildStatusLegend();
    EXPECT_EQ(Entries(folder.path()), QStringList{});
}

}  // namespace
}  // namespace parketon::engine

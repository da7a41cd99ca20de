// Zips past the classic limits (65,535 entries; 4 GiB, where entries' offsets need ZIP64): cut
// into one, then read by unzip, bsdtar, Python's zipfile and parketon-join --verify. The tiles
// are stored BMPs of noise, so the 4.5 GiB one costs writing and reading, not compressing; it
// is skipped, saying so, where the disk has no room for it.

#include "engine/codecs/bmp.h"
#include "jointool.h"
#include "tests/support/cutfixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/statvfs.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using cuttest::Cut;
using cuttest::Join;
using cuttest::ToolRun;

struct BigZipCase {
    const char* name;
    int width;
    int height;
    int tile;
    int overlap;
    qint64 moreEntriesThan;
    qint64 moreBytesThan;
};

void PrintTo(const BigZipCase& c, std::ostream* out) {
    *out << c.name;
}

// A 24-bit BMP of noise, written a row at a time.
void WriteNoiseBmp(const QString& path, int width, int height) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    std::uint8_t header[parketon::engine::kBmpHeaderSize];
    parketon::engine::WriteBmpHeader(header, width, height);
    ASSERT_EQ(file.write(reinterpret_cast<const char*>(header), sizeof header),
              qint64{sizeof header});
    std::vector<std::uint32_t> row(
        (parketon::engine::BmpRowStride(static_cast<std::uint32_t>(width)) + 3) / 4);
    const auto rowBytes =
        static_cast<qint64>(parketon::engine::BmpRowStride(static_cast<std::uint32_t>(width)));
    std::mt19937 random(5);
    for (int y = 0; y < height; ++y) {
        for (std::uint32_t& word : row) word = random();
        ASSERT_EQ(file.write(reinterpret_cast<const char*>(row.data()), rowBytes), rowBytes);
    }
}

struct ProcessRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

ProcessRun Process(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    ProcessRun run;
    if (!process.waitForFinished(20 * 60 * 1000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

class ZipPastClassicLimits : public ::testing::TestWithParam<BigZipCase> {};

TEST_P(ZipPastClassicLimits, ReadByEveryReader) {
    const BigZipCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The picture, the zip and a margin.
    const qint64 picture = qint64{3} * c.width * c.height;
    const qint64 needed = picture + c.moreBytesThan + c.moreBytesThan / 8 + (qint64{256} << 20);
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(QFile::encodeName(dir.path()).constData(), &disk), 0);
    const qint64 free = static_cast<qint64>(disk.f_bavail) * static_cast<qint64>(disk.f_frsize);
    if (free < needed) {
        GTEST_SKIP() << "needs " << (needed >> 20) << " MiB free in " << dir.path().toStdString()
                     << ", has " << (free >> 20) << " MiB";
    }

    const QString bmp = dir.filePath(QStringLiteral("noise.bmp"));
    WriteNoiseBmp(bmp, c.width, c.height);
    const QString zip = dir.filePath(QStringLiteral("cut.zip"));
    const ToolRun cut =
        Cut({bmp, QStringLiteral("--tile"), QString::number(c.tile), QStringLiteral("--overlap"),
             QString::number(c.overlap), QStringLiteral("--format"), QStringLiteral("bmp"),
             QStringLiteral("--out"), zip});
    ASSERT_EQ(cut.status, 0) << cut.err.toStdString();
    EXPECT_GT(QFileInfo(zip).size(), c.moreBytesThan);

    const ProcessRun unzip = Process(QStringLiteral("unzip"), {QStringLiteral("-tq"), zip});
    EXPECT_EQ(unzip.status, 0) << unzip.out.toStdString() << unzip.err.toStdString();

    const ProcessRun bsdtar = Process(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), zip});
    EXPECT_EQ(bsdtar.status, 0) << bsdtar.err.toStdString();
    EXPECT_GT(bsdtar.out.count('\n'), c.moreEntriesThan);

    // Every entry's CRC, their count and the last one's offset; and the end records: past
    // 65,535 entries or 4 GiB the classic one cannot say it (its count is 0xFFFF) and a
    // ZIP64 end record with its locator must come before it.
    const ProcessRun python =
        Process(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import os, struct, sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "assert z.testzip() is None\n"
                                "f = open(sys.argv[1], 'rb')\n"
                                "f.seek(max(0, os.path.getsize(sys.argv[1]) - 4096))\n"
                                "tail = f.read()\n"
                                "end = tail.rfind(b'PK\\x05\\x06')\n"
                                "count = struct.unpack('<H', tail[end + 10:end + 12])[0]\n"
                                "zip64 = tail.rfind(b'PK\\x06\\x06') >= 0 and "
                                "tail.rfind(b'PK\\x06\\x07') >= 0\n"
                                "print(len(z.infolist()), z.infolist()[-1].header_offset, count, "
                                "int(zip64))\n"),
                 zip});
    ASSERT_EQ(python.status, 0) << python.err.toStdString();
    const QList<QByteArray> fields = python.out.trimmed().split(' ');
    ASSERT_EQ(fields.size(), 4) << python.out.toStdString();
    EXPECT_GT(fields[0].toLongLong(), c.moreEntriesThan);
    EXPECT_EQ(fields[3], "1") << "no ZIP64 end record";
    if (c.moreEntriesThan > 65535) {
        EXPECT_EQ(fields[2].toLongLong(), 0xffff);
    }
    if (c.moreBytesThan >= (qint64{4} << 30)) {
        EXPECT_GT(fields[1].toLongLong(), qint64{4} << 30);
    }

    const ToolRun verify = Join({zip, QStringLiteral("--verify"), bmp});
    EXPECT_EQ(verify.status, 0) << verify.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    BigZips, ZipPastClassicLimits,
    ::testing::Values(
        // 350 x 200 tiles of 4 x 4 and the manifest: 70,001 entries.
        BigZipCase{"entries70000", 1400, 800, 4, 0, 70000, 0},
        // 80 x 80 tiles of 512 x 512 (786,486 bytes each), one every 128 pixels: 4.69 GiB
        // from a 323 MiB picture.
        BigZipCase{"size4_5GiB", 10624, 10624, 512, 384, 6400, qint64{9} << 29}),
    [](const ::testing::TestParamInfo<BigZipCase>& info) { return std::string(info.param.name); });

}  // namespace

// Inputs the fuzz targets found to break a reader, kept as tests of the normal suite (the
// sanitizer build reports any read past a buffer). The fuzz corpora replay them as well.

#include "core/errors.h"
#include "picture/picture.h"
#include "tests/support/childprocess.h"
#include "tests/support/picturefixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <functional>

namespace parketon {
namespace {

void Put32(QByteArray& bytes, qsizetype at, quint32 value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// libemf2svg reads an enhanced metafile's header description, and every record, where the
// file says they are: a description or record outside the file must never reach it.
TEST(ReaderFaults, EnhancedMetafileLengthsOutsideTheFileNeverReachTheConverter) {
    const QByteArray good = testing::MakeEmf(8, 6, Qt::blue);  // header 88 bytes, then records
    const auto size = quint32(good.size());
    const struct {
        const char* damage;
        std::function<void(QByteArray&)> apply;
        bool loads;
    } cases[] = {
        // No description, but an offset just past the end of the file.
        {"empty description placed past the end", [&](QByteArray& b) { Put32(b, 64, size); }, true},
        {"description past the end",
         [&](QByteArray& b) {
             Put32(b, 60, 4);
             Put32(b, 64, size);
         },
         false},
        {"description past the header",
         [&](QByteArray& b) {
             Put32(b, 60, 4);
             Put32(b, 64, 88);
         },
         false},
        {"description inside the fixed header",
         [&](QByteArray& b) {
             Put32(b, 60, 2);
             Put32(b, 64, 8);
         },
         false},
        {"header longer than the file", [&](QByteArray& b) { Put32(b, 4, size + 4); }, false},
        {"record longer than the file", [&](QByteArray& b) { Put32(b, 92, 0x1000); }, false},
        {"record of length 0", [&](QByteArray& b) { Put32(b, 92, 0); }, false},
        {"file cut inside a record", [&](QByteArray& b) { b.chop(4); }, false},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("damaged.emf"));
    for (const auto& c : cases) {
        QByteArray bytes = good;
        c.apply(bytes);
        testing::WriteFile(path, bytes);
        try {
            const picture::Picture p = picture::LoadPicture(path);
            EXPECT_TRUE(c.loads) << c.damage;
            EXPECT_EQ(p.width(), 8) << c.damage;
            EXPECT_EQ(p.height(), 6) << c.damage;
        } catch (const EInvalidGraphic& e) {
            EXPECT_FALSE(c.loads) << c.damage;
            EXPECT_EQ(e.message(), QStringLiteral("Metafile is not valid")) << c.damage;
        }
    }
}

// The check that every row of an uncompressed bitmap is present multiplied the row length by
// the row count, which overflows 64 bits for sides near 2^31: the check must still refuse.
TEST(ReaderFaults, UncompressedBitmapOfHugeSidesIsRefusedWithoutOverflow) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.bmp"));
    for (int bits : {1, 8, 24, 32}) {
        QByteArray bmp = testing::MakeBmp({40, bits, 0}, 4, 2);
        Put32(bmp, 18, 0x7FFFFFFF);
        Put32(bmp, 22, 0x7FFFFFFF);
        testing::WriteFile(path, bmp);
        try {
            picture::LoadPicture(path);
            ADD_FAILURE() << bits << " bits: loaded";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Bitmap image is not valid")) << bits << " bits";
        }
    }
}

// libwmf dereferences a null pointer drawing this text record (a lopsided scale); the player
// runs apart from the program, so the file is refused and the program goes on.
TEST(ReaderFaults, AMetafileThatCrashesItsPlayerIsRefused) {
    const QString path =
        QStringLiteral(PARKETON_FUZZ_CORPUS "/fuzz_wmf/crash-libwmf-text-null-deref.wmf");
    ASSERT_TRUE(QFile::exists(path));
    QString message = QStringLiteral("<loaded>");
    try {
        picture::LoadPicture(path);
    } catch (const Error& e) {
        message = e.message();
    }
    EXPECT_EQ(message, QStringLiteral("Metafile is not valid"));
}

// A crash handler of the program (a fuzzer's, say) must not run in the player's process: it
// would report a crash that is contained and leave a crash file behind.
TEST(ReaderFaults, TheCrashingPlayerRunsNoCrashHandlerOfTheProgram) {
    const QString path =
        QStringLiteral(PARKETON_FUZZ_CORPUS "/fuzz_wmf/crash-libwmf-text-null-deref.wmf");
    QTemporaryDir dir;
    static QByteArray marker;  // read by the handler, so set before it is installed
    marker = QFile::encodeName(dir.filePath(QStringLiteral("handler-ran")));
    const int status = testsupport::RunInChild([&] {
        struct sigaction action {};
        action.sa_handler = [](int) {
            ::close(::open(marker.constData(), O_WRONLY | O_CREAT, 0600));
            _exit(70);
        };
        sigemptyset(&action.sa_mask);
        for (const int deadly : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
            sigaction(deadly, &action, nullptr);
        return testsupport::FailureStatus<EInvalidGraphic>([&] { picture::LoadPicture(path); },
                                                           QStringLiteral("Metafile is not valid"));
    });
    EXPECT_EQ(status, testsupport::kFailedAsExpected) << testsupport::ChildStatusLegend();
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(marker)));
}

}  // namespace
}  // namespace parketon

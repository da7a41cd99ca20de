// Faults met through the real main window: a language file that breaks after start-up, a
// picture that changes under the program between two loads, a picture too large to hold.
// Each gives its error box and leaves what the window shows as it was.

#include "core/errors.h"
#include "localisation/langfolder.h"
#include "localisation/langmanager.h"
#include "mainwindow/hlavni.h"
#include "picture/picture.h"
#include "tests/support/childprocess.h"
#include "tests/support/picturefixtures.h"
#include "tests/support/shownwindow.h"
#include "tests/support/testsupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <memory>

// The huge-picture case asks the allocator for far more than there is: under AddressSanitizer
// that must come back as a failed allocation, as it does from the system's allocator.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace parketon {
namespace {

using testsupport::CollectMessageBoxes;
using testsupport::ShownBox;

const QString kEnglishSource = QString::fromUtf8(PARKETON_ENGLISH_LNG);

// ---------------------------------------------------------------------------------------------
// Language files

class LanguageFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        langDir = temp.filePath(QStringLiteral("Lang"));
        ASSERT_TRUE(QDir().mkpath(langDir));
        ASSERT_TRUE(QFile::copy(kEnglishSource, EnglishFile()));
        localisation::SetLanguageFolder(langDir + u'/');
        localisation::ResetLangManagerForTests();
        CollectMessageBoxes([this] { window = std::make_unique<THlavniForm>(); });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        window.reset();
        localisation::SetLanguageFolder(QString());
        localisation::ResetLangManagerForTests();
    }

    QString EnglishFile() const { return langDir + QStringLiteral("/English.lng"); }

    std::vector<ShownBox> Choose(QAction* action) {
        return CollectMessageBoxes([&] {
            QMenu* menu = window->Jazyk1;
            QMenuBar* bar = window->menuBar();
            QTest::mouseClick(bar, Qt::LeftButton, {},
                              bar->actionGeometry(menu->menuAction()).center());
            ASSERT_TRUE(testsupport::WaitFor([&] { return menu->isVisible(); }));
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        });
    }

    // The texts a language switch touches, with the check marks and the manager's language.
    QStringList State() const {
        return {window->windowTitle(),
                window->BtnGO->text(),
                window->Soubor1->title(),
                window->Jazyk1->title(),
                window->LangCZ->text(),
                window->LangENG->text(),
                window->TextInfo->text(),
                window->TextHodnota->text(),
                window->LangCZ->isChecked() ? QStringLiteral("CZ checked") : QString(),
                window->LangENG->isChecked() ? QStringLiteral("ENG checked") : QString(),
                QString::number(localisation::LangManager().CurrentLanguage())};
    }

    QTemporaryDir temp;
    QString langDir;
    std::unique_ptr<THlavniForm> window;
};

TEST_F(LanguageFaults, AFileBrokenAfterStartUpGivesItsErrorAndChangesNothing) {
    // The file worked once: English, then back to Czech.
    ASSERT_TRUE(Choose(window->LangENG).empty());
    ASSERT_EQ(window->BtnGO->text(), QStringLiteral("Cut"));
    ASSERT_TRUE(Choose(window->LangCZ).empty());
    const QStringList czech = State();
    ASSERT_EQ(czech.last(), QStringLiteral("1029"));

    const QString absolute = QFileInfo(EnglishFile()).absoluteFilePath();
    const struct {
        const char* fault;
        std::function<void()> make;
        QString box;
    } cases[] = {
        {"a folder in its place", [&] { ASSERT_TRUE(QDir().mkdir(EnglishFile())); },
         QStringLiteral("Cannot open file \"%1\". Is a directory.").arg(absolute)},
        {"a link to nothing in its place",
         [&] {
             ASSERT_EQ(::symlink("nowhere.lng", QFile::encodeName(EnglishFile()).constData()), 0);
         },
         QStringLiteral("Cannot open file \"%1\". No such file or directory.").arg(absolute)},
    };
    for (const auto& c : cases) {
        // The file that worked is taken away and the fault put in its place.
        ASSERT_TRUE(QFile::remove(EnglishFile())) << c.fault;
        c.make();
        const std::vector<ShownBox> boxes = Choose(window->LangENG);
        ASSERT_EQ(boxes.size(), 1u) << c.fault;
        EXPECT_EQ(boxes[0].objectName, QStringLiteral("ErrorBox")) << c.fault;
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical) << c.fault;
        EXPECT_EQ(boxes[0].text, c.box) << c.fault;
        EXPECT_EQ(State(), czech) << c.fault;
        if (!QDir().rmdir(EnglishFile())) QFile::remove(EnglishFile());
        ASSERT_TRUE(QFile::copy(kEnglishSource, EnglishFile())) << c.fault;
    }
}

// ---------------------------------------------------------------------------------------------
// Pictures

const QColor kGreen(0, 128, 0);

class PictureFaults : public testsupport::ShownMainWindow {
protected:
    // Types the path as a user does, one key per character; returns the boxes shown.
    std::vector<ShownBox> TypePath(const QString& path) {
        return CollectMessageBoxes([&] {
            QTest::keyClick(window->FilePath, Qt::Key_A, Qt::ControlModifier);
            for (QChar c : path) QTest::keyClick(window->FilePath, c.toLatin1());
        });
    }
    // Deletes the path's last character and types it again: the same file is read again.
    std::vector<ShownBox> RetypeLastCharacter() {
        const QChar last = window->FilePath->text().back();
        return CollectMessageBoxes([&] {
            QTest::keyClick(window->FilePath, Qt::Key_Backspace);
            QTest::keyClick(window->FilePath, last.toLatin1());
        });
    }

    // What shows the picture: its size, the size text, the part count and a pixel of the view.
    QStringList Shown() const {
        const picture::Picture& p = window->Obrazek->GetPicture();
        return {QStringLiteral("%1 x %2").arg(p.width()).arg(p.height()), window->TextSize->text(),
                window->TextHodnota->text(),
                window->Obrazek->grab().toImage().pixelColor(50, 20).name()};
    }
};

TEST_F(PictureFaults, APictureChangedBetweenTwoLoadsGivesItsErrorAndKeepsTheShownOne) {
    const QByteArray good = testing::MakeSolidBmp(100, 50, Qt::blue);
    const QString path = dir.filePath(QStringLiteral("picture.bmp"));
    testing::WriteFile(path, good);
    ASSERT_TRUE(TypePath(path).empty());
    const QStringList shown = Shown();
    ASSERT_EQ(shown.first(), QStringLiteral("100 x 50"));
    ASSERT_EQ(shown.last(), QColor(Qt::blue).name());

    const struct {
        const char* change;
        QByteArray bytes;
        const char* box;
    } cases[] = {
        {"truncated inside the pixels", good.left(good.size() - 1), "Bitmap image is not valid."},
        {"truncated inside the header", good.left(30), "Bitmap image is not valid."},
        {"truncated inside the file header", good.left(10), "Stream read error."},
        {"replaced by other data", QByteArray(200, 'x'), "Bitmap image is not valid."},
    };
    for (const auto& c : cases) {
        testing::WriteFile(path, c.bytes);
        const std::vector<ShownBox> boxes = RetypeLastCharacter();
        ASSERT_EQ(boxes.size(), 1u) << c.change;
        EXPECT_EQ(boxes[0].objectName, QStringLiteral("ErrorBox")) << c.change;
        EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.box)) << c.change;
        EXPECT_EQ(Shown(), shown) << c.change;
        EXPECT_EQ(window->FilePath->palette().color(QPalette::Text), kGreen) << c.change;
    }
}

// A bitmap header that declares more pixels than any memory holds (RLE-compressed, so no
// rows need to be present in the file).
QByteArray HugeRle8Bitmap(std::int32_t width, std::int32_t height) {
    QByteArray bmp = testing::MakeBmp({40, 8, 1}, 4, 2);
    auto put32 = [&](int at, std::int32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = char((quint32(v) >> (8 * i)) & 0xFF);
    };
    put32(18, width);
    put32(22, height);
    return bmp;
}

TEST_F(PictureFaults, APictureTooLargeToAllocateGivesTheSystemErrorAndKeepsTheShownOne) {
    const QString good = dir.filePath(QStringLiteral("good.bmp"));
    testing::WriteFile(good, testing::MakeSolidBmp(100, 50, Qt::blue));
    ASSERT_TRUE(TypePath(good).empty());
    const QStringList shown = Shown();

    const QString huge = dir.filePath(QStringLiteral("huge.bmp"));
    testing::WriteFile(huge, HugeRle8Bitmap(0x7FFFFFFF, 0x7FFFFFFF));
    const std::vector<ShownBox> boxes = TypePath(huge);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].objectName, QStringLiteral("ErrorBox"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("System Error.  Code: 12.\r\nCannot allocate memory."));
    EXPECT_EQ(Shown(), shown);
}

#if defined(__SANITIZE_ADDRESS__)
#define PARKETON_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PARKETON_UNDER_ASAN 1
#endif
#endif

// A picture of an ordinary large size in a process whose address space is capped below it:
// the allocation really fails. Run in a child process, whose limit dies with it.
TEST(PictureMemoryFaults, AnAllocationTheSystemRefusesGivesTheSystemError) {
#ifdef PARKETON_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any cap leaves";
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.bmp"));
    testing::WriteFile(path, HugeRle8Bitmap(20000, 20000));  // 400 MB of 8-bit pixels
    const int status = testsupport::RunInChild([&] {
        // Room for what the process already maps plus 128 MB: too little for the picture.
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        if (pages <= 0) return testsupport::kNoSetUp;
        const rlim_t cap = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(128) << 20);
        const rlimit limit{cap, cap};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return testsupport::kNoSetUp;
        return testsupport::FailureStatus<EOSError>(
            [&] { picture::LoadPicture(path); },
            QStringLiteral("System Error.  Code: 12.\r\nCannot allocate memory"));
    });
    EXPECT_EQ(status, testsupport::kFailedAsExpected) << testsupport::ChildStatusLegend();
#endif
}

}  // namespace
}  // namespace parketon

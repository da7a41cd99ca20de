// The language switch through the main window's real menu.
//
// Each test gets its own language folder (a temporary folder set with SetLanguageFolder
// before the window is built) and a fresh language manager, as a new start of the program
// would; nothing is written beside the test program.
#include "core/errors.h"
#include "localisation/langfile.h"
#include "localisation/langfolder.h"
#include "localisation/langmanager.h"
#include "mainwindow/hlavni.h"
#include "tests/support/picturefixtures.h"
#include "tests/support/testsupport.h"
#include "widgets/topenpicturedialog.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace parketon {
namespace {

using localisation::LangManager;
using testsupport::CollectMessageBoxes;
using testsupport::ShownBox;

// The path of the real English file, not its text. Tests copy it into their own folder, and one
// also parses it for the texts it expects, so rewording that file affects only the places below
// that quote English words.
const QString kEnglishSource = QString::fromUtf8(PARKETON_ENGLISH_LNG);

// Where each main-window entry lands in the real window.
struct Entry {
    // The number that stands before "=" in the [HlavniForm] section of a language file.
    int id;
    // The Czech text the window is built with, in UTF-8; it must also come back when Czech is
    // chosen again.
    const char* designed;
    // Reads the text from the live window on each call, so one table serves before and after a
    // switch.
    std::function<QString(const THlavniForm&)> read;
};

// Built at the first call and shared by the tests. The ids have gaps (no 4, no 12) and 19 stands
// between 11 and 13, so look entries up by id, not by position. An entry added to the English file
// needs a row here, because a test compares the two counts.
const std::vector<Entry>& MainEntries() {
    static const std::vector<Entry> entries = {
        {1, "Parketon", [](const THlavniForm& w) { return w.windowTitle(); }},
        {2, "Cesta k obrázku", [](const THlavniForm& w) { return w.FilePath->text(); }},
        {3, "Preview",
         [](const THlavniForm& w) {
             // The preview button is reached through its object name inside the dialog, so
             // renaming it there breaks this row.
             return w.OtevritObrazek->findChild<QWidget*>(QStringLiteral("PreviewButton"))
                 ->toolTip();
         }},
        {5, "X", [](const THlavniForm& w) { return w.Label1->text(); }},
        {6, "Oříznout", [](const THlavniForm& w) { return w.BtnGO->text(); }},
        {7, "Bitmaps (*.bmp)|*.bmp",
         [](const THlavniForm& w) { return w.OtevritObrazek->Filter(); }},
        {8, "Načtení obrázku",
         [](const THlavniForm& w) { return w.OtevritObrazek->windowTitle(); }},
        {9,
         "Originální velikost obrázku :", [](const THlavniForm& w) { return w.TextInfo->text(); }},
        {10, "0x0", [](const THlavniForm& w) { return w.TextSize->text(); }},
        {11,
         "Obrázek se rozdělí na :", [](const THlavniForm& w) { return w.TextRozdeleni->text(); }},
        {19, "0 částí.", [](const THlavniForm& w) { return w.TextHodnota->text(); }},
        {13, "Soubor", [](const THlavniForm& w) { return w.Soubor1->title(); }},
        {14, "Jazyk", [](const THlavniForm& w) { return w.Jazyk1->title(); }},
        {15, "Konec", [](const THlavniForm& w) { return w.Konec1->text(); }},
        {16, "Info", [](const THlavniForm& w) { return w.Info->text(); }},
        {17, "Čeština", [](const THlavniForm& w) { return w.LangCZ->text(); }},
        {18, "Anglictina", [](const THlavniForm& w) { return w.LangENG->text(); }},
    };
    return entries;
}

// No window exists after SetUp. A test first puts its language files in place, then calls Start,
// because the window's construction is what meets the folder; after that it clicks through Choose
// and compares texts and marks.
class LanguageSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // Only the path is fixed here. The directory appears when a test calls MakeLangDir,
        // directly or through a writing helper, which lets a test start with no language folder at
        // all.
        langDir = temp.filePath(QStringLiteral("Lang"));
        localisation::SetLanguageFolder(langDir + u'/');
        localisation::ResetLangManagerForTests();
    }
    void TearDown() override {
        // The window goes first, so it is not alive while the folder and the manager it was built
        // with are being reset.
        window.reset();
        localisation::SetLanguageFolder(QString());
        localisation::ResetLangManagerForTests();
    }

    void MakeLangDir() { ASSERT_TRUE(QDir().mkpath(langDir)); }
    QString LangFile(const QString& name) const { return langDir + u'/' + name; }
    void WriteLang(const QString& name, const QString& text) {
        MakeLangDir();
        // The file is written as Latin-1, one byte per character. A character outside that set
        // would be lost, which is why the texts passed in are plain ASCII.
        testsupport::WriteFileBytes(LangFile(name), text.toLatin1());
    }
    void CopyEnglish(const QString& name = QStringLiteral("English.lng")) {
        MakeLangDir();
        // QFile::copy refuses to overwrite, so a second copy to the same name in one test fails
        // here.
        ASSERT_TRUE(QFile::copy(kEnglishSource, LangFile(name)));
    }

    // Builds and shows the window, returning the boxes its start-up showed.
    std::vector<ShownBox> Start() {
        // The constructor runs inside the collector because start-up errors show their boxes
        // during construction, before the window is visible.
        std::vector<ShownBox> boxes =
            CollectMessageBoxes([this] { window = std::make_unique<THlavniForm>(); });
        window->show();
        // Choose clicks at real menu positions, so the window has to be on screen before a test
        // goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return boxes;
    }

    // Chooses a menu entry as a user does: a click on the menu's title, then on the entry.
    std::vector<ShownBox> Choose(QMenu* menu, QAction* action) {
        // The failed wait inside this lambda leaves only the lambda: the test is marked as failed
        // but goes on with whatever boxes were collected.
        return CollectMessageBoxes([&] {
            QMenuBar* bar = window->menuBar();
            QTest::mouseClick(bar, Qt::LeftButton, {},
                              bar->actionGeometry(menu->menuAction()).center());
            // The entry can be clicked only once the menu has popped up; a click sent sooner would
            // not reach it.
            ASSERT_TRUE(testsupport::WaitFor([&] { return menu->isVisible(); }));
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        });
    }
    std::vector<ShownBox> ChooseEnglish() { return Choose(window->Jazyk1, window->LangENG); }
    std::vector<ShownBox> ChooseCzech() { return Choose(window->Jazyk1, window->LangCZ); }

    // The two marks are checked separately because they are not always opposites: a start-up that
    // breaks off leaves both clear.
    void ExpectMarks(bool czech, bool english) {
        EXPECT_EQ(window->LangCZ->isChecked(), czech);
        EXPECT_EQ(window->LangENG->isChecked(), english);
    }
    void ExpectDesignedTexts() {
        for (const Entry& e : MainEntries())
            EXPECT_EQ(e.read(*window), QString::fromUtf8(e.designed)) << "entry " << e.id;
    }
    void ExpectUntranslatableTexts() {
        // The tile sizes and the "..." button have no row in MainEntries, so a switch must leave
        // them alone.
        EXPECT_EQ(window->X->text(), QStringLiteral("44"));
        EXPECT_EQ(window->Y->text(), QStringLiteral("44"));
        EXPECT_EQ(window->BtnFilePath->text(), QStringLiteral("..."));
    }

    QTemporaryDir temp;
    QString langDir;
    std::unique_ptr<THlavniForm> window;
};

TEST_F(LanguageSwitch, WithoutLangFolderEnglishLeavesEveryTextCzech) {
    EXPECT_TRUE(Start().empty());
    ExpectMarks(true, false);
    EXPECT_EQ(LangManager().DefaultLanguage(), 1029);
    EXPECT_EQ(LangManager().CurrentLanguage(), 1029);

    EXPECT_TRUE(ChooseEnglish().empty());
    ExpectMarks(false, true);
    // The mark follows the click even though there was no file to load: English is checked while
    // the manager stays at 1029.
    EXPECT_EQ(LangManager().CurrentLanguage(), 1029);
    ExpectDesignedTexts();

    EXPECT_TRUE(ChooseCzech().empty());
    ExpectMarks(true, false);
    ExpectDesignedTexts();
}

TEST_F(LanguageSwitch, EnglishFileTranslatesEveryTextAndCzechRestoresThem) {
    CopyEnglish();
    EXPECT_TRUE(Start().empty());
    ExpectDesignedTexts();

    EXPECT_TRUE(ChooseEnglish().empty());
    ExpectMarks(false, true);
    // The expected texts come from the source file itself. With headerOnly false the sections are
    // read too, and they are what is compared.
    const localisation::Translation english =
        localisation::ReadLanguageFile(kEnglishSource, /*headerOnly=*/false);
    const auto* section = english.FindSection(u"HlavniForm");
    ASSERT_NE(section, nullptr);
    // The equal count catches an entry in the file that has no row in the table; the loop below
    // catches a row the file lacks.
    EXPECT_EQ(section->texts.size(), MainEntries().size());
    for (const Entry& e : MainEntries()) {
        ASSERT_TRUE(section->texts.contains(e.id)) << "entry " << e.id;
        EXPECT_EQ(e.read(*window), section->texts.at(e.id)) << "entry " << e.id;
    }
    // Spot checks that this really is English.
    EXPECT_EQ(window->BtnGO->text(), QStringLiteral("Cut"));
    EXPECT_EQ(window->Soubor1->title(), QStringLiteral("File"));
    EXPECT_EQ(window->LangENG->text(), QStringLiteral("English"));
    // Constants belong to no widget, so the loop over the entries does not cover them and they are
    // looked up by name.
    EXPECT_EQ(localisation::LookupConstant("Text_Cast_1"), QStringLiteral("part."));
    ExpectUntranslatableTexts();

    EXPECT_TRUE(ChooseCzech().empty());
    ExpectMarks(true, false);
    ExpectDesignedTexts();
    ExpectUntranslatableTexts();
    EXPECT_EQ(localisation::LookupConstant("Text_Cast_1"), QStringLiteral("část."));
}

TEST_F(LanguageSwitch, SwitchReplacesThePathTurnsItRedAndKeepsThePicture) {
    CopyEnglish();
    const QString picture = temp.filePath(QStringLiteral("wide.bmp"));
    testsupport::WriteFileBytes(picture, testing::MakeSolidBmp(100, 50, Qt::blue));
    Start();
    window->FilePath->selectAll();
    // The typed path replaces the selected text key by key, and the picture loads once the path is
    // complete.
    QTest::keyClicks(window->FilePath, picture);
    ASSERT_EQ(window->Obrazek->GetPicture().width(), 100);
    EXPECT_EQ(window->FilePath->palette().color(QPalette::Text), QColor(0, 128, 0));

    ChooseEnglish();
    // Entry 2 is the path field's own text, so the switch overwrites what was typed. The new text
    // names no picture, hence red, but the picture already loaded stays.
    EXPECT_EQ(window->FilePath->text(), QStringLiteral("Picture path"));
    EXPECT_EQ(window->FilePath->palette().color(QPalette::Text), QColor(255, 0, 0));
    EXPECT_EQ(window->Obrazek->GetPicture().width(), 100);
    EXPECT_EQ(window->Obrazek->GetPicture().height(), 50);
    // The size label is an entry too and falls back to "0x0", although the picture is still 100 x
    // 50.
    EXPECT_EQ(window->TextSize->text(), QStringLiteral("0x0"));
    EXPECT_EQ(window->TextHodnota->text(), QStringLiteral("0 parts."));

    // The next change of a tile size counts again, with the English plural forms.
    struct Case {
        const char* x;
        const char* y;
        const char* count;
    };
    // Columns times rows, both rounded up, for the 100 x 50 picture: 100x50 gives 1 x 1 = 1, 50x50
    // gives 2 x 1 = 2, and 4x44 gives 25 x 2 = 50. The first two also separate singular from
    // plural.
    const Case cases[] = {
        {"100", "50", "1 part."}, {"50", "50", "2 parts."}, {"4", "44", "50 parts."}};
    for (const Case& c : cases) {
        // Each key starts a new count, so only the result after both fields is compared. None of
        // the values passes through 0 while being typed, which would bring up an error box.
        for (auto [field, keys] : {std::pair{window->X, c.x}, std::pair{window->Y, c.y}}) {
            field->selectAll();
            QTest::keyClicks(field, QString::fromLatin1(keys));
        }
        EXPECT_EQ(window->TextHodnota->text(), QString::fromLatin1(c.count)) << c.x << "x" << c.y;
    }

    ChooseCzech();
    EXPECT_EQ(window->FilePath->text(), QStringLiteral("Cesta k obrázku"));
    EXPECT_EQ(window->TextSize->text(), QStringLiteral("0x0"));
    EXPECT_EQ(window->TextHodnota->text(), QStringLiteral("0 částí."));
    EXPECT_EQ(window->Obrazek->GetPicture().width(), 100);
}

TEST_F(LanguageSwitch, ChoosingTheCurrentLanguageAgainRewritesNothing) {
    CopyEnglish();
    Start();
    ChooseEnglish();
    window->FilePath->selectAll();
    // A marker for a rewrite: had the second choice applied the texts again, entry 2 would have
    // replaced it.
    QTest::keyClicks(window->FilePath, QStringLiteral("typed since"));
    EXPECT_TRUE(ChooseEnglish().empty());
    EXPECT_EQ(window->FilePath->text(), QStringLiteral("typed since"));
    ExpectMarks(false, true);
}

TEST_F(LanguageSwitch, DeletedFileShowsTheOpenErrorAndStaysCzech) {
    CopyEnglish();
    Start();
    // The file is removed only after start-up. A language that was there at the start and is gone
    // when chosen gives an error, while a folder that never existed is passed over in silence.
    ASSERT_TRUE(QFile::remove(LangFile(QStringLiteral("English.lng"))));

    const std::vector<ShownBox> boxes = ChooseEnglish();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Parketon"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("Cannot open file \"%1\". No such file or directory.")
                  .arg(QFileInfo(LangFile(QStringLiteral("English.lng"))).absoluteFilePath()));
    // After a failed load the mark stays on Czech, unlike the case without a folder, where it
    // moves to English.
    ExpectMarks(true, false);
    EXPECT_EQ(LangManager().CurrentLanguage(), 1029);
    ExpectDesignedTexts();
}

TEST_F(LanguageSwitch, FaultyFileShowsItsLineAndChangesNothing) {
    // The first "6=" is the third line and its duplicate the fourth; the box names 3. A repeated
    // id rejects the whole file, so even the valid "Cut" read before it does not reach the button.
    WriteLang(QStringLiteral("English.lng"),
              QStringLiteral("LANGID=1033\r\n[HlavniForm]\r\n6=Cut\r\n6=Cut again\r\n"));
    Start();
    const std::vector<ShownBox> boxes = ChooseEnglish();
    ASSERT_EQ(boxes.size(), 1u);
    // No full stop is added after ")", whose code is below that of ".".
    EXPECT_EQ(boxes[0].text, QStringLiteral("Loading translations failed.\r\nLine 3: Duplicate "
                                            "property value translation ID (6)"));
    ExpectMarks(true, false);
    ExpectDesignedTexts();
}

TEST_F(LanguageSwitch, OfTwoEnglishFilesTheLastOneIsUsed) {
    // Neither name says English: the LANGID line decides which language a file serves. Both claim
    // 1033, and the texts of b.lng win.
    WriteLang(QStringLiteral("a.lng"), QStringLiteral("LANGID=1033\n[HlavniForm]\n6=Cut A\n"));
    WriteLang(QStringLiteral("b.lng"), QStringLiteral("LANGID=1033\n[HlavniForm]\n6=Cut B\n"));
    Start();
    ChooseEnglish();
    EXPECT_EQ(window->BtnGO->text(), QStringLiteral("Cut B"));
    // Entries the file lacks keep their Czech texts.
    EXPECT_EQ(window->LangENG->text(), QStringLiteral("Anglictina"));
    EXPECT_EQ(window->TextInfo->text(), QStringLiteral("Originální velikost obrázku :"));
}

TEST_F(LanguageSwitch, OpenPictureDialogFollowsTheLanguage) {
    WriteLang(QStringLiteral("English.lng"),
              QStringLiteral("LANGID=1033\n[HlavniForm]\n3=Show\n7=Pictures (*.bmp)|*.bmp\n"
                             "8=Open a picture\n"));
    Start();
    ChooseEnglish();
    const QWidget* preview =
        window->OtevritObrazek->findChild<QWidget*>(QStringLiteral("PreviewButton"));
    // Filter() gives the whole "text|pattern" string, while nameFilters() below holds just the
    // part before the bar.
    EXPECT_EQ(window->OtevritObrazek->Filter(), QStringLiteral("Pictures (*.bmp)|*.bmp"));
    EXPECT_EQ(window->OtevritObrazek->nameFilters(),
              QStringList{QStringLiteral("Pictures (*.bmp)")});
    EXPECT_EQ(window->OtevritObrazek->windowTitle(), QStringLiteral("Open a picture"));
    EXPECT_EQ(preview->toolTip(), QStringLiteral("Show"));
    ChooseCzech();
    EXPECT_EQ(window->OtevritObrazek->Filter(), QStringLiteral("Bitmaps (*.bmp)|*.bmp"));
    EXPECT_EQ(window->OtevritObrazek->windowTitle(), QStringLiteral("Načtení obrázku"));
    EXPECT_EQ(preview->toolTip(), QStringLiteral("Preview"));
}

// What a hint shows when the mouse rests on `widget`: the text of the hint's label as the
// label draws it, markup taken as markup if the label takes it so.
QString ShownHint(QWidget* widget) {
    const QPoint at = widget->rect().center();
    // Sending the event directly skips the delay a resting mouse would need. The global position
    // tells Qt where to place the hint.
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
    const QLabel* hint = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Qt draws hints in a top-level label of its own, recognised by this object name. A hidden
        // one may be left from an earlier hint, so it must be visible as well.
        if (top->objectName() == QStringLiteral("qtooltip_label") && top->isVisible())
            hint = qobject_cast<QLabel*>(top);
    }
    if (hint == nullptr) return QStringLiteral("(no hint shown)");
    // With AutoText the label decides from the text itself whether it is markup, so the same test
    // is repeated here.
    const bool rich = hint->textFormat() == Qt::RichText ||
                      (hint->textFormat() == Qt::AutoText && Qt::mightBeRichText(hint->text()));
    QString shown = hint->text();
    if (rich) {
        // Turns markup into what the eye would see: "<b>x</b>" drawn as rich text comes out as
        // "x", which then differs from the text in the file.
        QTextDocument document;
        document.setHtml(hint->text());
        shown = document.toPlainText();
    }
    QToolTip::hideText();
    return shown;
}

TEST_F(LanguageSwitch, ThePreviewHintIsShownAsItStands) {
    WriteLang(QStringLiteral("English.lng"), QStringLiteral("LANGID=1033\n"));
    Start();
    QWidget* preview = window->OtevritObrazek->findChild<QWidget*>(QStringLiteral("PreviewButton"));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(ShownHint(preview), QStringLiteral("Preview"));
    // Tags, an entity beside a lone "<", and a double space inside a paragraph would each look
    // different if drawn as markup; "Show" is the ordinary case.
    for (const QString& hint :
         {QStringLiteral("<b>x</b><i>Preview</i>"), QStringLiteral("Tom &amp; Jerry <3"),
          QStringLiteral("<p>two  spaces</p>"), QStringLiteral("Show")}) {
        WriteLang(QStringLiteral("English.lng"),
                  QStringLiteral("LANGID=1033\n[HlavniForm]\n3=%1\n").arg(hint));
        // Choosing the current language again reloads nothing, so from the second round on the way
        // through Czech is what makes the rewritten file be read.
        ChooseCzech();
        ChooseEnglish();
        // The property holds the text as written in the file, so if this passes and the next check
        // fails, the difference lies in how the hint is drawn.
        ASSERT_EQ(preview->toolTip(), hint);
        EXPECT_EQ(ShownHint(preview), hint);
    }
}

TEST_F(LanguageSwitch, CzechFileBesideTheEnglishOneIsNeverUsed) {
    CopyEnglish();
    // This file gives both a widget text and a constant, each unlike the built-in Czech, so its
    // use would show at start-up, after returning to Czech, or in the constant.
    WriteLang(
        QStringLiteral("Czech.lng"),
        QStringLiteral("LANGID=1029\n[HlavniForm]\n6=Rozrezat\n[$CONSTANTS]\nText_Cast_1=kus\n"));
    Start();
    EXPECT_EQ(window->BtnGO->text(), QStringLiteral("Oříznout"));
    ChooseEnglish();
    EXPECT_EQ(window->BtnGO->text(), QStringLiteral("Cut"));
    ChooseCzech();
    EXPECT_EQ(window->BtnGO->text(), QStringLiteral("Oříznout"));
    EXPECT_EQ(localisation::LookupConstant("Text_Cast_1"), QStringLiteral("část."));
}

TEST_F(LanguageSwitch, UnreadableFileAtStartStopsTheStartupLanguageSteps) {
    // A socket cannot be opened as a file, even by root.
    MakeLangDir();
    const QByteArray socketPath = QFile::encodeName(LangFile(QStringLiteral("Broken.lng")));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, leaving a byte for the terminating zero that the
    // zeroed structure supplies. A very long temporary folder therefore fails here instead of
    // being copied past the end.
    ASSERT_LT(static_cast<std::size_t>(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(),
                static_cast<std::size_t>(socketPath.size()));
    // Binding alone creates the socket's entry in the folder. It outlasts the descriptor and goes
    // with the temporary folder.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const std::vector<ShownBox> boxes = Start();
    ::close(fd);
    ASSERT_EQ(boxes.size(), 1u);
    // Only the beginning is compared, because the reason after the path is the system's own
    // wording.
    EXPECT_TRUE(boxes[0].text.startsWith(
        QStringLiteral("Cannot open file \"%1\". ").arg(QString::fromLocal8Bit(socketPath))))
        << boxes[0].text.toStdString();
    // Start-up broke off part way: the default is known and the current language is 1033, but
    // neither entry has been marked and no text has changed.
    ExpectMarks(false, false);
    EXPECT_EQ(LangManager().DefaultLanguage(), 1029);
    EXPECT_EQ(LangManager().CurrentLanguage(), 1033);
    ExpectDesignedTexts();
}

TEST_F(LanguageSwitch, AboutWindowOpensInTheCurrentLanguage) {
    CopyEnglish();
    Start();
    ChooseEnglish();
    QString title, version;
    // The second function receives the modal window that is not a message box. Title and version
    // are read there, while it is open, and closing it lets trigger() return.
    const std::vector<ShownBox> boxes = CollectMessageBoxes(
        [&] { window->Info->trigger(); },
        [&](QWidget* about) {
            title = about->windowTitle();
            // If the label is missing, version stays empty and the check at the end fails without
            // a null pointer being used.
            if (auto* label = about->findChild<QLabel*>(QStringLiteral("VypisVerze")))
                version = label->text();
            about->close();
        });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(title, QStringLiteral("Parketon - About the program"));
    EXPECT_TRUE(version.startsWith(QStringLiteral("Version"))) << version.toStdString();
}

}  // namespace
}  // namespace parketon

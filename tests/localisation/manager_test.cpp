/*
 * Exercises the language manager from registering files to translating live windows. A file is
 * registered under the LANGID in its header, and its sections are parsed for translation only when
 * a language is applied. Selecting a language replaces the constants first and then the texts of
 * the windows whose controllers have been loaded. What a file leaves out falls back to the
 * designed or built-in text, and a file that cannot be read must leave the state as it was. The
 * last tests cover the shared instance and the destruction of a manager at thread exit.
 */
#include "core/errors.h"
#include "localisation/builtinconstants.h"
#include "localisation/langcontroller.h"
#include "localisation/langmanager.h"
#include "localisation/storedtrees.h"
#include "tests/localisation/langtestsupport.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace parketon::localisation {
namespace {

using test::Cp1252;
using test::ErrorOf;
using test::FakeMainWindow;
using test::WriteFile;

// Each test gets a fresh folder and manager. Windows are locals of the test body, so they are
// destroyed before the manager they were registered with.
class Manager : public testing::Test {
protected:
    QTemporaryDir dir;
    TDKLanguageManager manager{BuiltinConstantsData()};

    // Returns the path so that the call can be nested in AddLanguageFile. The text is limited to
    // Latin-1 characters.
    QString Write(const QString& name, const QString& text) {
        const QString path = dir.filePath(name);
        WriteFile(path, Cp1252(text));
        return path;
    }
    // Only composes a path and creates nothing, so it also serves for files that must not exist
    // and for the paths a scan should report.
    QString Path(const QString& name) const { return QDir(dir.path()).absoluteFilePath(name); }
};

// Partial on purpose: of the window's entries only 1, 6 and 19 are translated, so the others show
// the fallback. UnknownConstant has no built-in counterpart and must not become available through
// the file.
const QString kEnglish = QStringLiteral(
    "LANGID=1033\n"
    "[HlavniForm]\n1=Parketon EN\n6=Cut\n19=0 parts.\n"
    "[$CONSTANTS]\nText_Cast_1=part.\nUnknownConstant=x\n");

// The built-in constants are Czech although the starting language id is 1033. Changing the default
// language does not switch the current one.
TEST_F(Manager, StartsInEnglishWithTheBuiltinConstants) {
    EXPECT_EQ(manager.DefaultLanguage(), 1033);
    EXPECT_EQ(manager.CurrentLanguage(), 1033);
    EXPECT_EQ(manager.CodePage(), 1252);
    EXPECT_EQ(manager.LookupConstant("Text_Cast_1"), QStringLiteral("část."));
    manager.SetDefaultLanguage(1029);
    EXPECT_EQ(manager.DefaultLanguage(), 1029);
    EXPECT_EQ(manager.CurrentLanguage(), 1033);
}

// Acceptance and remembering are separate results: cz.lng is accepted, but no path is kept for
// 1029 because that is the default language. Ids may be decimal or hexadecimal with $, so $0407 is
// 4 * 256 + 7 = 1031. Only the low 16 bits count: $10C07 becomes 0x0C07, and $10000 becomes 0,
// which is refused like a plain 0.
TEST_F(Manager, AddLanguageFileReadsTheLangIdOfTheHeader) {
    manager.SetDefaultLanguage(1029);
    struct Case {
        const char* name;
        QString content;
        bool accepted;
        std::optional<LANGID> remembered;
    };
    const Case cases[] = {
        {"en.lng", QStringLiteral("LANGID=1033\n"), true, 1033},
        {"de.lng", QStringLiteral("; German\r\n  langid = $0407\r\n[S]\r\n1=x\r\n"), true, 1031},
        {"wrap.lng", QStringLiteral("LANGID=$10C07\n"), true, 0x0C07},
        {"cz.lng", QStringLiteral("LANGID=1029\n"), true, std::nullopt},
        {"zero.lng", QStringLiteral("LANGID=0\n"), false, std::nullopt},
        {"word.lng", QStringLiteral("LANGID=English\n"), false, std::nullopt},
        {"none.lng", QStringLiteral("Author=x\n"), false, std::nullopt},
        {"late.lng", QStringLiteral("[S]\nLANGID=1036\n"), false, std::nullopt},
        {"low0.lng", QStringLiteral("LANGID=$10000\n"), false, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString path = Write(QString::fromLatin1(c.name), c.content);
        EXPECT_EQ(manager.AddLanguageFile(path), c.accepted) << c.name;
        if (c.remembered) {
            EXPECT_EQ(manager.LanguageFile(*c.remembered), path) << c.name;
        }
    }
    EXPECT_EQ(manager.LanguageFile(1029), std::nullopt);
    // late.lng names 1036 only after a section has begun, where LANGID no longer counts as the
    // header's.
    EXPECT_EQ(manager.LanguageFile(1036), std::nullopt);
    EXPECT_FALSE(manager.AddLanguageFile(Path(QStringLiteral("missing.lng"))));
    // The name fits a language file, but a folder cannot be read as one.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.lng")));
    EXPECT_FALSE(manager.AddLanguageFile(Path(QStringLiteral("folder.lng"))));
}

// The first scan counts English, .hidden and Czech: 3. Czech counts although its path is not kept
// for the default language. broken.lng has no id, French.txt does not fit the mask, and sub.lng is
// a folder whose content is out of reach without recursion.
TEST_F(Manager, ScanCountsAcceptedFilesAndSkipsFolders) {
    manager.SetDefaultLanguage(1029);
    Write(QStringLiteral("English.lng"), QStringLiteral("LANGID=1033\n"));
    Write(QStringLiteral(".hidden.lng"), QStringLiteral("LANGID=1031\n"));
    Write(QStringLiteral("Czech.lng"), QStringLiteral("LANGID=1029\n"));
    Write(QStringLiteral("broken.lng"), QStringLiteral("no id\n"));
    Write(QStringLiteral("French.txt"), QStringLiteral("LANGID=1036\n"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub.lng")));
    Write(QStringLiteral("sub.lng/Italian.lng"), QStringLiteral("LANGID=1040\n"));

    EXPECT_EQ(manager.ScanLanguageFolder(dir.path(), QStringLiteral("*.lng"), false), 3);
    EXPECT_EQ(manager.LanguageFile(1033), Path(QStringLiteral("English.lng")));
    EXPECT_EQ(manager.LanguageFile(1031), Path(QStringLiteral(".hidden.lng")));
    EXPECT_EQ(manager.LanguageFile(1036), std::nullopt);
    EXPECT_EQ(manager.LanguageFile(1040), std::nullopt);

    // Recursion adds Italian.lng, and files already known count again: 3 + 1 = 4. The trailing
    // slash must not end up doubled in the remembered path.
    EXPECT_EQ(manager.ScanLanguageFolder(dir.path() + u'/', QStringLiteral("*.lng"), true), 4);
    EXPECT_EQ(manager.LanguageFile(1040), Path(QStringLiteral("sub.lng/Italian.lng")));
    EXPECT_EQ(
        manager.ScanLanguageFolder(Path(QStringLiteral("nothing")), QStringLiteral("*.lng"), false),
        0);
}

// The count is of accepted files, not of languages, so it is 3 although one path remains for 1031.
// c.lng comes last both by name and by time of writing.
TEST_F(Manager, OfTwoFilesForOneLanguageTheLastEnumeratedWins) {
    Write(QStringLiteral("b.lng"), QStringLiteral("LANGID=1031\n"));
    Write(QStringLiteral("a.lng"), QStringLiteral("LANGID=1031\n"));
    Write(QStringLiteral("c.lng"), QStringLiteral("LANGID=1031\n"));
    EXPECT_EQ(manager.ScanLanguageFolder(dir.path(), QStringLiteral("*.lng"), false), 3);
    EXPECT_EQ(manager.LanguageFile(1031), Path(QStringLiteral("c.lng")));
}

// Follows one window through default, translated, same language again and fallback. The order
// matters: the window is loaded while the default is current, so it still shows its designed texts
// when 1033 is selected.
TEST_F(Manager, SelectLanguageAppliesConstantsAndWindowsAndFallsBackToTheDefault) {
    manager.SetDefaultLanguage(1029);
    manager.AddLanguageFile(Write(QStringLiteral("en.lng"), kEnglish));
    manager.SelectLanguage(1029);
    FakeMainWindow window;
    auto* controller = new TDKLanguageController(&window, HlavniFormLangData(), manager);
    controller->Loaded();

    manager.SelectLanguage(1033);
    EXPECT_EQ(manager.CurrentLanguage(), 1033);
    EXPECT_EQ(manager.CodePage(), 1252);
    EXPECT_EQ(window.Text("BtnGO", "text"), QStringLiteral("Cut"));
    EXPECT_EQ(window.Text("HlavniForm", "windowTitle"), QStringLiteral("Parketon EN"));
    // Entry 5 is not in the file, so the designed text stays.
    EXPECT_EQ(window.Text("Label1", "text"), QStringLiteral("X"));
    EXPECT_EQ(manager.LookupConstant("Text_Cast_1"), QStringLiteral("part."));
    // The file translates Text_Cast_1 only; this constant keeps its built-in text.
    EXPECT_EQ(manager.LookupConstant("Text_Cast_0"), QStringLiteral("částí."));
    EXPECT_THROW(manager.LookupConstant("UnknownConstant"), EDKLangError);

    // The current language again: nothing is rewritten, not even a text changed since.
    window.Component("FilePath")->setProperty("text", QStringLiteral("/typed.bmp"));
    // The assignment above was itself recorded, so the list is cleared before the call under test.
    window.changes.clear();
    manager.SelectLanguage(1033);
    EXPECT_TRUE(window.changes.empty());
    EXPECT_EQ(window.Text("FilePath", "text"), QStringLiteral("/typed.bmp"));

    // A language without a file selects the default language.
    manager.SelectLanguage(1031);
    EXPECT_EQ(manager.CurrentLanguage(), 1029);
    EXPECT_EQ(manager.CodePage(), 1250);
    EXPECT_EQ(window.Text("BtnGO", "text"), QStringLiteral("Oříznout"));
    // Applying the default language writes the designed texts back, and this replaces the typed
    // path too.
    EXPECT_EQ(window.Text("FilePath", "text"), QStringLiteral("Cesta k obrázku"));
    EXPECT_EQ(manager.LookupConstant("Text_Cast_1"), QStringLiteral("část."));
}

// Covers two failures: a file with bad content and a file that is gone. In both, reading has to
// finish before the language, the constants or a window is touched; otherwise the three could end
// up in different languages.
TEST_F(Manager, FileReadFailureLeavesLanguageTextsAndConstantsAsTheyWere) {
    manager.SetDefaultLanguage(1029);
    const QString english = Write(QStringLiteral("en.lng"), kEnglish);
    // Id 6 occurs twice in one section. Registration still remembers the file, and the duplicate
    // is reported when the language is selected.
    const QString german =
        Write(QStringLiteral("de.lng"), QStringLiteral("LANGID=1031\n[HlavniForm]\n6=A\n\n6=B\n"));
    manager.AddLanguageFile(english);
    manager.AddLanguageFile(german);
    manager.SelectLanguage(1029);
    FakeMainWindow window;
    (new TDKLanguageController(&window, HlavniFormLangData(), manager))->Loaded();
    manager.SelectLanguage(1033);

    EXPECT_EQ(ErrorOf([&] { manager.SelectLanguage(1031); }),
              QStringLiteral("Loading translations failed.\r\nLine 4: Duplicate property value "
                             "translation ID (6)"));
    EXPECT_EQ(manager.CurrentLanguage(), 1033);
    EXPECT_EQ(window.Text("BtnGO", "text"), QStringLiteral("Cut"));
    EXPECT_EQ(manager.LookupConstant("Text_Cast_1"), QStringLiteral("part."));

    // Selecting the current language does nothing, so the manager must leave 1033 first; only then
    // does selecting it again try to open the removed file.
    manager.SelectLanguage(1029);
    ASSERT_TRUE(QFile::remove(english));
    window.changes.clear();
    EXPECT_EQ(ErrorOf([&] { manager.SelectLanguage(1033); }),
              QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(english));
    EXPECT_TRUE(window.changes.empty());
    EXPECT_EQ(manager.CurrentLanguage(), 1029);
    EXPECT_EQ(window.Text("BtnGO", "text"), QStringLiteral("Oříznout"));
    EXPECT_EQ(manager.LookupConstant("Text_Cast_1"), QStringLiteral("část."));
}

// Entries absent from the file are still written with their designed text, so the size set at run
// time, 640x480, goes back to 0x0.
TEST_F(Manager, HeaderOnlyFileTranslatesNothing) {
    manager.SetDefaultLanguage(1029);
    manager.AddLanguageFile(Write(QStringLiteral("en.lng"), QStringLiteral("LANGID=1033\n")));
    manager.SelectLanguage(1029);
    FakeMainWindow window;
    (new TDKLanguageController(&window, HlavniFormLangData(), manager))->Loaded();
    window.Component("TextSize")->setProperty("text", QStringLiteral("640x480"));

    manager.SelectLanguage(1033);
    EXPECT_EQ(manager.CurrentLanguage(), 1033);
    EXPECT_EQ(window.Text("TextSize", "text"), QStringLiteral("0x0"));
    EXPECT_EQ(manager.LookupConstant("Text_Cast_0"), QStringLiteral("částí."));
}

// The windows are declared in the opposite order to their registration, so an order taken from
// declaration would not pass.
TEST_F(Manager, WindowsAreTranslatedInRegistrationOrderAfterTheConstants) {
    manager.SetDefaultLanguage(1029);
    manager.AddLanguageFile(Write(QStringLiteral("en.lng"), kEnglish));
    manager.SelectLanguage(1029);
    FakeMainWindow second, first;
    (new TDKLanguageController(&first, HlavniFormLangData(), manager))->Loaded();
    (new TDKLanguageController(&second, HlavniFormLangData(), manager))->Loaded();

    // A change handler that looks a constant up while the language is applied sees the new
    // text (and must not dead-lock on the manager's lock).
    std::vector<QString> seen;
    // Returning false keeps the event going to the window's own recorder.
    struct Spy : QObject {
        std::function<void()> onChange;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::DynamicPropertyChange) onChange();
            return false;
        }
    };
    Spy spyFirst, spySecond;
    spyFirst.onChange = [&] {
        seen.push_back(QStringLiteral("first:") + manager.LookupConstant("Text_Cast_1"));
    };
    spySecond.onChange = [&] {
        seen.push_back(QStringLiteral("second:") + manager.LookupConstant("Text_Cast_1"));
    };
    // Installed after Loaded and on BtnGO alone, whose text changes once, from Oříznout to Cut, so
    // each window adds one entry to seen.
    first.Component("BtnGO")->installEventFilter(&spyFirst);
    second.Component("BtnGO")->installEventFilter(&spySecond);

    manager.SelectLanguage(1033);
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("first:part."),
                                          QStringLiteral("second:part.")}));
}

// Loaded translates a new window only when the current language differs from the default. The
// first window meets that condition without a SelectLanguage call, since current starts at 1033
// and the default has moved to 1029.
TEST_F(Manager, NewWindowTakesTheCurrentLanguageWhenItIsNotTheDefault) {
    manager.SetDefaultLanguage(1029);
    const QString english = Write(QStringLiteral("en.lng"), kEnglish);
    manager.AddLanguageFile(english);

    // Current 1033 is no longer the default: a file is read for the new window.
    FakeMainWindow early;
    (new TDKLanguageController(&early, HlavniFormLangData(), manager))->Loaded();
    EXPECT_EQ(early.Text("BtnGO", "text"), QStringLiteral("Cut"));

    manager.SelectLanguage(1029);
    FakeMainWindow czech;
    (new TDKLanguageController(&czech, HlavniFormLangData(), manager))->Loaded();
    // The designed texts already are the default language, so loading changes nothing.
    EXPECT_TRUE(czech.changes.empty());

    manager.SelectLanguage(1033);
    // The manager goes on with 1033 as current, but a new window needs the file read again, so the
    // removal shows up in Loaded.
    ASSERT_TRUE(QFile::remove(english));
    FakeMainWindow late;
    auto* controller = new TDKLanguageController(&late, HlavniFormLangData(), manager);
    EXPECT_EQ(ErrorOf([&] { controller->Loaded(); }),
              QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(english));
    // The window whose loading failed is registered too: early, czech and late make 3.
    EXPECT_EQ(manager.Controllers().size(), 3u);
}

// A default of 1033 after the reset shows a new manager, since the earlier one had been set to
// 1029. The instance is fetched again because the old reference belongs to the manager that was
// replaced.
TEST(LangManagerInstance, IsCreatedOnFirstUseAndCanBeReplacedForTests) {
    TDKLanguageManager& first = LangManager();
    EXPECT_EQ(&first, &LangManager());
    first.SetDefaultLanguage(1029);
    ResetLangManagerForTests();
    EXPECT_EQ(LangManager().DefaultLanguage(), 1033);
}

// The program's manager is a static object, destroyed after the main thread's thread-local
// objects. The same order on a thread of its own: a manager made before the lock
// bookkeeping of its thread must not touch that bookkeeping when it goes (the sanitizer
// build sees a use after free if it does).
TEST(LangManagerInstance, OutlivingTheThreadsLockBookkeepingIsSafe) {
    // Thread-locals are destroyed in reverse order of construction. The pointer is initialised
    // before the manager's first locking call, so the manager it owns goes after bookkeeping
    // created by that call. join returns only once the thread, including this cleanup, has ended.
    std::thread([] {
        static thread_local std::unique_ptr<TDKLanguageManager> early;
        early = std::make_unique<TDKLanguageManager>(BuiltinConstantsData());
        // Both sides of the lock, so that the bookkeeping exists and has seen this manager.
        EXPECT_FALSE(early->LookupConstant("Error1").isEmpty());
        early->SetDefaultLanguage(1029);
        EXPECT_EQ(early->DefaultLanguage(), 1029);
    }).join();
}

}  // namespace
}  // namespace parketon::localisation

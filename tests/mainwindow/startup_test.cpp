// The window's command line (a picture to open at start, --help, --version, --languages) and
// files dropped onto the window: both do what typing the path does.
#include "parketon/startup.h"
#include "core/errors.h"
#include "localisation/langfolder.h"
#include "mainwindow/hlavni.h"
#include "tests/support/picturefixtures.h"
#include "tests/support/shownwindow.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace parketon {
namespace {

using testsupport::CollectMessageBoxes;
using testsupport::WaitFor;
using Action = WindowCommandLine::Action;

// The path field's text colour tells whether the file was found. The green has 128 and not 255, so
// Qt::green would not compare equal to it.
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);

// Puts the program name in front, because the parsers take the whole argument list with the
// program at index 0. Expected results are built the same way, which also checks that the name
// survives filtering.
QStringList Args(std::initializer_list<const char*> arguments) {
    QStringList list{QStringLiteral("parketon")};
    for (const char* argument : arguments) list.append(QString::fromUtf8(argument));
    return list;
}

// Rules held by the table: "--" ends the options, so what follows is a picture even if it begins
// with a dash, and a lone "-" is a picture too. Help wins over a wrong option or --version
// wherever it stands, but of --languages and --version the first one given decides. The picture is
// filled in only for Run, so "photo.bmp --bogus --help" leaves it empty.
TEST(WindowArguments, AtMostOnePictureAndThreeOptions) {
    struct Case {
        std::initializer_list<const char*> arguments;
        Action action;
        const char* picture;
    } cases[] = {
        {{}, Action::Run, ""},
        {{"photo.bmp"}, Action::Run, "photo.bmp"},
        {{"/a folder/š.bmp"}, Action::Run, "/a folder/š.bmp"},
        {{"-"}, Action::Run, "-"},
        {{"--", "-odd.bmp"}, Action::Run, "-odd.bmp"},
        {{"--", "--help"}, Action::Run, "--help"},
        {{"--help"}, Action::Help, ""},
        {{"-h"}, Action::Help, ""},
        {{"photo.bmp", "--bogus", "--help"}, Action::Help, ""},
        {{"--version"}, Action::Version, ""},
        {{"--languages", "--version"}, Action::Languages, ""},
        {{"--version", "--help"}, Action::Help, ""},
        {{"--bogus"}, Action::BadUsage, ""},
        {{"-platform", "offscreen"}, Action::BadUsage, ""},  // Qt takes it before we look
        {{"a.bmp", "b.bmp"}, Action::BadUsage, ""},
        {{"a.bmp", "--", "b.bmp"}, Action::BadUsage, ""},
    };
    for (const Case& c : cases) {
        const QStringList arguments = Args(c.arguments);
        const WindowCommandLine parsed = ParseWindowArguments(arguments);
        EXPECT_EQ(parsed.action, c.action) << arguments.join(u' ').toStdString();
        EXPECT_EQ(parsed.picture, QString::fromUtf8(c.picture))
            << arguments.join(u' ').toStdString();
        // A message comes with BadUsage and with no other action, so it must be empty in exactly
        // the remaining rows.
        EXPECT_EQ(parsed.message.isEmpty(), c.action != Action::BadUsage)
            << arguments.join(u' ').toStdString();
    }
}

// An option that takes a value removes the next word with it, so "-qwindowtitle --help a.bmp"
// leaves just a.bmp and no help is shown. A flag such as --widgetcount removes only itself, and a
// missing value at the end of the list is tolerated. From "--" on, nothing is removed; unknown
// options stay in place for our own parser to refuse.
TEST(WindowArguments, QtsOwnOptionsAreLeftForQtToTake) {
    const struct {
        std::initializer_list<const char*> arguments;
        std::initializer_list<const char*> rest;
    } cases[] = {
        {{"-platform", "offscreen", "a.bmp"}, {"a.bmp"}},
        {{"--platform", "offscreen"}, {}},
        {{"-style=fusion", "--stylesheet", "s.qss", "-reverse", "--widgetcount", "a.bmp"},
         {"a.bmp"}},
        {{"-qmljsdebugger=port:1234", "-session", "s1", "-platformtheme", "gtk3"}, {}},
        // X11's own, which Qt takes there (and which are refused later elsewhere)
        {{"-display", ":1", "-geometry", "9x9", "-title", "T", "-name", "N", "-nograb"}, {}},
        // a value is not an option of ours, whatever it looks like
        {{"-qwindowtitle", "--help", "a.bmp"}, {"a.bmp"}},
        {{"-platform"}, {}},
        {{"--bogus", "-platform", "offscreen"}, {"--bogus"}},
        {{"-x", "a.bmp", "-"}, {"-x", "a.bmp", "-"}},
        // forms Qt does not take
        {{"-platform=offscreen", "-session=s1", "---reverse"},
         {"-platform=offscreen", "-session=s1", "---reverse"}},
        {{"--", "-platform", "offscreen"}, {"--", "-platform", "offscreen"}},
        {{"a.bmp", "-reverse", "--", "-reverse"}, {"a.bmp", "--", "-reverse"}},
    };
    for (const auto& c : cases) {
        const QStringList arguments = Args(c.arguments);
        EXPECT_EQ(WithoutQtOptions(arguments), Args(c.rest)) << arguments.join(u' ').toStdString();
    }
}

// Bad usage is answered before Qt starts: without a display its start would end the program
// first.
TEST(WindowArguments, BadUsageIsReportedWithoutADisplay) {
    const QString usage = QStringLiteral("Try 'parketon --help' for more information.\n");
    const struct {
        QStringList arguments;
        int status;
        QString error;
    } cases[] = {
        {{QStringLiteral("--bogus")},
         2,
         QStringLiteral("parketon: unknown option '--bogus'\n") + usage},
        {{QStringLiteral("photo.bmp"), QStringLiteral("-x")},
         2,
         QStringLiteral("parketon: unknown option '-x'\n") + usage},
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-z")},
         2,
         QStringLiteral("parketon: unknown option '-z'\n") + usage},
        {{QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("a.bmp"),
          QStringLiteral("b.bmp")},
         2,
         QStringLiteral("parketon: one picture at a time (got \"a.bmp\" and \"b.bmp\")\n") + usage},
        {{QStringLiteral("--version")}, 0, QString()},
    };
    // Without these variables the program has no display or platform plugin named for it, so the
    // expected status and text can appear only if the arguments are judged before the application
    // object is made. The rest of the environment is kept, as the program may need it to start.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(PARKETON_WINDOW_PROGRAM), c.arguments);
        // Also false when the program could not be started. The test stops here then, since the
        // exit code and output read below would mean nothing.
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.status);
        EXPECT_EQ(QString::fromLocal8Bit(program.readAllStandardError()), c.error);
        // Standard output is empty exactly when the status is not 0: errors go to standard error
        // alone, and --version has to print something.
        EXPECT_EQ(program.readAllStandardOutput().isEmpty(), c.status != 0);
    }
}

// The man page is made from --help, so --help must name exactly the options the parser takes.
TEST(WindowArguments, TheHelpListsEveryOptionItAccepts) {
    const QString help = WindowHelpText();
    // Cuts out the options section, from its heading to the next blank line, so that dashes
    // elsewhere in the help, as in the usage line, are not collected.
    const qsizetype start = help.indexOf(QStringLiteral("\nOptions:\n"));
    ASSERT_GE(start, 0);
    const QString options =
        help.mid(start, help.indexOf(QStringLiteral("\n\n"), start + 1) - start);
    QStringList listed;
    // The lookbehind refuses a dash that follows a letter, digit or another dash. Hyphenated words
    // in the descriptions therefore give no match, and --help is captured once from its first dash
    // and not again as -help.
    for (const auto& match :
         QRegularExpression(QStringLiteral("(?<![\\w-])--?[a-z][a-z-]*")).globalMatch(options)) {
        listed.append(match.captured());
    }
    // Compares order and repeats as well: an option named a second time in a description would add
    // an entry and fail the test.
    EXPECT_EQ(listed, (QStringList{QStringLiteral("-h"), QStringLiteral("--help"),
                                   QStringLiteral("--version"), QStringLiteral("--languages")}));
    // The other direction: each listed option has to be known to the parser and select an action
    // of its own. Run would mean that it was taken for a picture or ignored.
    for (const QString& option : listed) {
        const Action action = ParseWindowArguments({QStringLiteral("parketon"), option}).action;
        EXPECT_NE(action, Action::BadUsage) << option.toStdString();
        EXPECT_NE(action, Action::Run) << option.toStdString();
    }
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: parketon [options] [PICTURE]\n")));
    EXPECT_TRUE(WindowVersionText().startsWith(QStringLiteral("parketon ")));
}

class LanguageList : public ::testing::Test {
protected:
    // The folder setting outlives a single test, while dir is deleted with the fixture. Resetting
    // it here keeps later tests from looking into a folder that is gone.
    void TearDown() override { localisation::SetLanguageFolder(QString()); }
    QTemporaryDir dir;
};

// English.lng counts 2 texts, the entries 1 and 6 of its form section, and 1 constant, Error1.
// Czech.lng carries the id of the built-in language and gets no line of its own, and notes.lng is
// passed over because it has no LANGID.
TEST_F(LanguageList, NamesTheFolderAndEveryLanguageWithWhatItsFileHolds) {
    testing::WriteFile(dir.filePath(QStringLiteral("English.lng")),
                       "LANGID=1033\r\n[HlavniForm]\r\n1=Parketon\r\n6=Cut\r\n"
                       "[$CONSTANTS]\r\nError1=Zero\r\n");
    testing::WriteFile(dir.filePath(QStringLiteral("Czech.lng")), "LANGID=1029\r\n");
    testing::WriteFile(dir.filePath(QStringLiteral("notes.lng")), "no id here\r\n");
    localisation::SetLanguageFolder(dir.path());
    EXPECT_EQ(LanguageListText(), QStringLiteral("Language folder: %1/\n"
                                                 "1029  built in (Czech)\n"
                                                 "1033  %1/English.lng (2 texts, 1 constants)\n")
                                      .arg(dir.path()));

    // A folder that does not exist is no error: it is marked as missing and the built-in language
    // is still listed.
    localisation::SetLanguageFolder(dir.filePath(QStringLiteral("none")));
    EXPECT_EQ(LanguageListText(), QStringLiteral("Language folder: %1/none/ (missing)\n"
                                                 "1029  built in (Czech)\n")
                                      .arg(dir.path()));
}

// One bad entry makes the whole list fail with an exception, in contrast to a file without an id,
// which is merely skipped. FAIL leaves the test at once if nothing is thrown.
TEST_F(LanguageList, AFileThatFailsToReadGivesItsError) {
    testing::WriteFile(dir.filePath(QStringLiteral("English.lng")),
                       "LANGID=1033\r\n\r\n[$CONSTANTS]\r\n9=x\r\n");
    localisation::SetLanguageFolder(dir.path());
    try {
        LanguageListText();
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Loading translations failed.\r\nLine 3: "
                                                  "Invalid constant name (\"9\")"));
    }
}

// Window and temporary folder come from the base fixture. Each test acts through Start or Drop and
// then reads the widgets, as a user would see them.
class StartupWindow : public testsupport::ShownMainWindow {
protected:
    QString Put(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        testing::WriteFile(path, bytes);
        return path;
    }
    QColor PathColour() const { return window->FilePath->palette().color(QPalette::Text); }

    // Starts with `picture` as the command line's picture and lets the event loop run it in.
    std::vector<testsupport::ShownBox> Start(const QString& picture) {
        // The wait belongs inside the collected call: loading may happen only once events run, and
        // a message box that opens during those 50 ms has to be caught here as well.
        return CollectMessageBoxes([&] {
            OpenStartupPicture(*window, picture);
            QTest::qWait(50);
        });
    }

    // Drags `data` onto `target` and drops it there; false when the drag is refused.
    static bool Drop(QWidget* target, const QMimeData& data) {
        // A drop counts only after the drag was accepted, so the enter event goes first and a
        // refusal ends the attempt. Both events merely point at data, which the caller must keep
        // alive until Drop returns; a temporary made in the call lives long enough.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }
    // Handed over by pointer because QMimeData is a QObject and cannot be copied.
    static std::unique_ptr<QMimeData> Files(const QList<QUrl>& urls) {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(urls);
        return data;
    }
};

TEST_F(StartupWindow, AnExistingPictureIsTypedInAndLoaded) {
    const QString path = Put(QStringLiteral("start.bmp"), testing::MakeSolidBmp(100, 50, Qt::blue));
    EXPECT_TRUE(Start(path).empty());
    EXPECT_EQ(window->FilePath->text(), path);
    EXPECT_EQ(PathColour(), kGreen);
    EXPECT_EQ(window->TextSize->text(), QStringLiteral("100 x 50"));
    // Six agrees with tiles of 44 by 44 when partly filled ones at the edges count: a width of 100
    // needs 3 columns, a height of 50 needs 2 rows, and 3 x 2 = 6.
    EXPECT_EQ(window->TextHodnota->text(), QStringLiteral("6 částí."));
    EXPECT_EQ(window->Obrazek->GetPicture().width(), 100);
}

TEST_F(StartupWindow, AMissingFileStaysInTheFieldInRed) {
    const QString path = dir.filePath(QStringLiteral("missing.bmp"));
    // No message box for a missing file; the red path is the only sign, just as while a path is
    // being typed.
    EXPECT_TRUE(Start(path).empty());
    EXPECT_EQ(window->FilePath->text(), path);
    EXPECT_EQ(PathColour(), kRed);
    // Without spaces this is the text the window starts with, whereas a loaded picture's size is
    // written as "100 x 50". Seeing it shows that the label was not touched.
    EXPECT_EQ(window->TextSize->text(), QStringLiteral("0x0"));
    EXPECT_EQ(window->TextHodnota->text(), QStringLiteral("0 částí."));
    EXPECT_EQ(window->Obrazek->GetPicture().width(), 0);
}

TEST_F(StartupWindow, WithoutAPictureTheWindowStartsAsDesigned) {
    EXPECT_TRUE(Start(QString()).empty());
    EXPECT_EQ(window->FilePath->text(), QStringLiteral("Cesta k obrázku"));
    EXPECT_EQ(PathColour(), kRed);
    // The whole placeholder is selected at start, so the first key typed replaces it.
    EXPECT_EQ(window->FilePath->selectedText(), QStringLiteral("Cesta k obrázku"));
    EXPECT_EQ(window->TextSize->text(), QStringLiteral("0x0"));
    EXPECT_EQ(window->TextHodnota->text(), QStringLiteral("0 částí."));
    EXPECT_TRUE(window->LangCZ->isChecked());
}

TEST_F(StartupWindow, APictureThatFailsToLoadShowsItsErrorOverTheWindow) {
    const QString path = Put(QStringLiteral("text.bmp"), "Just some text in a file.\n");
    const auto boxes = Start(path);
    // Checked with ASSERT because boxes[0] is read next, which would be out of range if no box had
    // appeared.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].objectName, QStringLiteral("ErrorBox"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Bitmap image is not valid."));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->FilePath->text(), path);
    EXPECT_EQ(PathColour(), kGreen);  // found, as when typed, though it did not load
}

TEST_F(StartupWindow, AFileDroppedAnywhereIsTypedIn) {
    const QString first =
        Put(QStringLiteral("first.bmp"), testing::MakeSolidBmp(100, 50, Qt::blue));
    const QString second =
        Put(QStringLiteral("second.bmp"), testing::MakeSolidBmp(44, 88, Qt::red));
    // On the picture view (the drop travels up to the window), then on the path field itself,
    // whose own drop would insert the file's address as text.
    ASSERT_TRUE(Drop(window->Obrazek, *Files({QUrl::fromLocalFile(first)})));
    EXPECT_EQ(window->FilePath->text(), first);
    EXPECT_EQ(PathColour(), kGreen);
    EXPECT_EQ(window->TextSize->text(), QStringLiteral("100 x 50"));

    // The web address comes first and is passed over: the first local file in the list is used,
    // whatever its position.
    ASSERT_TRUE(Drop(window->FilePath, *Files({QUrl(QStringLiteral("https://example.org/x.bmp")),
                                               QUrl::fromLocalFile(second)})));
    EXPECT_EQ(window->FilePath->text(), second);
    EXPECT_EQ(window->TextSize->text(), QStringLiteral("44 x 88"));

    // A missing file turns the field red and keeps the picture, as typing it does.
    ASSERT_TRUE(
        Drop(window->X, *Files({QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.bmp")))})));
    EXPECT_EQ(PathColour(), kRed);
    // The drop landed on the tile width field, which must keep its 44 and not take the file's
    // address as text. The path still goes to FilePath, so its colour changes.
    EXPECT_EQ(window->X->text(), QStringLiteral("44"));
    EXPECT_EQ(window->TextSize->text(), QStringLiteral("44 x 88"));
}

TEST_F(StartupWindow, ADropWithoutALocalFileIsRefused) {
    EXPECT_FALSE(
        Drop(window->Obrazek, *Files({QUrl(QStringLiteral("https://example.org/x.bmp"))})));
    // Plain text is refused even when it looks like a path, since only URLs that name local files
    // count. The untouched placeholder below shows that a refused drag leaves the path field
    // alone.
    QMimeData text;
    text.setText(QStringLiteral("/some/path.bmp"));
    EXPECT_FALSE(Drop(window->Obrazek, text));
    EXPECT_EQ(window->FilePath->text(), QStringLiteral("Cesta k obrázku"));
}

}  // namespace
}  // namespace parketon

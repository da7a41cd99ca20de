/*
 * Drives the shown main window through picture loading, first by typing paths into FilePath and
 * then through the OtevritObrazek dialog. The tests write small picture files into a temporary
 * folder, feed a path in by key events, and read the result back from the window: the text colour,
 * the size and count labels, and the picture held by Obrazek. CollectMessageBoxes runs an action,
 * hands back the boxes it raised, and can take a callback that operates a modal dialog while the
 * action is still in progress. Red text means that the path names no regular file, and the last
 * loaded picture then stays; green means that a file was found, even if loading it failed.
 */
#include "mainwindow/hlavni.h"
#include "tests/support/picturefixtures.h"
#include "tests/support/shownwindow.h"
#include "tests/support/testsupport.h"
#include "widgets/topenpicturedialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace parketon {
namespace {

using testsupport::CollectMessageBoxes;
using testsupport::ShownBox;

// Colours are compared exactly, so the green is spelled out: Qt::green is (0, 255, 0) and would
// not match (0, 128, 0).
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);

// googletest builds a new fixture object for each test, so a path typed or a picture loaded in one
// test does not carry over to the next. The window and the folder come from the base class.
class PictureWindow : public testsupport::ShownMainWindow {
protected:
    // Returns the full path, which is what the path field needs; tests that go through the dialog
    // use the bare name instead.
    QString Put(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        testing::WriteFile(path, bytes);
        return path;
    }

    // Replaces the path text by typing it, one key event per character; returns the colour
    // the text had after each character.
    std::vector<QColor> TypePath(const QString& path) {
        std::vector<QColor> colours;
        // Selecting everything first makes the first typed character replace the old text. An
        // empty path would therefore leave the old text in place, merely selected.
        QTest::keyClick(window->FilePath, Qt::Key_A, Qt::ControlModifier);
        for (QChar c : path) {
            // Characters outside Latin-1 turn into 0 here, so file names passed to this helper
            // have to stay within Latin-1.
            QTest::keyClick(window->FilePath, c.toLatin1());
            // The colour is read right after the key event, so entry i belongs to the text that
            // ends with character i.
            colours.push_back(PathColour());
        }
        return colours;
    }

    // Types the path and returns the message boxes that typing showed.
    std::vector<ShownBox> TypePathCollecting(const QString& path) {
        // The colours are dropped here; callers that need them call TypePath directly.
        return CollectMessageBoxes([&] { TypePath(path); });
    }

    QColor PathColour() const { return window->FilePath->palette().color(QPalette::Text); }
    const picture::Picture& Shown() const { return window->Obrazek->GetPicture(); }
    QString SizeText() const { return window->TextSize->text(); }
    QString CountText() const { return window->TextHodnota->text(); }

    // The count UpdatePartCount shows for a picture with 44 x 44 tiles: its number is what
    // the text starts with (the word after it is the plural form's business).
    static QString CountPrefix(int width, int height) {
        // Adding 43 before dividing by 44 rounds up, so a partly filled tile counts as a whole
        // one. For 100 x 50 that is 143 / 44 = 3 across and 93 / 44 = 2 down, giving "6 "; for 640
        // x 480 it is 15 * 11, giving "165 ". The trailing space keeps "6 " from matching a count
        // such as 60.
        return QString::number(((width + 43) / 44) * ((height + 43) / 44)) + u' ';
    }
};

TEST_F(PictureWindow, TypingAPathLoadsOnlyAtTheLastCharacter) {
    const QString path = Put(QStringLiteral("pic.bmp"), testing::MakeSolidBmp(100, 50, Qt::blue));
    EXPECT_EQ(PathColour(), kRed);
    // The designed text has no spaces, while a loaded picture's size is written as "100 x 50". The
    // two forms tell an untouched label from a rewritten one.
    EXPECT_EQ(SizeText(), QStringLiteral("0x0"));

    const std::vector<QColor> colours = TypePath(path);
    // The prefixes of the path include existing folders, such as the temporary folder itself, and
    // unfinished names such as "pic.bm". Both kinds must stay red, so the last entry is left out
    // of the loop and checked separately.
    for (size_t i = 0; i + 1 < colours.size(); ++i)
        EXPECT_EQ(colours[i], kRed) << "after character " << i;
    EXPECT_EQ(colours.back(), kGreen);
    EXPECT_EQ(Shown().width(), 100);
    EXPECT_EQ(Shown().height(), 50);
    EXPECT_TRUE(Shown().isBitmap());
    EXPECT_EQ(SizeText(), QStringLiteral("100 x 50"));
    EXPECT_TRUE(CountText().startsWith(CountPrefix(100, 50))) << CountText().toStdString();
    // The view draws it at its top-left corner.
    EXPECT_EQ(window->Obrazek->grab().toImage().pixelColor(99, 49), QColor(Qt::blue));

    // One more character names no file: red, but the picture, its size and count stay.
    const QString count = CountText();
    // The key goes to the end of the text because typing left the caret there, which makes the
    // name "pic.bmpx".
    QTest::keyClick(window->FilePath, 'x');
    EXPECT_EQ(PathColour(), kRed);
    EXPECT_EQ(Shown().width(), 100);
    EXPECT_EQ(SizeText(), QStringLiteral("100 x 50"));
    EXPECT_EQ(CountText(), count);
}

TEST_F(PictureWindow, EveryChangeToAnExistingFileReadsItAgain) {
    const QString path = Put(QStringLiteral("again.bmp"), testing::MakeSolidBmp(100, 50, Qt::blue));
    TypePath(path);
    ASSERT_EQ(SizeText(), QStringLiteral("100 x 50"));
    // The file changes on disk; deleting the last character and typing it again shows the new one.
    testing::WriteFile(path, testing::MakeSolidBmp(640, 480, Qt::red));
    // Removing the final "p" leaves "again.bm", which names no file. Typing it again makes the
    // text change back to an existing path, and that change is what triggers the second read.
    QTest::keyClick(window->FilePath, Qt::Key_Backspace);
    EXPECT_EQ(PathColour(), kRed);
    QTest::keyClick(window->FilePath, 'p');
    EXPECT_EQ(PathColour(), kGreen);
    EXPECT_EQ(SizeText(), QStringLiteral("640 x 480"));
    EXPECT_TRUE(CountText().startsWith(CountPrefix(640, 480))) << CountText().toStdString();
}

TEST_F(PictureWindow, FolderStaysRedAndLoadsNothing) {
    // The folder's name ends in .bmp, so its extension cannot be the reason it is turned down;
    // being a folder has to be. An attempt to load it would show up as a message box or a changed
    // size.
    const QString folder = dir.filePath(QStringLiteral("folder.bmp"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const auto boxes = TypePathCollecting(folder);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(PathColour(), kRed);
    EXPECT_EQ(SizeText(), QStringLiteral("0x0"));
}

TEST_F(PictureWindow, FailedLoadShowsTheErrorAndKeepsThePicture) {
    // The upper-case extension checks that the file type is recognised without regard to case.
    const QString good =
        Put(QStringLiteral("good.BMP"), testing::MakeSolidBmp(640, 480, Qt::green));
    TypePath(good);
    ASSERT_EQ(SizeText(), QStringLiteral("640 x 480"));
    const QString count = CountText();

    // The rows fail at different stages. The first two are refused by extension, and a name
    // without one is reported as "(.)". The text files have a known extension but the wrong
    // content, and each format has its own message. "BM12" starts with the bitmap signature but
    // ends inside the header, so it gives a read error rather than an invalid image.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* box;
    } cases[] = {
        {"photo.jpg", "\xFF\xD8\xFF\xE0", "Unknown picture file extension (.jpg)"},
        {"noextension", "data", "Unknown picture file extension (.)"},
        {"text.bmp", "Just some text in a file.\n", "Bitmap image is not valid."},
        {"tiny.bmp", "BM12", "Stream read error."},
        {"text.ico", "Just some text in a file.\n", "Icon image is not valid."},
        {"text.wmf", "Just some text in a file.\n", "Metafile is not valid."},
    };
    for (const auto& c : cases) {
        const QString path = Put(QString::fromUtf8(c.name), c.bytes);
        const auto boxes = TypePathCollecting(path);
        // One box for the whole typed path means that the unfinished names before the last
        // character raised none. The check is fatal because the lines below index boxes[0].
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].objectName, QStringLiteral("ErrorBox")) << c.name;
        EXPECT_EQ(boxes[0].title, QStringLiteral("Parketon")) << c.name;
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical) << c.name;
        EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.box)) << c.name;
        // Green although the load failed: the colour tells whether the file exists, not whether it
        // could be read. The width, size and count below still belong to good.BMP, which stays
        // loaded through all the rows.
        EXPECT_EQ(PathColour(), kGreen) << c.name;
        EXPECT_EQ(Shown().width(), 640) << c.name;
        EXPECT_EQ(SizeText(), QStringLiteral("640 x 480")) << c.name;
        EXPECT_EQ(CountText(), count) << c.name;
    }
}

TEST_F(PictureWindow, EmptyBitmapBlanksTheViewAndRecounts) {
    TypePath(Put(QStringLiteral("first.bmp"), testing::MakeSolidBmp(100, 50, Qt::blue)));
    ASSERT_TRUE(CountText().startsWith(CountPrefix(100, 50)));
    // A file of zero bytes counts as an empty picture and not as a failed load, unlike the four
    // bytes of tiny.bmp above. It therefore replaces the blue picture instead of leaving it in
    // place.
    TypePath(Put(QStringLiteral("empty.bmp"), {}));
    EXPECT_EQ(PathColour(), kGreen);
    EXPECT_EQ(Shown().width(), 0);
    // With spaces, so the label was written anew and does not merely show its designed "0x0". The
    // count follows from the same rounding: (0 + 43) / 44 is 0 in both directions.
    EXPECT_EQ(SizeText(), QStringLiteral("0 x 0"));
    EXPECT_TRUE(CountText().startsWith(QStringLiteral("0 "))) << CountText().toStdString();
    // Point (10, 10) lay inside the blue 100 x 50 picture, so it would still be blue if the view
    // had not been repainted.
    EXPECT_NE(window->Obrazek->grab().toImage().pixelColor(10, 10), QColor(Qt::blue));
}

// --- The open-picture dialog ----------------------------------------------------------------

// Answers the open-picture dialog: types a name into its file-name field and presses Enter,
// or presses Escape when the name is null.
std::function<void(QWidget*)> AnswerDialog(const QString& name, QString* seenName = nullptr) {
    // The name is copied into the returned function, but seenName is kept as a pointer, so the
    // string it points to must live until the dialog has been answered.
    return [name, seenName](QWidget* modal) {
        auto* dialog = qobject_cast<widgets::TOpenPictureDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        // Read before any key is sent, so it holds the name the dialog opened with.
        if (seenName) *seenName = edit->text();
        // Null and empty differ here: QString() cancels, while an empty but non-null string would
        // clear nothing, type nothing and press Enter.
        if (name.isNull()) {
            QTest::keyClick(edit, Qt::Key_Escape);
            return;
        }
        edit->selectAll();
        QTest::keyClicks(edit, name);
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

TEST_F(PictureWindow, DialogIsSetUpAsDesigned) {
    widgets::TOpenPictureDialog* dialog = window->OtevritObrazek;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parent(), window.get());
    EXPECT_EQ(dialog->objectName(), QStringLiteral("OtevritObrazek"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Načtení obrázku"));
    // Filter keeps the "description|pattern" text as it was set, while nameFilters holds the form
    // Qt understands.
    EXPECT_EQ(dialog->Filter(), QStringLiteral("Bitmaps (*.bmp)|*.bmp"));
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Bitmaps (*.bmp)")});
    // AnyFile lets the user accept a name that does not exist.
    // MissingNameFromTheDialogTurnsTheFieldRed depends on it.
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(dialog->FileName(), QString());
    for (const char* name :
         {"PicturePanel", "PictureLabel", "PreviewButton", "PaintPanel", "PaintBox"}) {
        auto* part = dialog->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(part, nullptr) << name;
        // findChild goes by object ownership; this also checks that the part sits in the dialog's
        // own window and is not a separate one.
        EXPECT_TRUE(dialog->isAncestorOf(part)) << name;
    }
    EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("PreviewButton"))->toolTip(),
              QStringLiteral("Preview"));
}

TEST(OpenPictureDialogFilter, TurnsPairsIntoNameFilters) {
    using widgets::TOpenPictureDialog;
    // The description already contains its pattern, so the pattern is not added a second time. In
    // the next case it is missing and gets appended, with the semicolons between patterns turned
    // into spaces.
    EXPECT_EQ(TOpenPictureDialog::NameFilters(QStringLiteral("Bitmaps (*.bmp)|*.bmp")),
              QStringList{QStringLiteral("Bitmaps (*.bmp)")});
    EXPECT_EQ(
        TOpenPictureDialog::NameFilters(QStringLiteral("Bitmapy|*.bmp|All|*.bmp;*.ico")),
        (QStringList{QStringLiteral("Bitmapy (*.bmp)"), QStringLiteral("All (*.bmp *.ico)")}));
    EXPECT_TRUE(TOpenPictureDialog::NameFilters(QString()).isEmpty());
}

// Clicks a file's entry in the dialog's list as the user would, once the list shows it.
bool ClickInFileList(QFileDialog* dialog, const QString& name) {
    // "listView" is the object name Qt gives the list inside its own widget-based file dialog, so
    // a native platform dialog would not have it.
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    if (!list) return false;
    QModelIndex found;
    // Qt fills the folder listing in the background, so the entry may not be there at first. The
    // rows under the current folder are searched again on each poll until one carries the name.
    const bool listed = testsupport::WaitFor([&] {
        const QAbstractItemModel* model = list->model();
        for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
            const QModelIndex index = model->index(row, 0, list->rootIndex());
            if (index.data().toString() == name) found = index;
        }
        return found.isValid();
    });
    if (!listed) return false;
    // Item views take mouse events on their viewport, and visualRect gives coordinates in that
    // same viewport.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(found).center());
    return true;
}

TEST_F(PictureWindow, PreviewShowsTheSelectedPictureAndItsSize) {
    Put(QStringLiteral("preview.bmp"), testing::MakeSolidBmp(30, 20, Qt::red));
    Put(QStringLiteral("broken.bmp"), "not a bitmap");
    // A FIFO with no writer: highlighting it must not wait for one.
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.bmp"))).constData(), 0600), 0);
    // The window keeps one dialog object for its whole life, so the label and button can be looked
    // up before it is opened.
    widgets::TOpenPictureDialog* dialog = window->OtevritObrazek;
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("PictureLabel"));
    auto* button = dialog->findChild<QPushButton*>(QStringLiteral("PreviewButton"));
    ASSERT_TRUE(label && button);
    dialog->setDirectory(dir.path());
    // The callback fills these while the dialog is open, and they are checked after it has closed.
    bool shown = false, buttonOn = false, cleared = false, pipeEmpty = false;
    int previewWidth = 0;
    CollectMessageBoxes([&] { QTest::mouseClick(window->BtnFilePath, Qt::LeftButton); },
                        [&](QWidget* modal) {
                            shown = ClickInFileList(dialog, QStringLiteral("preview.bmp")) &&
                                    label->text() == QStringLiteral("30 x 20");
                            buttonOn = button->isEnabled();
                            previewWidth = dialog->PreviewPicture().width();
                            cleared = ClickInFileList(dialog, QStringLiteral("broken.bmp")) &&
                                      label->text() != QStringLiteral("30 x 20");
                            // Ends up true only if the button was on for preview.bmp and off again
                            // for broken.bmp.
                            buttonOn = buttonOn && !button->isEnabled();
                            // The list leaves FIFOs out; a typed name highlights them.
                            pipeEmpty = ClickInFileList(dialog, QStringLiteral("preview.bmp"));
                            emit dialog->currentChanged(dir.filePath(QStringLiteral("pipe.bmp")));
                            pipeEmpty = pipeEmpty && label->text() == QStringLiteral("(None)");
                            // Closing the dialog ends its modal loop, which lets the button click
                            // that opened it return.
                            modal->close();
                        });
    EXPECT_TRUE(shown);
    EXPECT_TRUE(buttonOn);
    EXPECT_EQ(previewWidth, 30);
    EXPECT_TRUE(cleared);
    EXPECT_TRUE(pipeEmpty);
    EXPECT_EQ(dialog->PreviewPicture().width(), 0);
}

TEST_F(PictureWindow, DialogPutsTheChosenPathIntoTheField) {
    // The icon holds a 16 and a 48 pixel image, and the window is expected to report the larger.
    // The dialog's filter lists just *.bmp, but a typed name is accepted all the same.
    Put(QStringLiteral("chosen.ico"), testing::MakeIcon({{16, Qt::red}, {48, Qt::blue}}));
    const QString full = dir.filePath(QStringLiteral("chosen.ico"));
    window->OtevritObrazek->setDirectory(dir.path());
    const auto boxes =
        CollectMessageBoxes([&] { QTest::mouseClick(window->BtnFilePath, Qt::LeftButton); },
                            AnswerDialog(QStringLiteral("chosen.ico")));
    EXPECT_TRUE(boxes.empty());
    // The bare name was typed, so the dialog has completed it with its current folder.
    EXPECT_EQ(window->FilePath->text(), full);
    EXPECT_EQ(PathColour(), kGreen);
    EXPECT_EQ(Shown().kind(), picture::PictureKind::Icon);
    EXPECT_EQ(SizeText(), QStringLiteral("48 x 48"));
    EXPECT_EQ(window->OtevritObrazek->FileName(), full);
}

TEST_F(PictureWindow, DialogLoadsAMetafileAndReopensWithTheLastName) {
    Put(QStringLiteral("drawing.emf"), testing::MakeEmf(120, 60, Qt::blue));
    window->OtevritObrazek->setDirectory(dir.path());
    CollectMessageBoxes([&] { QTest::mouseClick(window->BtnFilePath, Qt::LeftButton); },
                        AnswerDialog(QStringLiteral("drawing.emf")));
    EXPECT_EQ(SizeText(), QStringLiteral("120 x 60"));
    EXPECT_FALSE(Shown().isBitmap());

    // Cancelling changes nothing; the dialog showed the name chosen last time.
    // Its preview shows that file, as if it had just been selected.
    QString seen, previewed;
    const QString before = window->FilePath->text();
    CollectMessageBoxes(
        [&] { QTest::mouseClick(window->BtnFilePath, Qt::LeftButton); },
        [&](QWidget* modal) {
            if (auto* label = modal->findChild<QLabel*>(QStringLiteral("PictureLabel")))
                previewed = label->text();
            // The preview label is read first because the null name makes AnswerDialog press
            // Escape, which closes the dialog.
            AnswerDialog(QString(), &seen)(modal);
        });
    // The field shows the bare name although FileName() holds the full path.
    EXPECT_EQ(seen, QStringLiteral("drawing.emf"));
    EXPECT_EQ(previewed, QStringLiteral("120 x 60"));
    EXPECT_EQ(window->FilePath->text(), before);
    EXPECT_EQ(SizeText(), QStringLiteral("120 x 60"));
}

TEST_F(PictureWindow, ChoosingTheSamePathAgainReadsNothing) {
    const QString path = Put(QStringLiteral("same.bmp"), testing::MakeSolidBmp(100, 50, Qt::blue));
    TypePath(path);
    ASSERT_EQ(SizeText(), QStringLiteral("100 x 50"));
    testing::WriteFile(path, testing::MakeSolidBmp(30, 20, Qt::red));  // a re-read would show it
    window->OtevritObrazek->setDirectory(dir.path());
    CollectMessageBoxes([&] { QTest::mouseClick(window->BtnFilePath, Qt::LeftButton); },
                        AnswerDialog(QStringLiteral("same.bmp")));
    // The field already held this text, so there was no change to trigger a load.
    // EveryChangeToAnExistingFileReadsItAgain shows the opposite case, where the text does change.
    EXPECT_EQ(window->FilePath->text(), path);
    EXPECT_EQ(SizeText(), QStringLiteral("100 x 50"));
}

TEST_F(PictureWindow, MissingNameFromTheDialogTurnsTheFieldRed) {
    TypePath(Put(QStringLiteral("loaded.bmp"), testing::MakeSolidBmp(100, 50, Qt::blue)));
    window->OtevritObrazek->setDirectory(dir.path());
    const auto boxes =
        CollectMessageBoxes([&] { QTest::mouseClick(window->BtnFilePath, Qt::LeftButton); },
                            AnswerDialog(QStringLiteral("nosuchfile.bmp")));
    // A missing file is not an error to report: the result matches a mistyped path, with red text
    // and the earlier picture kept.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(window->FilePath->text(), dir.filePath(QStringLiteral("nosuchfile.bmp")));
    EXPECT_EQ(PathColour(), kRed);
    EXPECT_EQ(SizeText(), QStringLiteral("100 x 50"));
}

}  // namespace
}  // namespace parketon

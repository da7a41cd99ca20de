// The cut button driven through the real window: folder dialog, files, progress bar, and
// what the user can do while an export runs.
#include "core/apppaths.h"
#include "mainwindow/hlavni.h"
#include "tests/support/shownwindow.h"
#include "tests/support/testsupport.h"
#include "widgets/tprogressbar.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace parketon {
namespace {

using testsupport::ModalHandler;
using testsupport::ShownBox;

// A picture whose every pixel differs from its neighbours and from black.
QImage Pattern(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb(1 + (x * 7 + seed) % 250, 1 + (y * 13) % 250,
                                1 + (x + y * 3 + seed * 5) % 250));
    return image;
}

// A 16 x 16 icon file of one 32-bit image, written byte by byte.
QByteArray IconFile() {
    QByteArray bytes;
    const auto put16 = [&](int v) { bytes.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    const auto put32 = [&](int v) { put16(v & 0xFFFF), put16((v >> 16) & 0xFFFF); };
    put16(0), put16(1), put16(1);  // icon directory, one entry
    bytes.append(char(16)).append(char(16)).append(char(0)).append(char(0));
    put16(1), put16(32), put32(40 + 16 * 16 * 4 + 16 * 4), put32(22);
    put32(40), put32(16), put32(32), put16(1), put16(32);  // info header, height doubled
    for (int i = 0; i < 6; ++i) put32(0);
    for (int i = 0; i < 16 * 16; ++i) put32(int(0xFF336699));
    bytes.append(QByteArray(16 * 4, '\0'));  // AND mask
    return bytes;
}

class ExportWindow : public testsupport::ShownMainWindow {
protected:
    QString Folder(const QString& name) {
        QDir(dir.path()).mkpath(name);
        return dir.filePath(name);
    }

    // Saves the picture as a BMP file and loads it through the path field.
    QImage Load(const QImage& picture, const QString& name = QStringLiteral("picture.bmp")) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(picture.save(path, "BMP"));
        window->FilePath->setText(path);
        EXPECT_EQ(window->Obrazek->GetPicture().width(), picture.width());
        return picture;
    }

    void SetField(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    // Answers the folder dialog: chooses `folder` (or cancels when it is empty) after
    // checking how the dialog was opened.
    std::function<void(QWidget*)> ChooseFolder(std::function<QString()> folder) {
        return [this, folder](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog == nullptr) {
                ADD_FAILURE() << "unexpected " << modal->metaObject()->className() << ": "
                              << modal->property("text").toString().toStdString();
                modal->close();
                return;
            }
            ++dialogs;
            EXPECT_EQ(dialog->objectName(), QStringLiteral("SelectDirDlg"));
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select Directory"));
            EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
            EXPECT_TRUE(dialog->isModal());
            EXPECT_EQ(QDir(dialog->directory()).absolutePath(),
                      QDir(ExecutableFolder()).absolutePath());
            if (auto* create = dialog->findChild<QToolButton*>(QStringLiteral("newFolderButton"))) {
                EXPECT_FALSE(create->isVisible() && create->isEnabled());
            }
            const QString chosen = folder();
            if (chosen.isEmpty()) {
                QTest::keyClick(dialog, Qt::Key_Escape);
                return;
            }
            dialog->setDirectory(chosen);
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(chosen);
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            ASSERT_NE(buttons, nullptr);
            QPushButton* ok = nullptr;
            for (QAbstractButton* b : buttons->buttons())
                if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
                    ok = qobject_cast<QPushButton*>(b);
            ASSERT_NE(ok, nullptr);
            EXPECT_EQ(ok->text(), QStringLiteral("OK"));
            QStringList cancel;
            for (QAbstractButton* b : buttons->buttons())
                if (buttons->buttonRole(b) == QDialogButtonBox::RejectRole) cancel << b->text();
            EXPECT_EQ(cancel, QStringList{QStringLiteral("Cancel")});
            QTest::mouseClick(ok, Qt::LeftButton);
        };
    }

    void ClickCut() { QTest::mouseClick(window->BtnGO, Qt::LeftButton); }

    // Every tile file in `folder` holds its part of `picture`, black beyond it.
    void ExpectTiles(const QString& folder, const QImage& picture, QSize tile) {
        const int columns = (picture.width() + tile.width() - 1) / tile.width();
        const int rows = (picture.height() + tile.height() - 1) / tile.height();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), columns * rows);
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < rows; ++r) {
                const QString name = QStringLiteral("%1-%2.bmp").arg(c).arg(r);
                const QImage read(QDir(folder).filePath(name), "BMP");
                ASSERT_EQ(read.size(), tile) << name.toStdString();
                for (int y = 0; y < tile.height(); ++y)
                    for (int x = 0; x < tile.width(); ++x) {
                        const QPoint at(c * tile.width() + x, r * tile.height() + y);
                        const QRgb expected =
                            picture.rect().contains(at) ? picture.pixel(at) : qRgb(0, 0, 0);
                        ASSERT_EQ(read.pixel(x, y), expected)
                            << name.toStdString() << " " << x << "," << y;
                    }
            }
    }

    // Runs `action` once, at the first moment the export at `depth` lets events run after it
    // has written a tile into `folder`. (Right after its folder dialog closes, the dialog's own
    // loop still runs events before the export has begun.)
    void DuringExport(int depth, const QString& folder, std::function<void()> action) {
        auto* poll = new QTimer(window.get());
        poll->setInterval(0);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, depth, folder, action] {
            if (window->ExportDepth != depth || QApplication::activeModalWidget() ||
                QDir(folder).isEmpty())
                return;
            poll->stop();
            poll->deleteLater();
            action();
        });
        poll->start();
    }

    int dialogs = 0;
};

TEST_F(ExportWindow, CutsThePictureIntoTheChosenFolderAndStartsAtTheProgramFolderEveryTime) {
    const QString out = Folder(QStringLiteral("out"));
    const QImage first = Load(Pattern(100, 50, 0));
    std::vector<int> positions;
    QObject::connect(window->PBar, &QProgressBar::valueChanged, window.get(),
                     [&] { positions.push_back(window->PBar->Position()); });
    {
        ModalHandler handler(ChooseFolder([&] { return out; }));
        ClickCut();
        EXPECT_TRUE(handler.boxes().empty());
    }
    EXPECT_EQ(dialogs, 1);
    ExpectTiles(out, first, {44, 44});
    EXPECT_EQ(window->PBar->Max(), 2);
    EXPECT_EQ(window->PBar->Position(), 2);
    EXPECT_EQ(positions, (std::vector<int>{1, 2}));

    // Again, with a smaller picture into the same folder: the dialog opens at the program's
    // folder once more, the old 0-0.bmp is replaced, one column gives a full bar.
    const QImage second = Load(Pattern(30, 30, 9), QStringLiteral("second.bmp"));
    // A handler of its own: the new dialog may reuse the first one's address.
    ModalHandler handler(ChooseFolder([&] { return out; }));
    ClickCut();
    EXPECT_EQ(dialogs, 2);
    const QImage replaced(QDir(out).filePath(QStringLiteral("0-0.bmp")), "BMP");
    EXPECT_EQ(replaced.pixel(29, 29), second.pixel(29, 29));
    EXPECT_EQ(replaced.pixel(30, 0), qRgb(0, 0, 0));
    EXPECT_EQ(window->PBar->Max(), 0);
    EXPECT_EQ(window->PBar->value(), window->PBar->maximum());
    EXPECT_GT(window->PBar->maximum(), 0) << "a busy bar instead of a full one";
}

TEST_F(ExportWindow, StopsQuietlyWithoutFolderOrPicture) {
    const QString out = Folder(QStringLiteral("out"));
    struct Case {
        bool picture;
        bool cancel;
    } cases[] = {{true, true}, {false, false}, {false, true}};
    for (const Case& c : cases) {
        if (c.picture) Load(Pattern(50, 50, 1));
        window->PBar->SetMax(7);
        window->PBar->SetPosition(3);
        ModalHandler handler(ChooseFolder([&] { return c.cancel ? QString() : out; }));
        const int before = dialogs;
        ClickCut();
        EXPECT_EQ(dialogs, before + 1);
        EXPECT_TRUE(handler.boxes().empty());
        EXPECT_TRUE(QDir(out).isEmpty());
        EXPECT_EQ(window->PBar->Max(), 7);
        EXPECT_EQ(window->PBar->Position(), 3);
        window.reset();
        SetUp();
    }
}

TEST_F(ExportWindow, AZeroTileSizeShowsError1AndNoDialog) {
    Load(Pattern(50, 50, 2));
    ModalHandler handler(ChooseFolder([] { return QString(); }));
    SetField(window->X, QStringLiteral("0"));  // the count shows Error1 once here
    ASSERT_TRUE(testsupport::WaitFor([&] { return handler.boxes().size() == 1; }));
    ClickCut();
    ASSERT_TRUE(testsupport::WaitFor([&] { return handler.boxes().size() == 2; }));
    EXPECT_EQ(handler.boxes()[1].objectName, QStringLiteral("PlainMessageBox"));
    EXPECT_EQ(handler.boxes()[1].text,
              QStringLiteral("Roměry oříznutého obrázku mysí být větší než 0x0"));
    EXPECT_EQ(dialogs, 0);
}

TEST_F(ExportWindow, AnIconFailsAtTheFirstTileAfterTheProgressMaximumIsSet) {
    const QString out = Folder(QStringLiteral("out"));
    const QString icon = dir.filePath(QStringLiteral("picture.ico"));
    testsupport::WriteFileBytes(icon, IconFile());
    ModalHandler handler(ChooseFolder([&] { return out; }));
    window->FilePath->setText(icon);
    ASSERT_TRUE(handler.boxes().empty()) << handler.boxes().front().text.toStdString();
    ASSERT_EQ(window->Obrazek->GetPicture().width(), 16);
    SetField(window->X, QStringLiteral("5"));
    ClickCut();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !handler.boxes().empty(); }));
    EXPECT_EQ(handler.boxes().back().objectName, QStringLiteral("ErrorBox"));
    EXPECT_EQ(handler.boxes().back().text,
              QStringLiteral("Can only modify an image if it contains a bitmap."));
    EXPECT_TRUE(QDir(out).isEmpty());
    EXPECT_EQ(window->PBar->Max(), 3);
    EXPECT_EQ(window->PBar->Position(), 0);
    EXPECT_EQ(window->ExportDepth, 0);
}

TEST_F(ExportWindow, AFileThatCannotBeCreatedIsReportedAndNothingElseWritten) {
    const QString out = Folder(QStringLiteral("out"));
    ASSERT_TRUE(QDir(out).mkdir(QStringLiteral("0-0.bmp")));
    Load(Pattern(100, 50, 3));
    ModalHandler handler(ChooseFolder([&] { return out; }));
    ClickCut();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !handler.boxes().empty(); }));
    EXPECT_EQ(handler.boxes().back().text,
              QStringLiteral("Cannot create file \"%1\". Is a directory.")
                  .arg(QDir(out).filePath(QStringLiteral("0-0.bmp"))));
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("0-0.bmp")});
}

// A close asked for during an export that then fails: the error is shown while the window is
// still there, and the window closes once the box is answered.
TEST_F(ExportWindow, ACloseDuringAFailingExportShowsTheErrorBeforeTheWindowGoes) {
    const QString out = Folder(QStringLiteral("out"));
    ASSERT_TRUE(QDir(out).mkdir(QStringLiteral("5-0.bmp")));
    Load(Pattern(100, 50, 3));
    SetField(window->X, QStringLiteral("10"));
    SetField(window->Y, QStringLiteral("10"));
    DuringExport(1, out, [&] { window->close(); });
    ModalHandler handler(ChooseFolder([&] { return out; }));
    ClickCut();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !handler.boxes().empty(); }));
    EXPECT_EQ(handler.boxes().back().text,
              QStringLiteral("Cannot create file \"%1\". Is a directory.")
                  .arg(QDir(out).filePath(QStringLiteral("5-0.bmp"))));
    EXPECT_TRUE(handler.boxes().back().windowsShown.contains(QStringLiteral("HlavniForm")));
    EXPECT_TRUE(testsupport::WaitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(window->ExportDepth, 0);
}

// Between two tiles the user changes the tile width and loads another picture: the label and
// the view follow, the running export keeps what it started with.
TEST_F(ExportWindow, EditsDuringAnExportDoNotChangeIt) {
    const QString out = Folder(QStringLiteral("out"));
    const QImage first = Load(Pattern(200, 100, 4));
    SetField(window->X, QStringLiteral("10"));
    SetField(window->Y, QStringLiteral("10"));
    const QString other = dir.filePath(QStringLiteral("other.bmp"));
    ASSERT_TRUE(Pattern(40, 40, 5).save(other, "BMP"));
    int writtenMeanwhile = -1;
    DuringExport(1, out, [&] {
        writtenMeanwhile = int(QDir(out).entryList(QDir::Files).size());
        SetField(window->X, QStringLiteral("20"));
        window->FilePath->setText(other);
    });
    ModalHandler handler(ChooseFolder([&] { return out; }));
    ClickCut();
    EXPECT_TRUE(handler.boxes().empty());
    EXPECT_GE(writtenMeanwhile, 1);
    EXPECT_LT(writtenMeanwhile, 200);
    ExpectTiles(out, first, {10, 10});
    EXPECT_EQ(window->Obrazek->GetPicture().width(), 40);
    EXPECT_EQ(window->TextHodnota->text(), QStringLiteral("8 částí."));
    EXPECT_EQ(window->PBar->Max(), 19);
    EXPECT_EQ(window->PBar->Position(), 19);
}

// A click on the cut button during an export starts a second one with its own folder and
// tile size, which runs to its end before the first goes on. A close asked for inside it
// waits until both have ended.
TEST_F(ExportWindow, ANestedExportRunsToItsEndAndACloseWaitsForBoth) {
    const QString outer = Folder(QStringLiteral("outer")), inner = Folder(QStringLiteral("inner"));
    const QImage picture = Load(Pattern(200, 100, 6));
    SetField(window->X, QStringLiteral("10"));
    SetField(window->Y, QStringLiteral("10"));
    int outerBefore = -1, outerAfter = -1, innerAfter = -1;
    bool visibleAfterInner = false;
    DuringExport(1, outer, [&] {
        outerBefore = int(QDir(outer).entryList(QDir::Files).size());
        SetField(window->X, QStringLiteral("50"));
        DuringExport(2, inner, [&] { window->close(); });
        ClickCut();
        outerAfter = int(QDir(outer).entryList(QDir::Files).size());
        innerAfter = int(QDir(inner).entryList(QDir::Files).size());
        visibleAfterInner = window->isVisible();
    });
    int folderRequests = 0;
    ModalHandler handler(ChooseFolder([&] { return ++folderRequests == 1 ? outer : inner; }));
    ClickCut();
    EXPECT_TRUE(handler.boxes().empty());
    EXPECT_EQ(dialogs, 2);
    EXPECT_GE(outerBefore, 1);
    EXPECT_EQ(outerAfter, outerBefore);
    EXPECT_EQ(innerAfter, 4 * 10);
    EXPECT_TRUE(visibleAfterInner);
    ExpectTiles(inner, picture, {50, 10});
    ExpectTiles(outer, picture, {10, 10});
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->ExportDepth, 0);
}

}  // namespace
}  // namespace parketon

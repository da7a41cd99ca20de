#include "mainwindow/hlavni.h"
#include "tests/support/shownwindow.h"
#include "tests/support/testsupport.h"
#include "widgets/tlabel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace parketon {
namespace {

using testsupport::CollectMessageBoxes;

// Each test gets its own fixture object, so a test may change texts, focus or layout without
// restoring them.
class MainWindow : public testsupport::ShownMainWindow {
protected:
    // Types into a field as the keyboard would, one key event per character.
    void Type(QWidget* field, const QString& keys) {
        for (QChar c : keys) QTest::keyClick(field, c.toLatin1());
    }
};

TEST_F(MainWindow, StartsAsDesigned) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Parketon"));
    EXPECT_EQ(window->ClientArea->size(), QSize(549, 423));
    // The designed height covers the client area alone; the menu bar comes on top of it, and its
    // height depends on the style and font.
    EXPECT_EQ(window->height(), 423 + window->menuBar()->height());
    EXPECT_EQ(window->width(), 549);
    EXPECT_EQ(HlavniForm, window.get());

    // Bounds are x, y, width and height, and a null text means that the text is not checked. The
    // numbers fit together: BtnGO ends at 474 + 75 = 549, the client width, and PBar ends at 407 +
    // 16 = 423, the client height.
    struct Control {
        const char* name;
        QRect bounds;
        const char* text;
    } controls[] = {
        {"Obrazek", {0, 40, 549, 361}, nullptr},
        {"Label1", {409, 0, 11, 19}, "X"},
        {"TextInfo", {0, 21, 131, 13}, "Originální velikost obrázku :"},
        {"TextSize", {136, 21, 18, 13}, "0x0"},
        {"TextRozdeleni", {365, 21, 110, 13}, "Obrázek se rozdělí na :"},
        {"TextHodnota", {481, 21, 35, 13}, "0 částí."},
        {"FilePath", {0, 0, 291, 21}, "Cesta k obrázku"},
        {"BtnFilePath", {297, 0, 34, 21}, "..."},
        {"X", {361, 0, 42, 21}, "44"},
        {"Y", {426, 0, 42, 21}, "44"},
        {"BtnGO", {474, 0, 75, 21}, "Oříznout"},
        {"PBar", {0, 407, 549, 16}, nullptr},
    };
    for (const Control& c : controls) {
        auto* widget = window->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), c.bounds) << c.name;
        // Labels, edits and buttons have no common text() method, but they all expose a "text"
        // property, so one check serves them all.
        if (c.text) {
            EXPECT_EQ(widget->property("text").toString(), QString::fromUtf8(c.text)) << c.name;
        }
    }
    EXPECT_EQ(window->FilePath->palette().color(QPalette::Text), QColor(255, 0, 0));
    EXPECT_EQ(window->PBar->minimum(), 0);
    EXPECT_EQ(window->PBar->maximum(), 100);
    EXPECT_EQ(window->PBar->value(), 0);
    // Without focus the bar stays out of the Tab order that TabVisitsTheControlsInTheirOrder
    // expects.
    EXPECT_EQ(window->PBar->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(window->BtnGO->autoDefault());
    // The alignment decides which edge stays put when a label grows, so it affects the layout and
    // not just the look.
    EXPECT_TRUE(window->TextInfo->alignment() & Qt::AlignRight);
    EXPECT_TRUE(window->TextRozdeleni->alignment() & Qt::AlignRight);
}

TEST_F(MainWindow, UsesTahomaElevenPixelsAndABoldLabel) {
    // QFontInfo describes the font actually used, while font().family() returns the family that
    // was asked for. The family check below therefore holds even where Tahoma is replaced by
    // another font.
    const QFontInfo windowFont(window->FilePath->font());
    EXPECT_EQ(windowFont.pixelSize(), 11);
    EXPECT_EQ(window->font().family(), QStringLiteral("Tahoma"));
    const QFontInfo label(window->Label1->font());
    EXPECT_EQ(label.pixelSize(), 16);
    EXPECT_TRUE(label.bold());
}

TEST_F(MainWindow, DesignedCaptionsFitTheirLabels) {
    for (widgets::TLabel* label : {window->TextInfo, window->TextSize, window->TextRozdeleni,
                                   window->TextHodnota, window->Label1})
        EXPECT_LE(label->textSize(label->text()).width(), label->width())
            << label->objectName().toStdString();
}

// Another font than the designed one (Tahoma missing) can make a designed caption too wide
// for its label: at start the label grows to its text, keeping its aligned edge.
TEST(SelfSizingLabel, GrowsAtStartWhenItsTextDoesNotFit) {
    const QString caption = QStringLiteral("Originální velikost obrázku :");
    // 20 pixels are too few for the caption and 1000 are plenty. The last row shows that loading
    // never shrinks a label to its text.
    const struct {
        Qt::Alignment alignment;
        int designedWidth;
        bool grows;
    } cases[] = {
        {Qt::AlignRight, 20, true},
        {Qt::AlignLeft, 20, true},
        {Qt::AlignRight, 1000, false},  // room to spare: the designed size stands
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.designedWidth);
        QWidget parent;
        auto* label = new widgets::TLabel(&parent);
        label->setAlignment(c.alignment);
        label->setText(caption);
        // Set after the text, so the label has its designed width when EndLoading runs. The large
        // x leaves room to grow to the left: with width 20 the right edge is at 1220, and a
        // caption 131 wide would have to start at 1089.
        label->setGeometry(1200, 21, c.designedWidth, 13);
        widgets::TLabel::EndLoading(&parent);
        const int needed = label->textSize(caption).width();
        // Makes sure that the caption really is too wide for the 20 pixel rows in the font at
        // hand; without that they would test nothing.
        ASSERT_GT(needed, 20);
        EXPECT_EQ(label->width(), c.grows ? needed : c.designedWidth);
        EXPECT_GE(label->height(), 13);
        if (c.alignment & Qt::AlignRight)
            EXPECT_EQ(label->x() + label->width(), 1200 + c.designedWidth);
        else
            EXPECT_EQ(label->x(), 1200);
    }
}

TEST_F(MainWindow, MenuHasTheDesignedEntriesWithoutShortcuts) {
    QMenuBar* bar = window->MainMenu1;
    // Fatal, because the next lines index the three entries.
    ASSERT_EQ(bar->actions().size(), 3);
    EXPECT_EQ(bar->actions()[0]->menu(), window->Soubor1);
    EXPECT_EQ(bar->actions()[1]->menu(), window->Jazyk1);
    EXPECT_EQ(bar->actions()[2], window->Info);
    EXPECT_EQ(window->Info->menu(), nullptr);  // acts at once from the menu bar
    EXPECT_EQ(window->Soubor1->title(), QStringLiteral("Soubor"));
    EXPECT_EQ(window->Jazyk1->title(), QStringLiteral("Jazyk"));
    EXPECT_EQ(window->Soubor1->actions(), QList<QAction*>{window->Konec1});
    EXPECT_EQ(window->Jazyk1->actions(), (QList<QAction*>{window->LangCZ, window->LangENG}));
    EXPECT_EQ(window->Konec1->text(), QStringLiteral("Konec"));
    EXPECT_EQ(window->LangCZ->text(), QStringLiteral("Čeština"));
    EXPECT_EQ(window->LangENG->text(), QStringLiteral("Anglictina"));
    EXPECT_TRUE(window->LangCZ->isChecked());
    EXPECT_FALSE(window->LangENG->isChecked());
    // Qt turns "&" in an action's text into an Alt mnemonic, so its absence matters as much as an
    // empty shortcut.
    for (QAction* action : {window->Konec1, window->LangCZ, window->LangENG, window->Info}) {
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->objectName().toStdString();
        EXPECT_FALSE(action->text().contains(u'&'));
    }
}

TEST_F(MainWindow, FocusStartsOnThePathWithItsTextSelected) {
    EXPECT_EQ(QApplication::focusWidget(), window->FilePath);
    // The caption is the field's real text and not a placeholder, so it has to be selected for the
    // first key to replace it.
    EXPECT_EQ(window->FilePath->selectedText(), QStringLiteral("Cesta k obrázku"));
    QTest::keyClick(window->FilePath, Qt::Key_A);
    EXPECT_EQ(window->FilePath->text(), QStringLiteral("a"));
}

TEST_F(MainWindow, TabVisitsTheControlsInTheirOrder) {
    // Focus starts on FilePath, so the list begins with the control after it and ends with
    // FilePath again, which shows that Tab wraps around.
    const QWidget* expected[] = {window->BtnFilePath, window->X, window->Y, window->BtnGO,
                                 window->FilePath};
    for (const QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    // Reaching an edit from the keyboard selects its whole text.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The loop ended on FilePath, so the Tab before this one reached BtnFilePath and this one
    // reaches X.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(window->X->selectedText(), QStringLiteral("44"));
}

TEST_F(MainWindow, TileSizeFieldsTakeOnlyDigitsAndBackspaceFromTheKeyboard) {
    // A nonzero character is sent as that character, and 0 means that the key code is sent
    // instead. The changes column counts textChanged signals, so a refused key must not even set
    // the same text again.
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        char character;
        const char* expected;  // text after the key, caret at the end of "44"
        int changes;
    } keys[] = {
        {Qt::Key_5, Qt::NoModifier, '5', "445", 1},
        {Qt::Key_0, Qt::NoModifier, '0', "440", 1},
        {Qt::Key_Backspace, Qt::NoModifier, 0, "4", 1},
        {Qt::Key_A, Qt::NoModifier, 'a', "44", 0},
        {Qt::Key_Minus, Qt::NoModifier, '-', "44", 0},
        {Qt::Key_Space, Qt::NoModifier, ' ', "44", 0},
        {Qt::Key_Return, Qt::NoModifier, 0, "44", 0},
        {Qt::Key_Escape, Qt::NoModifier, 0, "44", 0},
        {Qt::Key_V, Qt::ControlModifier, 0, "44", 0},  // its control character is discarded too
    };
    for (QLineEdit* field : {window->X, window->Y}) {
        for (const Key& k : keys) {
            field->setText(QStringLiteral("44"));
            field->setFocus();
            // Puts the caret at the end and drops any selection. With "44" selected, a typed 5
            // would give "5" and not "445".
            field->end(false);
            // Created after the field is set up, so it counts just the changes made by the key.
            QSignalSpy changes(field, &QLineEdit::textChanged);
            // Gives Ctrl+V something valid to paste: if it got through, the text would become
            // "447", so the unchanged "44" shows that it was stopped.
            QApplication::clipboard()->setText(QStringLiteral("7"));
            const auto boxes = CollectMessageBoxes([&] {
                if (k.character)
                    QTest::keyClick(field, k.character, k.modifiers);
                else
                    QTest::keyClick(field, k.key, k.modifiers);
            });
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(field->text(), QString::fromLatin1(k.expected))
                << field->objectName().toStdString() << " key " << k.key;
            EXPECT_EQ(changes.count(), k.changes)
                << field->objectName().toStdString() << " key " << k.key;
        }
    }
}

TEST_F(MainWindow, ComposedTextInTheTileSizeFieldsKeepsOnlyDigits) {
    // A dead key and a letter, or an input method, commit text without a key press.
    struct Commit {
        // In the mixed commit the digits are kept and the rest is dropped: "1é2" after "44" gives
        // "4412". It arrives as one insertion, so it makes one change and one recount, not two.
        const char16_t* text;
        const char* expected;  // text after the commit, caret at the end of "44"
        int changes;
    } commits[] = {
        {u"\u00e9", "44", 0},  // čárka + e
        {u"\u010d", "44", 0},  // háček + c
        {u"\u00b4", "44", 0},  // the dead key pressed twice gives the accent itself
        {u"7", "447", 1},     {u"1\u00e92", "4412", 1},
        {u"\uff15", "44", 0},  // a full-width digit is no digit 0 to 9
    };
    for (QLineEdit* field : {window->X, window->Y}) {
        for (const Commit& c : commits) {
            field->setText(QStringLiteral("44"));
            field->setFocus();
            field->end(false);
            QSignalSpy changes(field, &QLineEdit::textChanged);
            const QString text = QString::fromUtf16(c.text);
            const auto boxes = CollectMessageBoxes([&] {
                // This event carries text without any key press, so a filter on key presses alone
                // would never see it.
                QInputMethodEvent event;
                event.setCommitString(text);
                QApplication::sendEvent(field, &event);
            });
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(field->text(), QString::fromLatin1(c.expected))
                << field->objectName().toStdString() << " commit " << text.toStdString();
            EXPECT_EQ(changes.count(), c.changes)
                << field->objectName().toStdString() << " commit " << text.toStdString();
        }
    }
}

TEST_F(MainWindow, ComposedLetterLeavesASelectedSizeInPlace) {
    // At start the size is selected; a dropped letter must not delete it.
    window->X->setFocus();
    window->X->selectAll();
    QSignalSpy changes(window->X, &QLineEdit::textChanged);
    const auto boxes = CollectMessageBoxes([&] {
        QInputMethodEvent event;
        // The last two arguments ask to replace one character, starting one before the caret. Qt
        // applies that replacement, and removes the selection, even when little text is inserted,
        // so a refused commit has to be dropped as a whole to leave "44" intact.
        event.setCommitString(QStringLiteral("\u00e9"), -1, 1);
        QApplication::sendEvent(window->X, &event);
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(window->X->text(), QStringLiteral("44"));
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(MainWindow, KeysThatMakeNoCharacterEditAsUsual) {
    window->X->setFocus();
    window->X->setText(QStringLiteral("123"));
    window->X->setCursorPosition(3);
    // Home and Delete turn "123" into "23". Right then moves the caret behind the 2, so the second
    // Delete removes the 3. The digit rule concerns typed characters and must let these keys
    // through.
    QTest::keyClick(window->X, Qt::Key_Home);
    QTest::keyClick(window->X, Qt::Key_Delete);
    EXPECT_EQ(window->X->text(), QStringLiteral("23"));
    QTest::keyClick(window->X, Qt::Key_Right);
    QTest::keyClick(window->X, Qt::Key_Delete);
    EXPECT_EQ(window->X->text(), QStringLiteral("2"));
}

TEST_F(MainWindow, PasteFromTheContextMenuIsNotFiltered) {
    // Has to come before the menu is created, because Qt enables the Paste entry according to what
    // the clipboard holds at that moment, and triggering a disabled action does nothing.
    QApplication::clipboard()->setText(QStringLiteral("-3a"));
    window->X->setFocus();
    window->X->selectAll();
    QSignalSpy changes(window->X, &QLineEdit::textChanged);
    // The caller owns the menu that createStandardContextMenu returns.
    std::unique_ptr<QMenu> menu(window->X->createStandardContextMenu());
    QAction* paste = nullptr;
    // The entry's text also holds its shortcut, so just the start is compared. The match relies on
    // Qt's own texts being untranslated.
    for (QAction* action : menu->actions())
        if (action->text().startsWith(QStringLiteral("&Paste"))) paste = action;
    ASSERT_NE(paste, nullptr);
    const auto boxes = CollectMessageBoxes([&] { paste->trigger(); });
    EXPECT_EQ(window->X->text(), QStringLiteral("-3a"));
    EXPECT_EQ(changes.count(), 1);
    // The change ran the count, which could not read the pasted text.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("'-3a' is not a valid integer value."));
    // The message quotes what the user entered, so plain text keeps any markup in it from being
    // rendered.
    EXPECT_TRUE(boxes[0].plainText);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Parketon"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
}

TEST_F(MainWindow, TileSizeChangesRecountOrReport) {
    struct Case {
        const char* x;
        const char* y;
        const char* boxName;
        const char* boxText;
    } cases[] = {
        {"0", "44", "PlainMessageBox", "Roměry oříznutého obrázku mysí být větší než 0x0"},
        {"44", "0", "PlainMessageBox", "Roměry oříznutého obrázku mysí být větší než 0x0"},
        {"", "44", "ErrorBox", "'' is not a valid integer value."},
        {"44", "", "ErrorBox", "'' is not a valid integer value."},
        {"2147483648", "44", "ErrorBox", "'2147483648' is not a valid integer value."},
        {"-5", "44", "PlainMessageBox", "Roměry oříznutého obrázku mysí být větší než 0x0"},
    };
    // Two valid sizes: no box, and the parts are counted again.
    CollectMessageBoxes([&] { window->Y->setText(QStringLiteral("44")); });
    CollectMessageBoxes([&] { window->X->setText(QStringLiteral("1")); });
    window->TextHodnota->setText(QStringLiteral("before"));
    EXPECT_TRUE(CollectMessageBoxes([&] { window->X->setText(QStringLiteral("44")); }).empty());
    EXPECT_EQ(window->TextHodnota->text(), QStringLiteral("0 částí."));
    for (const Case& c : cases) {
        // Y first, then X: the X change decides what is shown.
        CollectMessageBoxes([&] { window->Y->setText(QString::fromLatin1(c.y)); });
        CollectMessageBoxes([&] { window->X->setText(QStringLiteral("1")); });
        window->TextHodnota->setText(QStringLiteral("before"));
        const auto boxes =
            CollectMessageBoxes([&] { window->X->setText(QString::fromLatin1(c.x)); });
        ASSERT_FALSE(boxes.empty()) << c.x << "," << c.y;
        EXPECT_EQ(boxes.back().objectName, QString::fromLatin1(c.boxName)) << c.x << "," << c.y;
        EXPECT_EQ(boxes.back().text, QString::fromUtf8(c.boxText)) << c.x << "," << c.y;
        EXPECT_EQ(boxes.back().title, QStringLiteral("Parketon"));
        EXPECT_EQ(window->TextHodnota->text(), QStringLiteral("before"));  // label kept
    }
}

TEST_F(MainWindow, ZeroWidthIsReportedWithoutReadingTheHeight) {
    // An empty height would raise an ErrorBox if it were read. The single plain message below
    // shows that the width is read and checked first, and that the recount stops there.
    CollectMessageBoxes([&] { window->Y->setText(QString()); });
    const auto boxes = CollectMessageBoxes([&] { window->X->setText(QStringLiteral("0")); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].objectName, QStringLiteral("PlainMessageBox"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
}

TEST_F(MainWindow, TypingZeroFiveWarnsAtTheZeroAndCountsAtTheFive) {
    window->X->setFocus();
    // The 0 replaces the selected "44", so the field passes through "0", which is refused as a
    // size, on its way to "05".
    window->X->selectAll();
    const auto atZero = CollectMessageBoxes([&] { QTest::keyClick(window->X, '0'); });
    ASSERT_EQ(atZero.size(), 1u);
    EXPECT_EQ(atZero[0].objectName, QStringLiteral("PlainMessageBox"));
    window->TextHodnota->setText(QStringLiteral("before"));
    const auto atFive = CollectMessageBoxes([&] { QTest::keyClick(window->X, '5'); });
    EXPECT_TRUE(atFive.empty());
    // The text keeps its leading zero; the recount reads it as 5 and accepts it.
    EXPECT_EQ(window->X->text(), QStringLiteral("05"));
    EXPECT_EQ(window->TextHodnota->text(), QStringLiteral("0 částí."));
}

TEST_F(MainWindow, ALongCountWidensTheWindow) {
    const int before = window->width();
    window->TextHodnota->setText(QStringLiteral("123456789012345678901234567890 částí."));
    EXPECT_GT(window->TextHodnota->geometry().right() + 1, 549);
    // right() is x + width - 1, so adding 1 gives the first pixel past the label. A label 200 wide
    // at x 481 would make the client area 681 wide.
    EXPECT_EQ(window->ClientArea->width(), window->TextHodnota->geometry().right() + 1);
    EXPECT_GT(window->width(), before);
    EXPECT_EQ(window->TextHodnota->x(), 481);  // a left-aligned label keeps its left edge
}

TEST_F(MainWindow, ALongRightAlignedCaptionMovesEveryControlRight) {
    const QString caption = QStringLiteral("A very long caption for the original picture size :");
    // Measured with the label's own font, so the expected shift is right for whichever font is in
    // use.
    const int width = window->TextInfo->textSize(caption).width();
    ASSERT_GT(width, 131);
    // The label keeps its right edge at 131 and would grow past the left border. Instead it stays
    // at x 0 and everything moves right by the excess: for a width of 231 the shift is 100, which
    // puts BtnGO at 574 and makes the client area 649 wide.
    const int shift = width - 131;
    window->TextInfo->setText(caption);
    EXPECT_EQ(window->TextInfo->x(), 0);
    EXPECT_EQ(window->FilePath->x(), shift);
    EXPECT_EQ(window->BtnGO->x(), 474 + shift);
    EXPECT_EQ(window->Obrazek->x(), shift);
    EXPECT_EQ(window->ClientArea->width(), 549 + shift);
}

TEST_F(MainWindow, LabelsShowMarkupAsItStandsAndFitIt) {
    // A translation's "<b>Original</b>" is fifteen characters, not a bold word.
    for (widgets::TLabel* label : window->findChildren<widgets::TLabel*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        for (const QString& text :
             {QStringLiteral("<b>Original</b>"), QStringLiteral("a <i>b</i>")}) {
            // The second text is shorter than the first, so the exact width below also shows that
            // a label shrinks again when its text changes after loading.
            label->setText(text);
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            // Measures the tags as ordinary characters; rendered as rich text, the label would be
            // narrower.
            EXPECT_EQ(label->width(), QFontMetrics(label->font()).horizontalAdvance(text));
        }
    }
}

TEST_F(MainWindow, CannotBeResized) {
    const QSize before = window->size();
    window->resize(800, 600);
    // Lets pending events run, so that a resize that takes effect late would still be noticed.
    QApplication::processEvents();
    EXPECT_EQ(window->size(), before);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST_F(MainWindow, ExitClosesTheWindowWithoutAQuestion) {
    const auto boxes = CollectMessageBoxes([&] { window->Konec1->trigger(); });
    EXPECT_TRUE(boxes.empty());
    // The window is closed but not destroyed; the fixture still holds it, so it can be asked
    // whether it is visible.
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindow, ACloseDuringAnExportWaitsForTheExport) {
    // Stands in for a running export: a nonzero depth makes close() leave the window open and
    // record the wish in CloseRequested.
    window->ExportDepth = 1;
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->CloseRequested);
    window->ExportDepth = 0;
    // The recorded close does not happen by itself when the depth returns to 0; this call carries
    // it out, so the depth has to be reset first.
    window->FinishPendingClose();
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace parketon

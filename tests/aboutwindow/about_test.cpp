// The About window, opened from the main window's Info entry as the user does.
#include "aboutwindow/info.h"
#include "localisation/langfolder.h"
#include "localisation/langmanager.h"
#include "mainwindow/hlavni.h"
#include "tests/support/testsupport.h"
#include "versioninfo/projectversion.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace parketon {
namespace {

using info::TInfoForm;
using localisation::LangManager;

// What the version line ends with: the project version's first three parts.
QString ProjectVersionText() {
    // Each arg() call fills the lowest marker left, so the parts go in the order major, minor,
    // release. With 1, 0 and 0 the result is "1.0.0".
    return QStringLiteral("%1.%2.%3")
        .arg(PARKETON_VERSION_MAJOR)
        .arg(PARKETON_VERSION_MINOR)
        .arg(PARKETON_VERSION_RELEASE);
}

// Entries 1 to 7 are the captions in the order TakesItsCaptionsAndVersionWordFromTheLanguageFile
// lists them. Entry 3 is a decoy: the version line must show the Info_VypisVerze word followed by
// the version number, not this caption.
const char kEnglishFile[] =
    "LANGID=1033\r\n"
    "[InfoForm]\r\n"
    "1=Parketon - About\r\n"
    "2=Parketon\r\n"
    "3=Version caption from the file\r\n"
    "4=(c) 2026 the Parketon developers\r\n"
    "5=Our home page\r\n"
    "6=Report a problem\r\n"
    "7=OK\r\n"
    "[$CONSTANTS]\r\n"
    "Info_VypisVerze=Version\r\n";

// Records the addresses that the desktop services are asked to open, instead of a browser.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    // Qt calls the handler by its slot name, so "Open" must match the slot below and the class
    // needs Q_OBJECT. The handler covers the https scheme alone; an address with another scheme
    // would bypass the recorder.
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open"); }
    // The registration is process-wide, so it is taken back here to keep later tests from
    // depending on this recorder.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened.append(url); }
};

// Canvas size, format and background are fixed, so two results differ only if the drawn glyphs
// differ. IsLaidOutAsDesigned relies on this to tell slanted text from upright text.
QImage DrawText(const QFont& font, const QString& text) {
    QImage image(300, 30, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; without the fill two drawings of the same text could
    // compare as different.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    // The y value is the text's baseline, not its top: 20 of the 30 rows lie above it and 10 are
    // left for descenders.
    painter.drawText(2, 20, text);
    return image;
}

// The tests run outside an event loop, where processEvents() alone does not carry out
// deleteLater(). Sending the DeferredDelete events by hand destroys the closed windows now, so the
// tests can count them.
void ProcessDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Shows a real main window with two languages known and Czech selected. A test opens the About
// window through ClickInfo, copies what it needs inside the callback and checks it afterwards. The
// destroyed_ count is reliable only after ProcessDeferredDeletes.
class AboutWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(langDir_.isValid());
        // The language manager outlives a single test, so it is reset before the folder is set;
        // languages added by an earlier test would otherwise still be there.
        localisation::ResetLangManagerForTests();
        localisation::SetLanguageFolder(langDir_.path());
        englishPath_ = langDir_.filePath(QStringLiteral("English.lng"));
        testsupport::WriteFileBytes(englishPath_, QByteArray(kEnglishFile));

        main_ = std::make_unique<THlavniForm>();
        // The position is set before showing and leaves room on the left and top, so a centred
        // About window normally needs no clamping.
        main_->move(100, 80);
        main_->show();
        // ClickInfo sends real mouse events to the menu bar, which needs the window to be on
        // screen and laid out first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
        // The languages as the program sets them up at start: Czech built in, English known.
        LangManager().SetDefaultLanguage(localisation::kLangCzech);
        // The file has to be on disk by now; SetUp writes it before it creates the main window.
        LangManager().AddLanguageFile(englishPath_);
        LangManager().SelectLanguage(localisation::kLangCzech);
    }

    // Deleting the main window also deletes its child windows. Pending deletions are then flushed
    // while the fixture still exists, because the destroyed handlers connected in ClickInfo write
    // to its counter.
    void TearDown() override {
        main_.reset();
        ProcessDeferredDeletes();
        localisation::SetLanguageFolder(QString());
    }

    // Chooses Info in the menu bar, as a mouse click does, and hands the About window to
    // `whileOpen`, which must close it. Returns the error boxes shown on the way and counts
    // the windows opened and destroyed.
    std::vector<testsupport::ShownBox> ClickInfo(const std::function<void(TInfoForm*)>& whileOpen) {
        QMenuBar* bar = main_->menuBar();
        // actionGeometry() is in the menu bar's own coordinates, which is also what mouseClick
        // expects for a position in that widget.
        const QPoint at = bar->actionGeometry(main_->Info).center();
        // The first callback performs the click, the second gets the modal window it brings up.
        // The click does not come back until that window closes, so whatever is to be seen of the
        // open window has to be read in the second callback.
        return testsupport::CollectMessageBoxes(
            [&] { QTest::mouseClick(bar, Qt::LeftButton, {}, at); },
            [&](QWidget* modal) {
                auto* form = qobject_cast<TInfoForm*>(modal);
                if (form == nullptr) {
                    // Another modal window is a test failure, but it is still closed so that the
                    // click can return and the test does not hang.
                    ADD_FAILURE() << "unexpected modal window";
                    modal->close();
                    return;
                }
                ++opened_;
                // The signal comes from the actual destruction, not from closing, so this count
                // can lag behind opened_ until deferred deletions are processed.
                QObject::connect(form, &QObject::destroyed, [this] { ++destroyed_; });
                whileOpen(form);
                // Looking at the form after whileOpen has closed it relies on its deletion being
                // deferred; a window deleted inside close() would leave a dangling pointer here.
                if (form->isVisible()) {
                    ADD_FAILURE() << "the About window was left open";
                    form->close();
                }
            });
    }

    QTemporaryDir langDir_;
    QString englishPath_;
    std::unique_ptr<THlavniForm> main_;
    int opened_ = 0;
    int destroyed_ = 0;
};

TEST_F(AboutWindow, OpensModallyOverTheMainWindowWithTheCzechVersionLine) {
    QString versionLine;
    bool wasModal = false;
    QWidget* focus = nullptr;
    QWidget* okButton = nullptr;
    QWidget* owner = nullptr;
    QString caption;
    QPointer<TInfoForm> window;
    ClickInfo([&](TInfoForm* form) {
        window = form;
        okButton = form->TlacitkoOK;  // the window is gone when the checks below run
        versionLine = form->VypisVerze->text();
        // Checks both that the form is the application's active modal widget and that its own
        // modal flag is set.
        wasModal = QApplication::activeModalWidget() == form && form->isModal();
        focus = form->focusWidget();
        owner = form->parentWidget();
        caption = form->windowTitle();
        QTest::mouseClick(form->TlacitkoOK, Qt::LeftButton);
        EXPECT_FALSE(form->isVisible());
    });
    EXPECT_EQ(opened_, 1);
    EXPECT_EQ(versionLine, QStringLiteral("Verze ") + ProjectVersionText());
    // The line above follows the project macros, while this one pins the literal text. Raising the
    // version means changing this expectation too.
    EXPECT_EQ(versionLine, QStringLiteral("Verze 1.0.0"));  // the version the program carries
    EXPECT_TRUE(wasModal);
    ASSERT_NE(okButton, nullptr);
    // okButton is compared as an address and not dereferenced, since the button may have been
    // destroyed with its window.
    EXPECT_EQ(focus, okButton);
    EXPECT_EQ(owner, main_.get());
    EXPECT_EQ(caption, QStringLiteral("Parketon - Info o programu"));

    ProcessDeferredDeletes();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(destroyed_, 1);
    EXPECT_TRUE(main_->isVisible());
}

// Covers both ways out: the first window is closed with the Ok button, the second through close().
// Both must end in destruction.
TEST_F(AboutWindow, EachOpeningCreatesAndDestroysItsOwnWindow) {
    QPointer<TInfoForm> first;
    ClickInfo([&](TInfoForm* form) {
        first = form;
        QTest::mouseClick(form->TlacitkoOK, Qt::LeftButton);
    });
    ProcessDeferredDeletes();
    EXPECT_TRUE(first.isNull());

    // The language changes between the two openings: the second window follows it.
    LangManager().SelectLanguage(localisation::kLangEnglish);
    QString secondCaption;
    QString secondLine;
    bool firstGoneWhileSecondOpen = false;
    ClickInfo([&](TInfoForm* form) {
        // Sampled while the second window is open, since a check after ClickInfo could not tell
        // whether the two had existed together.
        firstGoneWhileSecondOpen = first.isNull();
        secondCaption = form->windowTitle();
        secondLine = form->VypisVerze->text();
        form->close();  // the title bar's close button
    });
    ProcessDeferredDeletes();
    EXPECT_EQ(opened_, 2);
    EXPECT_EQ(destroyed_, 2);
    EXPECT_TRUE(firstGoneWhileSecondOpen);
    EXPECT_EQ(secondCaption, QStringLiteral("Parketon - About"));
    EXPECT_EQ(secondLine, QStringLiteral("Version ") + ProjectVersionText());
    // Searches the main window's children at any depth, so a closed window that was merely hidden
    // would be found here.
    EXPECT_TRUE(main_->findChildren<TInfoForm*>().isEmpty());
}

TEST_F(AboutWindow, EscapeLeavesItOpenAndEnterClosesIt) {
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool closes;
    } cases[] = {
        {"Escape", Qt::Key_Escape, Qt::NoModifier, false},
        {"Return", Qt::Key_Return, Qt::NoModifier, true},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
    };
    for (const auto& c : cases) {
        bool visibleAfterKey = false;
        ClickInfo([&](TInfoForm* form) {
            // The key goes where the keyboard focus is: the Ok button.
            QTest::keyClick(form->focusWidget(), c.key, c.modifiers);
            // Lets a close that was queued by the key press take effect before visibility is read.
            QCoreApplication::processEvents();
            visibleAfterKey = form->isVisible();
            // After Escape the window is still open and must be closed here, or ClickInfo reports
            // it as left open.
            if (form->isVisible()) form->close();
        });
        EXPECT_EQ(visibleAfterKey, !c.closes) << c.what;
    }
    // Escape straight at the window does nothing either.
    bool visibleAfterEscape = false;
    ClickInfo([&](TInfoForm* form) {
        QTest::keyClick(form, Qt::Key_Escape);
        visibleAfterEscape = form->isVisible();
        form->close();
    });
    EXPECT_TRUE(visibleAfterEscape);
    ProcessDeferredDeletes();
    // Three openings from the table and one for Escape sent straight to the window.
    EXPECT_EQ(opened_, 4);
    EXPECT_EQ(destroyed_, 4);
}

// Needs no window, because the position is computed from plain rectangles. For the first case x is
// 100 + (549 - 321) / 2 = 214 and y is 80 + (444 - 112) / 2 = 246.
TEST(AboutPlacement, CentresOverTheOwnerTruncatingAndClampsToTheDesktop) {
    const QRect desktop(0, 0, 1024, 768);
    const struct {
        const char* what;
        QRect owner;
        QSize window;
        QRect desktop;
        // The result is raised to the desktop's left and top edges but not lowered to its right
        // and bottom ones: an owner at 1000, 700 gives 1100, 775 on a 1024 x 768 desktop. The
        // edges need not be 0: with a desktop starting at 200, 100 the centred 100, 75 becomes
        // 200, 100.
        QPoint expected;
    } cases[] = {
        {"centred", QRect(100, 80, 549, 444), QSize(321, 112), desktop, QPoint(214, 246)},
        // (99 - 100) / 2 is 0 toward zero, not -1 as a floor would give.
        {"halving truncated toward zero", QRect(10, 20, 99, 49), QSize(100, 50), desktop,
         QPoint(10, 20)},
        {"off the left edge", QRect(-400, 100, 300, 200), QSize(100, 50), desktop, QPoint(0, 175)},
        {"off the top edge", QRect(100, -300, 300, 200), QSize(100, 50), desktop, QPoint(200, 0)},
        {"off both", QRect(-500, -500, 300, 200), QSize(100, 50), desktop, QPoint(0, 0)},
        {"past the right and bottom edges stays", QRect(1000, 700, 300, 200), QSize(100, 50),
         desktop, QPoint(1100, 775)},
        {"desktop starting left of 0", QRect(-1900, 10, 300, 200), QSize(100, 50),
         QRect(-1920, 0, 3840, 1080), QPoint(-1800, 85)},
        {"desktop starting right of the owner", QRect(0, 0, 300, 200), QSize(100, 50),
         QRect(200, 100, 800, 600), QPoint(200, 100)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(info::OwnerCenterPosition(c.owner, c.window, c.desktop), c.expected) << c.what;
}

TEST_F(AboutWindow, IsPlacedOverTheMainWindowAndKeptOnTheDesktop) {
    // The virtual geometry spans the screens that form one desktop, and its left or top may be
    // negative, so the positions below are taken relative to it.
    const QRect desktop = main_->screen()->virtualGeometry();
    for (const QPoint mainAt :
         {QPoint(100, 80), QPoint(desktop.left() - 450, desktop.top() - 350)}) {
        main_->move(mainAt);
        QCoreApplication::processEvents();
        // Read after the events are processed, so that the frame reflects the move.
        const QRect mainFrame = main_->frameGeometry();
        QPoint shownAt;
        QPoint expected;
        ClickInfo([&](TInfoForm* form) {
            shownAt = form->frameGeometry().topLeft();
            const QSize size = form->frameGeometry().size();
            // The formula is written out instead of calling OwnerCenterPosition, so the test
            // checks the whole path independently. It uses the frame sizes, title bar included,
            // and integer division that truncates toward zero.
            expected = QPoint(
                std::max(desktop.left(), mainFrame.left() + (mainFrame.width() - size.width()) / 2),
                std::max(desktop.top(),
                         mainFrame.top() + (mainFrame.height() - size.height()) / 2));
            form->close();
        });
        EXPECT_EQ(shownAt, expected) << "main window at " << mainAt.x() << "," << mainAt.y();
    }
    EXPECT_EQ(opened_, 2);
}

TEST_F(AboutWindow, IsCentredWithTheWidthATranslatedTitleGivesIt) {
    // The file is rewritten before the language is selected. Its one long entry, number 2, goes to
    // the big name label and stretches it beyond the designed width.
    testsupport::WriteFileBytes(englishPath_,
                                "LANGID=1033\r\n[InfoForm]\r\n2=Parketon the tile cutter\r\n");
    LangManager().SelectLanguage(localisation::kLangEnglish);
    const QRect mainFrame = main_->frameGeometry();
    QRect shown;
    QRect controlsBox;
    ClickInfo([&](TInfoForm* form) {
        shown = form->frameGeometry();
        // Direct children are enough, since their geometry is in the form's coordinates. Uniting
        // with the initially empty rectangle simply gives the first child's.
        for (QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            controlsBox = controlsBox.united(child->geometry());
        form->close();
    });
    ASSERT_EQ(opened_, 1);
    // 321 is the designed width; without exceeding it the centring check below would prove nothing
    // about a widened window.
    EXPECT_GT(controlsBox.width(), 321);
    EXPECT_GE(shown.width(), controlsBox.width());
    // Centring must use the final width. With a main frame 549 wide and a window grown to 401, the
    // offset is 74, where the designed 321 would give 114. The clamp is left out, so this holds
    // while the centred corner lies on the desktop.
    EXPECT_EQ(shown.left(), mainFrame.left() + (mainFrame.width() - shown.width()) / 2);
    EXPECT_EQ(shown.top(), mainFrame.top() + (mainFrame.height() - shown.height()) / 2);
}

TEST_F(AboutWindow, LinksOpenTheirFixedAddressesWhateverTheirText) {
    // Declared outside the loop, so it gathers the addresses from both languages into one list.
    UrlRecorder recorder;
    for (const localisation::LANGID lang : {localisation::kLangCzech, localisation::kLangEnglish}) {
        LangManager().SelectLanguage(lang);
        QStringList texts;
        bool stillOpen = false;
        ClickInfo([&](TInfoForm* form) {
            texts << form->Odkaz1->text() << form->Label1->text();
            QTest::mouseClick(form->Odkaz1, Qt::LeftButton);
            QTest::mouseClick(form->Label1, Qt::LeftButton);
            // A press that ends off the label is no click.
            QTest::mousePress(form->Odkaz1, Qt::LeftButton);
            // The point -5, -5 is relative to the label and so lies outside its top-left corner.
            // If this release counted as a click, the recorder would hold more than the four
            // addresses expected below.
            QTest::mouseRelease(form->Odkaz1, Qt::LeftButton, {}, QPoint(-5, -5));
            stillOpen = form->isVisible();
            form->close();
        });
        EXPECT_TRUE(stillOpen);
        // Czech shows the built-in texts, English shows entries 5 and 6 of the language file; the
        // addresses opened must be the same in both.
        const QStringList expectedTexts =
            lang == localisation::kLangCzech
                ? QStringList{QStringLiteral("parketon.example.org"),
                              QStringLiteral("parketon.example.org/issues")}
                : QStringList{QStringLiteral("Our home page"), QStringLiteral("Report a problem")};
        EXPECT_EQ(texts, expectedTexts);
    }
    const QList<QUrl> once{QUrl(QString::fromLatin1(info::kHomePageAddress)),
                           QUrl(QString::fromLatin1(info::kIssueTrackerAddress))};
    // Two languages with two clicks each give four addresses, home page before issue tracker both
    // times. The list comparison also fails on an extra or a swapped one.
    EXPECT_EQ(recorder.opened, once + once);
    // The comparison above uses the same constants as the window, so the host is checked against a
    // literal as well.
    EXPECT_EQ(QUrl(QString::fromLatin1(info::kHomePageAddress)).host(),
              QStringLiteral("parketon.example.org"));
}

TEST_F(AboutWindow, TakesItsCaptionsAndVersionWordFromTheLanguageFile) {
    LangManager().SelectLanguage(localisation::kLangEnglish);
    QStringList texts;
    QSize clientSize;
    QRect controlsBox;
    ClickInfo([&](TInfoForm* form) {
        texts << form->windowTitle() << form->TextCopy->text() << form->VypisVerze->text()
              << form->Copyright->text() << form->Odkaz1->text() << form->Label1->text()
              << form->TlacitkoOK->text();
        // size() leaves out the window frame, so it can be compared with the area the controls
        // cover.
        clientSize = form->size();
        for (QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            controlsBox = controlsBox.united(child->geometry());
        form->close();
    });
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Parketon - About"), QStringLiteral("Parketon"),
                                  QStringLiteral("Version ") + ProjectVersionText(),
                                  QStringLiteral("(c) 2026 the Parketon developers"),
                                  QStringLiteral("Our home page"),
                                  QStringLiteral("Report a problem"), QStringLiteral("OK")}));
    // The client area follows the translated labels.
    EXPECT_EQ(controlsBox.topLeft(), QPoint(0, 0));
    // The client area is exactly the rectangle around the controls, with no margin on any side.
    EXPECT_EQ(clientSize, controlsBox.size());
}

TEST_F(AboutWindow, ALanguageFileThatCannotBeReadKeepsItClosed) {
    LangManager().SelectLanguage(localisation::kLangEnglish);
    // The file disappears after the language was selected without trouble, so the failure arises
    // when the About window is opened.
    ASSERT_TRUE(QFile::remove(englishPath_));
    // The callback is not expected to run. If a window does open it is closed at once, and the
    // test fails on the count instead of hanging.
    const auto boxes = ClickInfo([](TInfoForm* form) { form->close(); });
    EXPECT_EQ(opened_, 0);
    // An assertion that stops the test, because the next lines index the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].objectName, QStringLiteral("ErrorBox"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Cannot open file \"") +
                                         QDir::toNativeSeparators(englishPath_)))
        << boxes[0].text.toStdString();
    ProcessDeferredDeletes();
    // A window whose construction was broken off must not remain as a child of the main window.
    EXPECT_TRUE(main_->findChildren<TInfoForm*>().isEmpty());
    EXPECT_TRUE(main_->isVisible());
}

// The designed window, before it is shown.
TEST_F(AboutWindow, IsLaidOutAsDesigned) {
    // Lives on the stack although it has a parent. It is destroyed at the end of the test, before
    // TearDown deletes the main window and its remaining children.
    TInfoForm form(main_.get());
    EXPECT_EQ(form.objectName(), QStringLiteral("InfoForm"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Parketon - Info o programu"));

    const struct {
        QWidget* control;
        QRect designed;
    } controls[] = {
        {form.TextCopy, QRect(0, 0, 321, 45)},
        {form.VypisVerze, QRect(0, 64, 193, 13)},
        {form.TlacitkoOK, QRect(234, 83, 75, 25)},
    };
    for (const auto& c : controls)
        EXPECT_EQ(c.control->geometry(), c.designed) << c.control->objectName().toStdString();
    // Labels sized to their text keep their left edge.
    for (QLabel* label : {static_cast<QLabel*>(form.Copyright), static_cast<QLabel*>(form.Odkaz1),
                          static_cast<QLabel*>(form.Label1)}) {
        EXPECT_EQ(label->x(), 0);
        // The width is compared with the measured text rather than a number, since it depends on
        // the font installed.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    }
    EXPECT_EQ(form.Copyright->y(), 48);
    EXPECT_EQ(form.Odkaz1->y(), 83);
    EXPECT_EQ(form.Label1->y(), 99);
    EXPECT_EQ(form.Copyright->text(), QStringLiteral("© 2026 Parketon developers"));

    // A fixed dialog frame with the close button alone, its client area enclosing the controls.
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // The mask joins three flags, so the check fails if even one of them is set.
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowContextHelpButtonHint));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    // The width is that of TextCopy. The Ok button ends at 83 + 25 = 108, so the height of 112 has
    // to reach past it to take in Label1, which starts at 99.
    EXPECT_EQ(form.size(), QSize(321, 112));

    // Fonts: the window font, the big name, the two links; links look like plain text.
    EXPECT_EQ(form.font().family(), QStringLiteral("MS Sans Serif"));
    // pointSize() gives -1 for a font sized in pixels, so this also requires the size to be set in
    // points.
    EXPECT_EQ(form.font().pointSize(), 8);
    EXPECT_EQ(form.TextCopy->font().pointSize(), 24);
    // The mask drops the vertical part of the alignment, which is not checked here.
    EXPECT_EQ(form.TextCopy->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    for (QLabel* link : {static_cast<QLabel*>(form.Odkaz1), static_cast<QLabel*>(form.Label1)}) {
        EXPECT_TRUE(link->font().italic());
        // Drawn slanted, too: a face without italic style is drawn upright by Qt.
        QFont upright = link->font();
        upright.setItalic(false);
        // italic() reports what was requested, not what the font can deliver, so the drawn pixels
        // are compared.
        EXPECT_NE(DrawText(link->font(), link->text()), DrawText(upright, link->text()))
            << link->objectName().toStdString() << " is drawn upright";
        EXPECT_FALSE(link->font().underline());
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(link->palette().color(QPalette::WindowText),
                  form.palette().color(QPalette::WindowText));
        EXPECT_EQ(link->textFormat() == Qt::RichText, false);
    }

    // The Ok button is the only control that takes the focus, and neither default nor cancel.
    for (QWidget* child : form.findChildren<QWidget*>()) {
        if (child != form.TlacitkoOK) {
            // A label that could take the focus would change where ClickInfo's callers send their
            // keys, as they use the form's focusWidget().
            EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->objectName().toStdString();
        }
    }
    EXPECT_NE(form.TlacitkoOK->focusPolicy(), Qt::NoFocus);
    // With both properties off, Return cannot reach the button through a dialog's default-button
    // handling.
    EXPECT_FALSE(form.TlacitkoOK->isDefault());
    EXPECT_FALSE(form.TlacitkoOK->autoDefault());
    EXPECT_EQ(form.TlacitkoOK->text(), QStringLiteral("Ok"));

    // The version line: one line, cut at its fixed right edge however long it gets.
    EXPECT_FALSE(form.VypisVerze->wordWrap());
    EXPECT_EQ(form.VypisVerze->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    // Eighty wide letters far exceed 193 pixels, so a label or window that grew with its text
    // would fail the next two checks.
    form.VypisVerze->setText(QString(80, u'W'));
    EXPECT_EQ(form.VypisVerze->geometry(), QRect(0, 64, 193, 13));
    EXPECT_EQ(form.size(), QSize(321, 112));

    // The seven translatable captions and the window's parts, under their names.
    EXPECT_NE(form.findChild<QObject*>(QStringLiteral("DKLanguageController1")), nullptr);
    // Found by object name alone, whatever the type, so renaming the object breaks this check.
    EXPECT_NE(form.findChild<QObject*>(QStringLiteral("XPManifest1")), nullptr);
}

}  // namespace
}  // namespace parketon

#include "about_test.moc"

// The main window: construction, the key filter of the tile-size fields, the parts count and
// exit. The other handlers live in hlavni_picture.cpp, hlavni_export.cpp, hlavni_lang.cpp
// and hlavni_info.cpp.
#include "mainwindow/hlavni.h"
#include "mainwindow/partcount.h"

#include "localisation/langmanager.h"
#include "widgets/boundingboxsizer.h"
#include "widgets/guard.h"
#include "widgets/messagebox.h"
#include "widgets/tlabel.h"

#include <QCloseEvent>
#include <QFontInfo>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScreen>

namespace parketon {

THlavniForm* HlavniForm = nullptr;

THlavniForm::THlavniForm(QWidget* parent) : QMainWindow(parent) {
    HlavniForm = this;
    setupUi(this);
    MatchDesignedTextWidths();
    XPManifest1 = new QObject(this);
    XPManifest1->setObjectName(QStringLiteral("XPManifest1"));
    CreateOpenPictureDialog();
    AcceptPictureDrops();

    // System menu and minimise button; no maximise button, and the size is fixed below.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    widgets::TLabel::EndLoading(this);
    new widgets::BoundingBoxSizer(ClientArea, this);

    CreateLanguageController();
    // Handlers are attached only now, so the designed texts fire no change handler.
    ConnectHandlers();
    widgets::Guarded([this] { FormCreate(); });
}

void THlavniForm::MatchDesignedTextWidths() {
    // The layout's label sizes are Tahoma's hinted widths on the platform it was designed on,
    // about 2.5 % narrower than FreeType's unhinted advances; without this the captions of
    // the right-aligned labels lose their first letter.
    if (QFontInfo(font()).family() != QStringLiteral("Tahoma")) return;
    QFont narrower = font();
    narrower.setLetterSpacing(QFont::PercentageSpacing, 97.5);
    setFont(narrower);
}

THlavniForm::~THlavniForm() {
    if (HlavniForm == this) HlavniForm = nullptr;
}

void THlavniForm::ConnectHandlers() {
    using widgets::Guarded;
    X->installEventFilter(this);
    Y->installEventFilter(this);
    connect(FilePath, &QLineEdit::textChanged, this,
            [this] { Guarded([this] { FilePathChange(); }); });
    connect(BtnFilePath, &QPushButton::clicked, this,
            [this] { Guarded([this] { BtnFilePathClick(); }); });
    connect(X, &QLineEdit::textChanged, this, [this] { Guarded([this] { XChange(); }); });
    connect(Y, &QLineEdit::textChanged, this, [this] { Guarded([this] { YChange(); }); });
    connect(BtnGO, &QPushButton::clicked, this, [this] {
        Guarded([this] { BtnGOClick(); });
        FinishPendingClose();  // a close asked for during a failed export, after its error box
    });
    connect(Konec1, &QAction::triggered, this, [this] { Guarded([this] { Konec1Click(); }); });
    connect(Info, &QAction::triggered, this, [this] { Guarded([this] { InfoClick(); }); });
    // Qt toggles a checkable entry before reporting it; the check marks move only when the
    // language handlers set them, so the toggle is undone first.
    connect(LangCZ, &QAction::triggered, this, [this](bool checked) {
        LangCZ->setChecked(!checked);
        Guarded([this] { LangCZClick(); });
    });
    connect(LangENG, &QAction::triggered, this, [this](bool checked) {
        LangENG->setChecked(!checked);
        Guarded([this] { LangENGClick(); });
    });
}

bool THlavniForm::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == X || watched == Y) && event->type() == QEvent::KeyPress) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        const QString text = keyEvent->text();
        // Keys that produce no character (Delete, arrows, Home, End, Tab) are not filtered.
        if (text.isEmpty() || keyEvent->key() == Qt::Key_Delete || keyEvent->key() == Qt::Key_Tab ||
            keyEvent->key() == Qt::Key_Backtab)
            return QMainWindow::eventFilter(watched, event);
        QChar key = text.at(0);
        if (watched == X)
            XKeyPress(key);
        else
            YKeyPress(key);
        if (key.isNull() || text.size() > 1) return true;  // discarded, silently
    }
    if ((watched == X || watched == Y) && event->type() == QEvent::InputMethod) {
        // A dead key followed by a letter, or any input method, commits its text without a
        // key press: the same rule applies to that text, character by character.
        auto* imEvent = static_cast<QInputMethodEvent*>(event);
        if (!imEvent->commitString().isEmpty()) {
            QString digits;
            for (QChar c : imEvent->commitString()) {
                if (watched == X)
                    XKeyPress(c);
                else
                    YKeyPress(c);
                if (!c.isNull() && c.unicode() != 8) digits.append(c);
            }
            // Nothing left: no replacement either, so the event edits nothing.
            if (digits.isEmpty())
                imEvent->setCommitString(QString());
            else
                imEvent->setCommitString(digits, imEvent->replacementStart(),
                                         imEvent->replacementLength());
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

namespace {
// Only backspace and the digits 0 to 9 reach the tile-size fields from the keyboard.
void FilterTileSizeKey(QChar& key) {
    const char16_t code = key.unicode();
    if (code == 8 || (code >= u'0' && code <= u'9')) return;
    key = QChar(0);
}
}  // namespace

void THlavniForm::XKeyPress(QChar& key) {
    FilterTileSizeKey(key);
}
void THlavniForm::YKeyPress(QChar& key) {
    FilterTileSizeKey(key);
}
void THlavniForm::XChange() {
    UpdatePartCount();
}
void THlavniForm::YChange() {
    UpdatePartCount();
}

void THlavniForm::Konec1Click() {
    HlavniForm->close();
}

void THlavniForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    if (QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        const QRect frame = frameGeometry();
        move(available.x() + (available.width() - frame.width()) / 2,
             available.y() + (available.height() - frame.height()) / 2);
    }
    // No control was made active: the first in tab order takes the focus, text selected.
    FilePath->setFocus(Qt::TabFocusReason);
    FilePath->selectAll();
}

void THlavniForm::closeEvent(QCloseEvent* event) {
    // A close during an export only marks the program as ending; the export finishes first.
    if (ExportDepth > 0) {
        CloseRequested = true;
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void THlavniForm::FinishPendingClose() {
    if (ExportDepth == 0 && CloseRequested) {
        CloseRequested = false;
        close();
    }
}

std::optional<engine::TileSize> ReadTileSize() {
    const auto size = mainwindow::ParseTileSize(HlavniForm->X->text(), HlavniForm->Y->text());
    if (!size) widgets::ShowPlainMessage(localisation::LookupConstant("Error1"));
    return size;
}

void UpdatePartCount() {
    const auto size = ReadTileSize();
    if (!size) return;
    const picture::Picture& picture = HlavniForm->Obrazek->GetPicture();
    const engine::TileGrid grid =
        engine::ComputeTileGrid(picture.width(), picture.height(), size->width, size->height);
    const std::int64_t count = engine::PartCount(grid);
    const char* constant = mainwindow::PartCountConstant(count);
    if (!constant) return;
    HlavniForm->TextHodnota->setText(
        mainwindow::PartCountText(count, localisation::LookupConstant(constant)));
}

}  // namespace parketon

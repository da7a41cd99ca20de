// The About window: its creation, the version line, the Ok button, the two links, and the
// keys a dialog frame without default or cancel button answers.
#include "aboutwindow/info.h"

#include "core/apppaths.h"
#include "localisation/langcontroller.h"
#include "localisation/langmanager.h"
#include "localisation/storedtrees.h"
#include "versioninfo/versionquery.h"
#include "widgets/boundingboxsizer.h"
#include "widgets/guard.h"
#include "widgets/tlabel.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>

namespace parketon::info {

namespace {

// Arial Black is rarely installed here; whatever stands in for it should at least be heavy.
void SubstituteHeavyFont(QLabel* label) {
    QFont font = label->font();
    if (QFontInfo(font).family().compare(font.family(), Qt::CaseInsensitive) != 0) {
        font.setWeight(QFont::Black);
        label->setFont(font);
    }
}

// Wine's MS Sans Serif has no italic face, and Qt then draws it upright although the font
// asks for italic. The links are told apart by their slant alone, so they take the system's
// sans face (which has one) when the designed family has no italic or oblique style.
void KeepSlanted(QLabel* label) {
    QFont font = label->font();
    const QString family = QFontInfo(font).family();
    const QStringList styles = QFontDatabase::styles(family);
    for (const QString& style : styles) {
        if (QFontDatabase::italic(family, style) ||
            style.contains(QLatin1String("Oblique"), Qt::CaseInsensitive)) {
            return;
        }
    }
    if (styles.isEmpty()) return;  // not in the database: fontconfig already substitutes
    font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    label->setFont(font);
}

void OpenAddress(const char* address) {
    // A link that cannot be opened is passed over: the result is deliberately not looked at.
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(address)));
}

}  // namespace

QPoint OwnerCenterPosition(const QRect& owner, const QSize& window, const QRect& desktop) {
    // C++ integer division truncates toward zero, as the placement rule asks.
    int left = owner.left() + (owner.width() - window.width()) / 2;
    int top = owner.top() + (owner.height() - window.height()) / 2;
    if (left < desktop.left()) left = desktop.left();
    if (top < desktop.top()) top = desktop.top();
    return QPoint(left, top);
}

TInfoForm::TInfoForm(QWidget* owner) : QDialog(owner) {
    setupUi(this);
    XPManifest1 = new QObject(this);
    XPManifest1->setObjectName(QStringLiteral("XPManifest1"));

    // A dialog frame: title and close button only, whatever else the border icons ask for.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SubstituteHeavyFont(TextCopy);
    KeepSlanted(Odkaz1);
    KeepSlanted(Label1);

    // The labels whose texts are ours are sized to them once; TextCopy keeps its designed box,
    // in which its text is centred. From here on TLabel follows every change of text.
    for (widgets::TLabel* label : {Copyright, Odkaz1, Label1})
        label->resize(label->textSize(label->text()));
    widgets::TLabel::EndLoading(this);
    new widgets::BoundingBoxSizer(this, this);

    for (QWidget* link : {static_cast<QWidget*>(Odkaz1), static_cast<QWidget*>(Label1)})
        link->installEventFilter(this);
    connect(TlacitkoOK, &QPushButton::clicked, this,
            [this] { widgets::Guarded([this] { TlacitkoOKClick(); }); });
    TlacitkoOK->setFocus(Qt::OtherFocusReason);

    // Translating at creation may throw (a language file gone): the window is then not made.
    DKLanguageController1 =
        localisation::AttachLanguageController(this, localisation::InfoFormLangData());
    widgets::Guarded([this] { FormCreate(); });
}

TInfoForm::~TInfoForm() = default;

void TInfoForm::FormCreate() {
    const QString word = localisation::LookupConstant("Info_VypisVerze");
    const QString version = versioninfo::GetVersionText(ExecutablePath());
    // The space stands even when the version is unknown.
    VypisVerze->setText(word + u' ' + version);
}

void TInfoForm::TlacitkoOKClick() {
    close();
    deleteLater();
}

void TInfoForm::Odkaz1Click() {
    OpenAddress(kHomePageAddress);
}

void TInfoForm::Label1Click() {
    OpenAddress(kIssueTrackerAddress);
}

void TInfoForm::PlaceOver(const QWidget* owner) {
    if (owner == nullptr) return;
    const QScreen* screen = owner->screen();
    const QRect desktop = screen != nullptr ? screen->virtualGeometry() : QRect();
    // Before its first showing the window's frame is not known yet; it will get the same
    // decoration as its owner, whose frame is.
    QSize frame = frameGeometry().size();
    if (frame == size()) frame += owner->frameGeometry().size() - owner->size();
    move(OwnerCenterPosition(owner->frameGeometry(), frame, desktop));
}

void TInfoForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Its labels take their translated sizes only now, when they are shown: centre it again
    // with the size it has from here on.
    if (!event->spontaneous()) PlaceOver(parentWidget());
}

void TInfoForm::keyPressEvent(QKeyEvent* event) {
    // No cancel button, so Escape does nothing (QDialog would reject).
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    // No default button either: Enter presses the button that has the focus, and nothing
    // when no button has it.
    const bool plainEnter =
        event->modifiers() == Qt::NoModifier ||
        (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plainEnter && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button != nullptr && button->isEnabled()) {
            button->click();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TInfoForm::eventFilter(QObject* watched, QEvent* event) {
    // A label has no click: a left press and a release over the same label make one.
    auto* link = qobject_cast<QWidget*>(watched);
    if (link == Odkaz1 || link == Label1) {
        if (event->type() == QEvent::MouseButtonPress) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) pressedLink_ = link;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const bool click = mouse->button() == Qt::LeftButton && pressedLink_ == link &&
                               link->rect().contains(mouse->position().toPoint());
            pressedLink_ = nullptr;
            if (click) {
                widgets::Guarded([this, link] {
                    if (link == Odkaz1)
                        Odkaz1Click();
                    else
                        Label1Click();
                });
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace parketon::info

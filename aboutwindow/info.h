#pragma once

#include "ui_info.h"

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QKeyEvent;
class QShowEvent;

namespace parketon::localisation {
class TDKLanguageController;
}

namespace parketon::info {

/** The address the first link label (Odkaz1) opens: the project's home page. */
inline constexpr char kHomePageAddress[] = "https://parketon.example.org/";
/** The address the second link label (Label1) opens: the project's issue tracker. */
inline constexpr char kIssueTrackerAddress[] = "https://parketon.example.org/issues";

/**
 * The About window: the program's name, the copyright line, the version line and two links,
 * with the Ok button as its only focusable control. Its layout comes from info.ui.
 *
 * Construction is creation: the designed controls, then the language controller, which
 * brings the captions into the current language (a language file that cannot be read
 * throws, and no window results), then FormCreate, whose failures go to the error box.
 */
class TInfoForm : public QDialog, public Ui_TInfoForm {
    Q_OBJECT

public:
    explicit TInfoForm(QWidget* owner);
    ~TInfoForm() override;

    // Non-visual parts.
    localisation::TDKLanguageController* DKLanguageController1 = nullptr;
    QObject* XPManifest1 = nullptr;

    // Handlers, named after the control and the event.
    void FormCreate();
    void TlacitkoOKClick();
    void Odkaz1Click();
    void Label1Click();

    /** Moves the window to the centre of `owner`, as it is placed before it is shown. */
    void PlaceOver(const QWidget* owner);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* pressedLink_ = nullptr;
};

/**
 * Where a window of `window` size goes when centred over `owner`: each halving truncated
 * toward zero, then moved right or down onto the desktop's left or top edge if it lies
 * beyond them. The right and bottom edges are not checked.
 */
QPoint OwnerCenterPosition(const QRect& owner, const QSize& window, const QRect& desktop);

}  // namespace parketon::info

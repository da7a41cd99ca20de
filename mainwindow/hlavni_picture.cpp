// Picture choice and loading: the path field's change handler, the "..." button and files
// dropped onto the window.
#include "mainwindow/hlavni.h"

#include "picture/picture.h"
#include "widgets/guard.h"
#include "widgets/topenpicturedialog.h"

#include <QDropEvent>
#include <QMimeData>
#include <QPalette>
#include <QUrl>

namespace parketon {

namespace {

void SetFontColour(QLineEdit* edit, const QColor& colour) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, colour);
    edit->setPalette(palette);
}

// The first local file of a drag, or nothing: a drop of text or of web addresses is not a
// picture path.
QString DroppedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return QString();
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) return url.toLocalFile();
    }
    return QString();
}

// Takes a file dragged from a file manager wherever it lands on the window. The edits are
// watched too: left alone they would accept the drag as text and insert its "file://" address.
class PictureDropFilter : public QObject {
public:
    explicit PictureDropFilter(THlavniForm* window) : QObject(window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDropEvent*>(event);
                if (DroppedFile(drag->mimeData()).isEmpty()) break;
                drag->acceptProposedAction();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                const QString path = DroppedFile(drop->mimeData());
                if (path.isEmpty()) break;
                drop->acceptProposedAction();
                widgets::Guarded([&] { window_->EnterPicturePath(path); });
                return true;
            }
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    THlavniForm* window_;
};

}  // namespace

void THlavniForm::AcceptPictureDrops() {
    // Drops on the labels and the picture view travel up to the window.
    setAcceptDrops(true);
    auto* filter = new PictureDropFilter(this);
    for (QWidget* target : {static_cast<QWidget*>(this), static_cast<QWidget*>(FilePath),
                            static_cast<QWidget*>(X), static_cast<QWidget*>(Y)}) {
        target->installEventFilter(filter);
    }
}

void THlavniForm::EnterPicturePath(const QString& path) {
    // The same text again is no change and reads nothing, as when it is typed.
    if (FilePath->text() != path) FilePath->setText(path);
}

void THlavniForm::CreateOpenPictureDialog() {
    OtevritObrazek = new widgets::TOpenPictureDialog(this);
    OtevritObrazek->setObjectName(QStringLiteral("OtevritObrazek"));
    OtevritObrazek->SetTitle(QStringLiteral("Načtení obrázku"));
    OtevritObrazek->SetFilter(QStringLiteral("Bitmaps (*.bmp)|*.bmp"));
}

void THlavniForm::BtnFilePathClick() {
    if (!OtevritObrazek->Execute()) return;
    const QString name = OtevritObrazek->FileName();
    if (name.isEmpty()) return;
    EnterPicturePath(name);
}

void THlavniForm::FilePathChange() {
    if (!picture::NamesExistingFile(FilePath->text())) {
        SetFontColour(FilePath, QColor(255, 0, 0));
        return;
    }
    // Green before the load, so a file that fails to load still shows as found.
    SetFontColour(FilePath, QColor(0, 128, 0));
    const picture::Picture loaded = picture::LoadPicture(FilePath->text());
    Obrazek->SetPicture(loaded);
    TextSize->setText(QStringLiteral("%1 x %2").arg(loaded.width()).arg(loaded.height()));
    UpdatePartCount();
}

}  // namespace parketon

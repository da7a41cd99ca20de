// Picture choice and loading: the path field's change handler and the "..." button.
#include "mainwindow/hlavni.h"

#include "picture/picture.h"
#include "widgets/topenpicturedialog.h"

#include <QPalette>

namespace parketon {

namespace {

void SetFontColour(QLineEdit* edit, const QColor& colour) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, colour);
    edit->setPalette(palette);
}

}  // namespace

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
    // The same text again is no change and reads nothing.
    if (FilePath->text() != name) FilePath->setText(name);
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

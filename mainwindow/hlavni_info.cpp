// The Info menu entry: the About window, a new one for each opening, shown modally over the
// main window and released once its modal display has ended.
#include "mainwindow/hlavni.h"

#include "aboutwindow/info.h"

#include <QPointer>
#include <QScopeGuard>

namespace parketon {

void THlavniForm::InfoClick() {
    // A language file that cannot be read fails the creation: nothing opens.
    QPointer<info::TInfoForm> form = new info::TInfoForm(this);
    // Released whatever happens while it is shown; further release requests (the Ok button
    // makes one) are harmless, it is destroyed once.
    const auto release = qScopeGuard([form] {
        if (form) form->deleteLater();
    });
    form->PlaceOver(this);
    form->exec();
}

}  // namespace parketon

#include "widgets/messagebox.h"

#include "core/errors.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace parketon::widgets {

namespace {
QString& Title() {
    static QString title;
    return title;
}
}  // namespace

QString ApplicationTitle() {
    return Title();
}

void SetApplicationTitle(const QString& title) {
    // Kept apart from Qt's application display name, which Qt would append to every
    // window title on some platforms.
    Title() = title;
}

void ShowErrorBox(const QString& message) {
    if (message.isEmpty()) return;
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), ErrorBoxText(message),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.setTextFormat(Qt::PlainText);  // a message is shown as it stands, markup and all
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void ShowPlainMessage(const QString& text) {
    // No parent: the box centres itself on the screen.
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::NoButton);
    box.setObjectName(QStringLiteral("PlainMessageBox"));
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace parketon::widgets

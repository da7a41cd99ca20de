/*
 * Lets tests run code that opens modal windows and would otherwise block. ModalHandler's timer
 * keeps firing inside the event loop of a window's exec(), so Poll can record the window and queue
 * its answer while the tested action is still waiting. CollectMessageBoxes ties a handler's life
 * to one action; the other functions wait for a condition or move file bytes.
 */
#include "tests/support/testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace parketon::testsupport {

ModalHandler::ModalHandler(std::function<void(QWidget*)> onOther)
    : onOther_(std::move(onOther)), timer_(new QTimer(this)) {
    timer_->setInterval(5);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_->start();
}

ModalHandler::~ModalHandler() = default;

void ModalHandler::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // Drops destroyed windows. One still alive stays listed, so showing the same object again does
    // not get it handled twice.
    seen_.removeAll(nullptr);
    if (modal == nullptr || !modal->isVisible() || seen_.contains(modal)) return;
    seen_.append(modal);
    QPointer<QWidget> guard(modal);
    // Message boxes end in this branch even when onOther_ is set.
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        QStringList shown;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window != box && window->isVisible()) shown << window->objectName();
        boxes_.push_back({box->objectName(), box->windowTitle(), box->text(), box->icon(), shown,
                          box->textFormat() == Qt::PlainText});
        QAbstractButton* button = box->defaultButton();
        if (button == nullptr && !box->buttons().isEmpty()) button = box->buttons().first();
        // Deferred, so that the box's own exec() is running when it is answered.
        QTimer::singleShot(0, box, [guard, button] {
            if (guard && button) button->click();
        });
        return;
    }
    ++others_;
    if (onOther_) {
        QTimer::singleShot(0, modal, [this, guard] {
            if (guard) onOther_(guard.data());
        });
    } else {
        ADD_FAILURE() << "unexpected modal window " << modal->metaObject()->className() << " "
                      << modal->objectName().toStdString();
        QTimer::singleShot(0, modal, [guard] {
            if (guard) guard->close();
        });
    }
}

std::vector<ShownBox> CollectMessageBoxes(const std::function<void()>& action,
                                          std::function<void(QWidget*)> onOther) {
    ModalHandler handler(std::move(onOther));
    action();
    // Gives events the action left queued a chance to run while the handler still lives.
    QApplication::processEvents();
    return handler.boxes();
}

bool WaitFor(const std::function<bool()>& condition, int ms) {
    QDeadlineTimer deadline(ms);
    // Tested before the deadline, so a condition met in the last round of events still counts.
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QByteArray ReadFileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void WriteFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // On failure this leaves the helper, not the test that called it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace parketon::testsupport

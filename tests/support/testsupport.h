#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <ostream>
#include <vector>

// Readable QString values in GoogleTest failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

class QTimer;

namespace parketon::testsupport {

/** A message box that opened during a test action. */
struct ShownBox {
    QString objectName;  // "ErrorBox" or "PlainMessageBox" for the program's own boxes
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList windowsShown;  // object names of the other windows visible when it came
    bool plainText = false;    // its text shown as it stands, markup and all
};

/**
 * While it lives, hands every modal window that opens to a callback, once per window. The
 * callback must close the window (or the test hangs); message boxes are recorded and closed
 * with their default button unless `onOther` is given for them too.
 */
class ModalHandler : public QObject {
public:
    explicit ModalHandler(std::function<void(QWidget*)> onOther = {});
    ~ModalHandler() override;

    const std::vector<ShownBox>& boxes() const { return boxes_; }
    int othersHandled() const { return others_; }

private:
    void Poll();
    std::function<void(QWidget*)> onOther_;
    std::vector<ShownBox> boxes_;
    QList<QPointer<QWidget>> seen_;  // guarded: a new window may reuse a closed one's address
    QTimer* timer_;
    int others_ = 0;
};

/** Runs `action` and returns the message boxes it showed, each closed with its button. */
std::vector<ShownBox> CollectMessageBoxes(const std::function<void()>& action,
                                          std::function<void(QWidget*)> onOther = {});

/** Runs pending events until `condition` holds or `ms` pass; returns the condition. */
bool WaitFor(const std::function<bool()>& condition, int ms = 5000);

/** The bytes of a file, empty when it cannot be read. */
QByteArray ReadFileBytes(const QString& path);

/** Writes bytes to a file, creating or replacing it; fails the test on error. */
void WriteFileBytes(const QString& path, const QByteArray& bytes);

}  // namespace parketon::testsupport

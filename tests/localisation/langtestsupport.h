#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace parketon::localisation::test {

/** Writes `bytes` to `path`; fails the test when it cannot. */
void WriteFile(const QString& path, const QByteArray& bytes);

/** Text as 8-bit bytes in code page 1252 (Latin-1 covers every character the tests use). */
QByteArray Cp1252(const QString& text);

/** Text as UTF-16LE bytes with the FF FE mark in front. */
QByteArray Utf16LeWithMark(const QString& text);

/**
 * A window made of plain QObjects named like the main window's components, with their texts
 * as dynamic Qt properties. The components do not hang where the stored tree puts them
 * (menus under the menu bar, actions under the window, the dialog's parts deep inside it),
 * as in the real window. Records every property change, in order.
 */
class FakeMainWindow : public QObject {
public:
    FakeMainWindow();

    QObject* Component(const char* name) const;
    QString Text(const char* component, const char* property) const;

    /** "<component>.<property>" of every property change since the last Clear. */
    std::vector<QString> changes;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject* Add(QObject* parent, const char* name, const char* property = nullptr,
                 const QString& text = QString());
};

/** The designed texts of the fake main window by entry id (ids 1 to 19, 4 and 12 unused). */
QString DesignedText(int id);

/** The message of the parketon::Error that `action` throws, or "<no error>". */
QString ErrorOf(const std::function<void()>& action);

}  // namespace parketon::localisation::test

/*
 * Supplies the localisation tests with language files of exact bytes and with a fake window to
 * translate. The window is a tree of named QObjects whose texts start out as the designed ones. An
 * event filter on the window and its components logs later property changes, so a test can check
 * both the resulting texts and whether anything was written at all. Lookups that find nothing
 * return a value the test can compare instead of crashing.
 */
#include "tests/localisation/langtestsupport.h"
#include "core/errors.h"

#include <QDynamicPropertyChangeEvent>
#include <QFile>
#include <QVariant>

#include <gtest/gtest.h>

#include <map>

namespace parketon::localisation::test {

// ASSERT macros need a void function and leave only this one, so after a failure the calling test
// still runs on, with the file absent or incomplete.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Only characters up to U+00FF survive: á and í do, ř and č do not.
QByteArray Cp1252(const QString& text) {
    return text.toLatin1();
}

QByteArray Utf16LeWithMark(const QString& text) {
    QByteArray bytes("\xFF\xFE", 2);
    // Each UTF-16 unit goes out low byte first: ř, U+0159, becomes 59 01. A character outside the
    // basic plane passes through as its two surrogates.
    for (QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

namespace {
const std::map<int, QString>& Designed() {
    static const std::map<int, QString> texts = {
        {1, QStringLiteral("Parketon")},
        {2, QStringLiteral("Cesta k obrázku")},
        {3, QStringLiteral("Preview")},
        {5, QStringLiteral("X")},
        {6, QStringLiteral("Oříznout")},
        {7, QStringLiteral("Bitmaps (*.bmp)|*.bmp")},
        {8, QStringLiteral("Načtení obrázku")},
        {9, QStringLiteral("Originální velikost obrázku :")},
        {10, QStringLiteral("0x0")},
        {11, QStringLiteral("Obrázek se rozdělí na :")},
        {13, QStringLiteral("Soubor")},
        {14, QStringLiteral("Jazyk")},
        {15, QStringLiteral("Konec")},
        {16, QStringLiteral("Info")},
        {17, QStringLiteral("Čeština")},
        {18, QStringLiteral("Anglictina")},
        {19, QStringLiteral("0 částí.")},
    };
    return texts;
}
}  // namespace

// An id without an entry, such as 4 or 12, gives a null string and not a failure.
QString DesignedText(int id) {
    const auto it = Designed().find(id);
    return it == Designed().end() ? QString() : it->second;
}

FakeMainWindow::FakeMainWindow() {
    setObjectName(QStringLiteral("HlavniForm"));
    setProperty("windowTitle", DesignedText(1));
    installEventFilter(this);

    QObject* client = Add(this, "ClientArea");
    Add(client, "FilePath", "text", DesignedText(2));
    Add(client, "BtnFilePath", "text", QStringLiteral("..."));
    Add(client, "Obrazek");
    Add(client, "X", "text", QStringLiteral("44"));
    Add(client, "Label1", "text", DesignedText(5));
    Add(client, "Y", "text", QStringLiteral("44"));
    Add(client, "BtnGO", "text", DesignedText(6));
    Add(client, "TextInfo", "text", DesignedText(9));
    Add(client, "TextSize", "text", DesignedText(10));
    Add(client, "TextRozdeleni", "text", DesignedText(11));
    Add(client, "TextHodnota", "text", DesignedText(19));
    Add(client, "PBar");

    QObject* dialog = Add(this, "OtevritObrazek", "Filter", DesignedText(7));
    // Set after Add has installed the filter, so this is the one change the constructor itself
    // records.
    dialog->setProperty("windowTitle", DesignedText(8));
    QObject* inner = Add(Add(dialog, "frame"), "preview");
    for (const char* part : {"PicturePanel", "PictureLabel", "PaintPanel", "PaintBox"})
        Add(inner, part);
    Add(inner, "PreviewButton", "toolTip", DesignedText(3));

    QObject* menuBar = Add(this, "MainMenu1");
    Add(menuBar, "Soubor1", "title", DesignedText(13));
    Add(menuBar, "Jazyk1", "title", DesignedText(14));
    Add(this, "Konec1", "text", DesignedText(15));
    Add(this, "Info", "text", DesignedText(16));
    Add(this, "LangCZ", "text", DesignedText(17));
    Add(this, "LangENG", "text", DesignedText(18));
    Add(this, "XPManifest1");
    // Drops what construction recorded, so a test that expects an empty list sees only changes
    // made after this point.
    changes.clear();
}

// The text is set before the filter goes in, so the initial value is not recorded. Without a
// property name the text is ignored. The parent owns the new object.
QObject* FakeMainWindow::Add(QObject* parent, const char* name, const char* property,
                             const QString& text) {
    auto* object = new QObject(parent);
    object->setObjectName(QString::fromLatin1(name));
    if (property) object->setProperty(property, text);
    object->installEventFilter(this);
    return object;
}

QObject* FakeMainWindow::Component(const char* name) const {
    return findChild<QObject*>(QString::fromLatin1(name));
}

// findChild searches the whole subtree but not the window itself, hence the separate case for
// HlavniForm. An unknown component gives "<missing>", while a known one without the property gives
// an empty string.
QString FakeMainWindow::Text(const char* component, const char* property) const {
    const QObject* object =
        std::string_view(component) == "HlavniForm" ? this : Component(component);
    return object ? object->property(property).toString() : QStringLiteral("<missing>");
}

// Qt sends no such event when a dynamic property is set to the value it already holds, so
// rewriting an equal text leaves no record. Returning false lets the event go on to the object.
bool FakeMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::DynamicPropertyChange) {
        const auto* change = static_cast<QDynamicPropertyChangeEvent*>(event);
        changes.push_back(watched->objectName() + u'.' +
                          QString::fromLatin1(change->propertyName()));
    }
    return false;
}

// Only Error and its subclasses are turned into text; another exception type passes through to the
// test framework.
QString ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

}  // namespace parketon::localisation::test

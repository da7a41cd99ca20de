#pragma once

#include "localisation/langfile.h"
#include "localisation/propertytree.h"

#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <vector>

namespace parketon::localisation {

class TDKLanguageManager;

/**
 * A window's localisation controller: a child of the window named "DKLanguageController1" that
 * knows the window's translatable properties (its stored tree), their designed texts, and
 * rewrites them when the language changes. It registers with the language manager for as long
 * as it exists.
 *
 * Translatable property names map onto Qt properties: a Qt property of the component with the
 * same name wins (the open-picture dialog's "Filter"); otherwise Caption is the window title of
 * the window itself, "title" of a menu and "text" of labels, buttons and actions; Text is
 * "text"; Title is "windowTitle"; Hint is "toolTip". Qt properties hold Unicode text, so
 * translations are set as they are, without a code-page round trip.
 */
class TDKLanguageController : public QObject {
    Q_OBJECT

public:
    /** One translatable property bound to a live component. */
    struct Entry {
        std::int32_t id;
        QByteArray propertyName;  // as stored: Caption, Text, Filter, Title, Hint
        QPointer<QObject> target;
        QByteArray qtProperty;
        QString defaultText;
    };

    /**
     * Creates the controller on `window` and registers it with `manager`; `langData` is the
     * window's stored tree. Call Loaded() once the window's layout is complete.
     */
    TDKLanguageController(QObject* window, QByteArrayView langData, TDKLanguageManager& manager);
    ~TDKLanguageController() override;

    /**
     * The window is complete: binds the stored tree by object names, takes the designed
     * texts, then lets the manager bring the window into the current language. A language
     * file that fails to read throws; the controller stays registered until destroyed.
     */
    void Loaded();

    /**
     * Sets every entry to its text in the translation's section for this window, or to its
     * default text (no translation, no section, or no text for the id). Properties that already
     * hold the new text are left alone, so they fire no change signal.
     */
    void TranslateWindow(const Translation* translation, int codePage);

    /** The section of the language file that holds this window's texts. */
    QString EffectiveSectionName() const;
    QString SectionName() const { return sectionName_; }
    void SetSectionName(const QString& name) { sectionName_ = name; }

    /** The stored tree as read, before binding. */
    const PropertyNode& Tree() const { return tree_; }
    /** The bound entries in walking order (empty before Loaded()). */
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    void Bind(const PropertyNode& node, QObject* component, bool isWindow);

    TDKLanguageManager& manager_;
    QPointer<QObject> window_;
    PropertyNode tree_;
    std::vector<Entry> entries_;
    QString sectionName_;
};

/**
 * Gives `window` its controller and brings it into the current language, as a window does at
 * creation: creates the controller (named DKLanguageController1, registered with LangManager()),
 * binds the stored tree, takes the designed texts and applies the current language when it is
 * not the default. A language file that cannot be read throws; the window should then not be
 * shown (destroying it unregisters the controller).
 */
TDKLanguageController* AttachLanguageController(QObject* window, QByteArrayView langData);

/** True when the text holds a letter: A to Z, a to z, or a character from U+00A1 up. */
bool HasLetter(QStringView text);

}  // namespace parketon::localisation

#include "localisation/langcontroller.h"

#include "localisation/langmanager.h"

#include <QMetaProperty>
#include <QVariant>

#include <deque>

namespace parketon::localisation {

namespace {

const QString kControllerName = QStringLiteral("DKLanguageController1");

// A window that carries its own controller is that controller's business, not its owner's.
bool HasOwnController(const QObject* object) {
    for (const QObject* child : object->children())
        if (qobject_cast<const TDKLanguageController*>(child)) return true;
    return false;
}

// Finds the component a tree node names among the descendants of its parent node's component.
// In Qt the owner in the stored tree is not always the QObject parent (menus hang below the
// menu bar, actions may belong to the window, the dialog's parts lie deep inside it), so the
// search goes through all descendants, nearest first, and does not enter other windows that
// carry their own controller.
QObject* FindComponent(QObject* owner, const QByteArray& name) {
    const QString wanted = QString::fromLatin1(name);
    std::deque<QObject*> queue(owner->children().begin(), owner->children().end());
    while (!queue.empty()) {
        QObject* object = queue.front();
        queue.pop_front();
        if (qobject_cast<TDKLanguageController*>(object)) continue;
        if (object->objectName() == wanted) return object;
        if (HasOwnController(object)) continue;
        for (QObject* child : object->children()) queue.push_back(child);
    }
    return nullptr;
}

bool HasQtProperty(const QObject* object, const char* name) {
    return object->metaObject()->indexOfProperty(name) >= 0 ||
           object->dynamicPropertyNames().contains(name);
}

// The Qt property that stands for a stored property name on this component.
QByteArray QtPropertyFor(const QObject* target, const QByteArray& stored, bool isWindow) {
    if (HasQtProperty(target, stored.constData())) return stored;
    if (stored == "Caption") {
        if (isWindow) return "windowTitle";
        if (target->inherits("QMenu")) return "title";
        if (target->inherits("QLabel") || target->inherits("QAbstractButton") ||
            target->inherits("QAction") || HasQtProperty(target, "text"))
            return "text";
        if (HasQtProperty(target, "title")) return "title";
        return "windowTitle";
    }
    if (stored == "Text") return "text";
    if (stored == "Title") return "windowTitle";
    if (stored == "Hint") return "toolTip";
    return stored;
}

}  // namespace

bool HasLetter(QStringView text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u >= 0x00A1) return true;
    }
    return false;
}

TDKLanguageController::TDKLanguageController(QObject* window, QByteArrayView langData,
                                             TDKLanguageManager& manager)
    : QObject(window), manager_(manager), window_(window), tree_(ReadPropertyTree(langData)) {
    setObjectName(kControllerName);
    manager_.RegisterController(this);
}

TDKLanguageController::~TDKLanguageController() {
    manager_.UnregisterController(this);
}

void TDKLanguageController::Bind(const PropertyNode& node, QObject* component, bool isWindow) {
    for (const auto& [id, name] : node.properties) {
        Entry entry{id, name, component, QtPropertyFor(component, name, isWindow), QString()};
        // Designed values without a letter ("44", "...") are not texts to translate.
        const QString value = component->property(entry.qtProperty.constData()).toString();
        if (HasLetter(value)) entry.defaultText = value;
        entries_.push_back(std::move(entry));
    }
    for (const PropertyNode& child : node.children) {
        // A node whose component the window no longer has is dropped with its subtree.
        if (QObject* found = FindComponent(component, child.name)) Bind(child, found, false);
    }
}

void TDKLanguageController::Loaded() {
    entries_.clear();
    if (window_) Bind(tree_, window_, true);
    manager_.PrepareNewWindow(this);
}

QString TDKLanguageController::EffectiveSectionName() const {
    if (!sectionName_.isEmpty()) return sectionName_;
    if (window_ && !window_->objectName().isEmpty()) return window_->objectName();
    return QString::fromLatin1(tree_.name);
}

void TDKLanguageController::TranslateWindow(const Translation* translation, int /*codePage*/) {
    const Translation::Section* section =
        translation ? translation->FindSection(EffectiveSectionName()) : nullptr;
    for (const Entry& entry : entries_) {
        if (!entry.target) continue;
        QString text = entry.defaultText;
        if (section) {
            const auto found = section->texts.find(entry.id);
            if (found != section->texts.end()) text = found->second;
        }
        // An unchanged text is not set again: that would fire change signals for nothing.
        if (entry.target->property(entry.qtProperty.constData()).toString() == text) continue;
        entry.target->setProperty(entry.qtProperty.constData(), text);
    }
}

TDKLanguageController* AttachLanguageController(QObject* window, QByteArrayView langData) {
    auto* controller = new TDKLanguageController(window, langData, LangManager());
    controller->Loaded();
    return controller;
}

}  // namespace parketon::localisation

#include "localisation/langmanager.h"

#include "core/errors.h"
#include "localisation/builtinconstants.h"
#include "localisation/codepages.h"
#include "localisation/langcontroller.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace parketon::localisation {

namespace {

// What the calling thread holds of each manager's lock. A handler that runs while a
// translation is applied (the path field's change handler) looks constants up, so the
// shared side must be re-entrant on one thread, which std::shared_mutex alone is not.
// An entry lives only while a lock object holds it, so a manager never has to remove its
// entry itself: the program's manager is destroyed after the main thread's thread-local
// objects, and must not touch this map then.
struct Held {
    int shared = 0;
    int exclusive = 0;
};
thread_local std::unordered_map<const void*, Held> t_held;

void ForgetIfFree(const void* manager, const Held& held) {
    if (held.shared == 0 && held.exclusive == 0) t_held.erase(manager);
}

}  // namespace

class TDKLanguageManager::ReadLock {
public:
    explicit ReadLock(const TDKLanguageManager& m) : m_(m), held_(t_held[&m]) {
        if (held_.shared == 0 && held_.exclusive == 0) m_.lock_.lock_shared();
        ++held_.shared;
    }
    ~ReadLock() {
        if (--held_.shared == 0 && held_.exclusive == 0) m_.lock_.unlock_shared();
        ForgetIfFree(&m_, held_);
    }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    const TDKLanguageManager& m_;
    Held& held_;
};

class TDKLanguageManager::WriteLock {
public:
    explicit WriteLock(const TDKLanguageManager& m) : m_(m), held_(t_held[&m]) {
        if (held_.exclusive == 0) {
            // Upgrading a held shared side would wait for ourselves for ever.
            if (held_.shared > 0)
                throw std::logic_error("language change requested while a language is applied");
            m_.lock_.lock();
        }
        ++held_.exclusive;
    }
    ~WriteLock() { Release(); }
    void Release() {
        if (released_) return;
        released_ = true;
        if (--held_.exclusive == 0) m_.lock_.unlock();
        ForgetIfFree(&m_, held_);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    const TDKLanguageManager& m_;
    Held& held_;
    bool released_ = false;
};

TDKLanguageManager::TDKLanguageManager(QByteArrayView builtinConstants)
    : codePage_(CodePageOfLanguage(kLangEnglish)) {
    if (!builtinConstants.isEmpty()) constants_.Load(builtinConstants);
}

TDKLanguageManager::~TDKLanguageManager() = default;

void TDKLanguageManager::SetDefaultLanguage(LANGID lang) {
    WriteLock lock(*this);
    defaultLanguage_ = lang;
}

int TDKLanguageManager::ScanLanguageFolder(const QString& folder, const QString& mask,
                                           bool recurse) {
    QString dir = folder;
    if (!dir.endsWith(u'/')) dir += u'/';
    // Name order rather than the file system's: it decides between files of one language, and
    // this way the choice is the same on every machine (the last name wins).
    QStringList paths;
    const QDir::Filters filters =
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QDirIterator it(dir, QStringList{mask}, filters,
                    recurse ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isDir()) paths.append(it.filePath());
    }
    std::sort(paths.begin(), paths.end());
    int count = 0;
    for (const QString& path : paths)
        if (AddLanguageFile(path)) ++count;
    return count;
}

bool TDKLanguageManager::AddLanguageFile(const QString& path) {
    WriteLock lock(*this);
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) return false;
    const Translation header = ReadLanguageFile(path, /*headerOnly=*/true);
    const auto value = header.Parameter(u"LANGID");
    const std::int32_t id = value ? ParseLanguageNumber(*value).value_or(0) : 0;
    const auto lang = static_cast<LANGID>(static_cast<std::uint32_t>(id) & 0xFFFF);
    if (lang == 0) return false;
    if (lang != defaultLanguage_) files_[lang] = info.absoluteFilePath();
    return true;
}

std::optional<Translation> TDKLanguageManager::ObtainTranslation(LANGID lang) const {
    if (lang == defaultLanguage_) return std::nullopt;
    const auto file = files_.find(lang);
    if (file == files_.end()) return std::nullopt;
    return ReadLanguageFile(file->second, /*headerOnly=*/false);
}

void TDKLanguageManager::SelectLanguage(LANGID lang) {
    WriteLock write(*this);
    std::optional<Translation> translation = ObtainTranslation(lang);
    if (!translation) lang = defaultLanguage_;
    if (lang == currentLanguage_) return;
    currentLanguage_ = lang;
    codePage_ = CodePageOfLanguage(lang);
    write.Release();

    ReadLock read(*this);
    const Translation* t = translation ? &*translation : nullptr;
    TranslateConstants(t ? &t->constants : nullptr);
    // A copy: the list cannot change under the shared side, but a window's handler must not
    // be able to invalidate the iteration either.
    const std::vector<TDKLanguageController*> controllers = controllers_;
    for (TDKLanguageController* controller : controllers) controller->TranslateWindow(t, codePage_);
}

LANGID TDKLanguageManager::DefaultLanguage() const {
    ReadLock lock(*this);
    return defaultLanguage_;
}

LANGID TDKLanguageManager::CurrentLanguage() const {
    ReadLock lock(*this);
    return currentLanguage_;
}

int TDKLanguageManager::CodePage() const {
    ReadLock lock(*this);
    return codePage_;
}

std::optional<QString> TDKLanguageManager::LanguageFile(LANGID lang) const {
    ReadLock lock(*this);
    const auto file = files_.find(lang);
    if (file == files_.end()) return std::nullopt;
    return file->second;
}

QString TDKLanguageManager::LookupConstant(QByteArrayView name) const {
    ReadLock lock(*this);
    return constants_.Lookup(name);
}

void TDKLanguageManager::TranslateConstants(const ConstantTable* set) {
    // Part of applying a language, so the shared side: the one thread that applies a
    // language changes the texts in place.
    ReadLock lock(*this);
    constants_.Translate(set);
}

void TDKLanguageManager::RegisterController(TDKLanguageController* controller) {
    WriteLock lock(*this);
    controllers_.push_back(controller);
}

void TDKLanguageManager::UnregisterController(TDKLanguageController* controller) {
    WriteLock lock(*this);
    std::erase(controllers_, controller);
}

void TDKLanguageManager::PrepareNewWindow(TDKLanguageController* controller) {
    ReadLock lock(*this);
    if (currentLanguage_ == defaultLanguage_) return;
    const std::optional<Translation> translation = ObtainTranslation(currentLanguage_);
    if (translation) controller->TranslateWindow(&*translation, codePage_);
}

std::vector<TDKLanguageController*> TDKLanguageManager::Controllers() const {
    ReadLock lock(*this);
    return controllers_;
}

namespace {
std::unique_ptr<TDKLanguageManager>& Instance() {
    static std::unique_ptr<TDKLanguageManager> instance;
    return instance;
}
}  // namespace

TDKLanguageManager& LangManager() {
    auto& instance = Instance();
    if (!instance) instance = std::make_unique<TDKLanguageManager>(BuiltinConstantsData());
    return *instance;
}

QString LookupConstant(QByteArrayView name) {
    return LangManager().LookupConstant(name);
}

void ResetLangManagerForTests() {
    Instance().reset();
}

}  // namespace parketon::localisation

#pragma once

#include "localisation/constants.h"
#include "localisation/langfile.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace parketon::localisation {

class TDKLanguageController;

/** A Windows language identifier. */
using LANGID = std::uint16_t;

inline constexpr LANGID kLangCzech = 1029;
inline constexpr LANGID kLangEnglish = 1033;

/**
 * The process-wide language manager: the default and current language, the constants table,
 * the registered window controllers and the known language files (one per language id).
 *
 * Its state is guarded by a many-readers-or-one-writer lock. Registering controllers,
 * SetDefaultLanguage, AddLanguageFile and the first half of SelectLanguage take the exclusive
 * side; applying a translation, preparing a new window, LookupConstant and reading the
 * language ids take the shared side. The exclusive side is released before a translation is
 * applied, so change handlers that run meanwhile may look constants up.
 */
class TDKLanguageManager {
public:
    /** Creates the manager with default and current language 1033 and reads `builtinConstants`
     *  into the constants table (an empty view leaves the table empty). */
    explicit TDKLanguageManager(QByteArrayView builtinConstants);
    TDKLanguageManager(const TDKLanguageManager&) = delete;
    TDKLanguageManager& operator=(const TDKLanguageManager&) = delete;
    ~TDKLanguageManager();

    /** Sets the default language only: no text is rewritten, the current language stays. */
    void SetDefaultLanguage(LANGID lang);

    /**
     * Offers every non-folder entry of `folder` matching `mask` (hidden and system files
     * included, in name order) to AddLanguageFile and returns how many it accepted. A missing
     * folder yields 0. With `recurse` the sub-folders are searched too.
     */
    int ScanLanguageFolder(const QString& folder, const QString& mask, bool recurse);

    /**
     * Reads the header of `path` and remembers the file for its LANGID (low 16 bits). False for
     * a missing file or a LANGID of 0; a file of the default language is counted (true) but
     * not remembered; a later file for an id replaces the earlier one.
     */
    bool AddLanguageFile(const QString& path);

    /**
     * Makes `lang` current and rewrites the constants and every registered window; a language
     * without a remembered file selects the default language. Selecting the current language
     * rewrites nothing. A file that fails to read leaves everything unchanged.
     */
    void SelectLanguage(LANGID lang);

    LANGID DefaultLanguage() const;
    LANGID CurrentLanguage() const;
    /** The ANSI code page of the current language. */
    int CodePage() const;
    /** The file remembered for `lang`, if any. */
    std::optional<QString> LanguageFile(LANGID lang) const;

    /** Current text of a constant; EDKLangError "Constant "%s" not found" when absent. */
    QString LookupConstant(QByteArrayView name) const;
    /** Puts a constants set (or the defaults, with null) into the table. */
    void TranslateConstants(const ConstantTable* set);

    // Used by the window controllers.
    void RegisterController(TDKLanguageController* controller);
    void UnregisterController(TDKLanguageController* controller);
    /** Brings a just-loaded window into the current language when that is not the default. */
    void PrepareNewWindow(TDKLanguageController* controller);
    std::vector<TDKLanguageController*> Controllers() const;

private:
    // The translation for `lang`, read anew from its file; nothing for the default language or
    // a language without a file. Needs one side of the lock held.
    std::optional<Translation> ObtainTranslation(LANGID lang) const;

    class ReadLock;
    class WriteLock;

    mutable std::shared_mutex lock_;
    LANGID defaultLanguage_ = kLangEnglish;
    LANGID currentLanguage_ = kLangEnglish;
    int codePage_;
    ConstantTable constants_;
    std::vector<TDKLanguageController*> controllers_;
    std::map<LANGID, QString> files_;
};

/** The process-wide manager, created with the built-in constants at the first call. */
TDKLanguageManager& LangManager();

/** LookupConstant on the process-wide manager. */
QString LookupConstant(QByteArrayView name);

/**
 * Replaces the process-wide manager by a fresh one, so that tests can start from a new
 * program's state. Only while no controller exists.
 */
void ResetLangManagerForTests();

}  // namespace parketon::localisation

// Localisation of the main window: its language controller, the start-up languages and the
// language menu.
#include "mainwindow/hlavni.h"

#include "localisation/langcontroller.h"
#include "localisation/langfolder.h"
#include "localisation/langmanager.h"
#include "localisation/storedtrees.h"

namespace parketon {

using localisation::LangManager;

void THlavniForm::CreateLanguageController() {
    // The layout is complete here: the controller takes the designed texts as its defaults.
    DKLanguageController1 =
        localisation::AttachLanguageController(this, localisation::HlavniFormLangData());
}

void THlavniForm::FormCreate() {
    auto& manager = LangManager();
    manager.SetDefaultLanguage(localisation::kLangCzech);
    // A file that cannot be read ends start-up here: no language selected, nothing checked.
    manager.ScanLanguageFolder(localisation::LanguageFolder(), QStringLiteral("*.lng"), false);
    manager.SelectLanguage(localisation::kLangCzech);
    LangCZ->setChecked(true);
}

// The marks move only once the language is selected, and move whether it changed or not; a
// language file that fails leaves language, texts and marks as they were.
void THlavniForm::LangCZClick() {
    LangManager().SelectLanguage(localisation::kLangCzech);
    LangCZ->setChecked(true);
    LangENG->setChecked(false);
}

void THlavniForm::LangENGClick() {
    LangManager().SelectLanguage(localisation::kLangEnglish);
    LangCZ->setChecked(false);
    LangENG->setChecked(true);
}

}  // namespace parketon

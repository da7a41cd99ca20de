// Localisation of the main window: its controller, start-up languages, the language menu.
// (Being written by the localisation work.)
#include "hlavni/hlavni.h"

namespace parketon {

void THlavniForm::CreateLanguageController() {}
void THlavniForm::FormCreate() { LangCZ->setChecked(true); }
void THlavniForm::LangCZClick() {}
void THlavniForm::LangENGClick() {}

}  // namespace parketon

// Picture choice and loading: the path field's change handler and the "..." button.
// (Being written by the picture-loading work.)
#include "hlavni/hlavni.h"

namespace parketon {

void THlavniForm::CreateOpenPictureDialog() {}
void THlavniForm::BtnFilePathClick() {}
void THlavniForm::FilePathChange() {}

}  // namespace parketon

// The Info menu entry: the About window. (Being written by the About work.)
#include "hlavni/hlavni.h"

namespace parketon {

void THlavniForm::InfoClick() {}

}  // namespace parketon

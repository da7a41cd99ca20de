#pragma once

namespace parketon::widgets {

/**
 * Makes the fonts the window layouts name available. Tahoma and MS Sans Serif are not Linux
 * fonts; Debian's fonts-wine ships them outside fontconfig's folders, so they are registered
 * with the application when present. Without them the platform's substitute is used.
 */
void LoadWindowFonts();

}  // namespace parketon::widgets

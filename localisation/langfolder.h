#pragma once

#include <QString>

namespace parketon::localisation {

/**
 * The folder of language files: "<folder of the executable>/Lang/", unless a test pointed it
 * elsewhere with SetLanguageFolder. Always ends with "/".
 */
QString LanguageFolder();

/**
 * Points LanguageFolder() at `folder` (an empty text restores the default). Lets tests give
 * each window its own language folder instead of writing beside the test program.
 */
void SetLanguageFolder(const QString& folder);

}  // namespace parketon::localisation

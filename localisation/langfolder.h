#pragma once

#include <QString>

namespace parketon::localisation {

/**
 * The folder of language files for a program in `executableFolder`: "Lang/" beside the
 * program when that folder exists (a build tree, a portable copy), else
 * "../share/parketon/Lang/" from it when that one exists (an installed program, e.g.
 * /usr/bin/parketon with /usr/share/parketon/Lang/), else "Lang/" beside the program, which
 * then yields no files. Only the first folder that exists is used. Always ends with "/".
 */
QString FindLanguageFolder(const QString& executableFolder);

/**
 * The folder of language files of the running program: FindLanguageFolder of the
 * executable's folder, unless a test pointed it elsewhere with SetLanguageFolder. Always ends
 * with "/".
 */
QString LanguageFolder();

/**
 * Points LanguageFolder() at `folder` (an empty text restores the default). Lets tests give
 * each window its own language folder instead of writing beside the test program.
 */
void SetLanguageFolder(const QString& folder);

}  // namespace parketon::localisation

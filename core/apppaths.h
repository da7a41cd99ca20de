#pragma once

#include <QString>

namespace parketon {

/** Full path of the running program's own executable file. */
QString ExecutablePath();

/** The folder of the running program's executable, without a trailing separator. */
QString ExecutableFolder();

}  // namespace parketon

#pragma once

#include <QString>

namespace parketon::engine {

/** Creates the folder and its parents when missing; "Cannot create folder ..." otherwise. */
void MakeOutputFolder(const QString& path);

/**
 * What can be known about a folder before anything is written: the failure MakeOutputFolder
 * would give when a file stands where the folder, or one of its parents, should be.
 */
void CheckOutputFolder(const QString& path);

}  // namespace parketon::engine

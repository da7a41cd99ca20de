#pragma once

#include <QString>

namespace parketon {

/**
 * Opens a file for reading without ever waiting for another program: a FIFO, a socket or a
 * device would block the open or every read until someone writes, so only a regular file is
 * taken. Returns the descriptor (close-on-exec, blocking reads), or -1 with `error` set to the
 * errno that explains the refusal: the open's own, EISDIR for a folder, ENXIO for anything
 * else that is not a regular file.
 */
int TryOpenRegularFile(const QString& path, int& error);

/** As TryOpenRegularFile, but a refusal throws "Cannot open file "…". reason". */
int OpenRegularFile(const QString& path);

}  // namespace parketon

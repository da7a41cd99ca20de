#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>

namespace parketon::tiling {

/**
 * Writes `bytes` as the file `nativePath` (in the file system's encoding): first into a new
 * temporary file in the same folder, then renamed over the target, so the target is always
 * either its old content or the complete new one. There is no flush to the disk (fsync): a
 * tile is cheap to cut again, and a flush makes each file many times slower.
 *
 * Failures, with no temporary file left behind and an older file of the same name intact:
 * - the file cannot be created or replaced (no write access, a folder or a write-protected
 *   file of that name, a name the file system refuses): EFCreateError "Cannot create file
 *   "<full path>". <reason>";
 * - a write fails part-way (a full disk, a file-size limit): EWriteError "Stream write error".
 */
void WriteTileFile(const QByteArray& nativePath, std::span<const std::uint8_t> bytes);

/** WriteTileFile for a path given as text. */
void WriteTileFile(const QString& path, std::span<const std::uint8_t> bytes);

}  // namespace parketon::tiling

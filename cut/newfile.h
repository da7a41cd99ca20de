#pragma once

#include <QByteArray>

#include <cstdint>
#include <span>

namespace parketon::cut {

/**
 * Creates `name` in the folder `folderFd` with exactly `bytes`, where no file of that name
 * exists yet: the data go into an unnamed file (O_TMPFILE) that gets its name only once it
 * is complete, so a failure or a kill leaves no partial file and no temporary name behind,
 * and the folder is touched once instead of a create and a rename.
 *
 * Returns false, having changed nothing, when this way is not open: the name exists already
 * (the caller replaces the file with tiling::WriteTileFile) or the file system cannot make
 * unnamed files (sets `unsupported`, so the caller stops trying). A write that fails
 * part-way throws EWriteError ("Stream write error").
 */
bool WriteNewFile(int folderFd, const QByteArray& name, std::span<const std::uint8_t> bytes,
                  bool& unsupported);

}  // namespace parketon::cut

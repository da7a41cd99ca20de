#pragma once

#include <cstddef>
#include <span>

namespace parketon::engine {

/**
 * The orientation (tag 0x0112 of the first directory) of an Exif block laid out as a TIFF
 * file ("II*\0" or "MM\0*", offsets from its first byte), optionally after the "Exif\0\0" of
 * a JPEG's APP1 segment or of some writers' WebP EXIF chunk: 1 to 8 as the tag says, and 1
 * (as stored) for a block without the tag, with a value out of range, or damaged anywhere
 * the tag would be read from. Every offset is checked against the block's size.
 */
int ExifOrientation(std::span<const unsigned char> exif);

/**
 * The orientation of the WebP file open on `fd` (read through pread from its start, the
 * descriptor's offset unused): the RIFF chunks are walked by their headers to the "EXIF"
 * chunk, whose first 64 KiB are read. 1 for a file without one, or whose chunks stop short.
 */
int WebPOrientation(int fd);

}  // namespace parketon::engine

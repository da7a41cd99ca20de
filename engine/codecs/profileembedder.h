#pragma once

#include "engine/codecs/tileencoder.h"

#include <QByteArray>

#include <cstdint>
#include <span>
#include <vector>

namespace parketon::engine {

/**
 * Puts one ICC profile into finished tile files, as each format keeps one: PNG an iCCP chunk
 * right after IHDR (zlib-compressed, named "ICC profile"), JPEG APP2 "ICC_PROFILE" markers
 * after SOI and its JFIF APP0 (as many as the profile needs, 65,519 bytes each), WebP an
 * ICCP chunk through libwebp's mux (which makes the file the extended format). The chunk or
 * markers are made once. BMP tiles hold no profile: that format is refused (logic_error); a
 * profile too large for 255 JPEG markers (16 MB) throws parketon::Error saying so.
 */
class ProfileEmbedder {
public:
    ProfileEmbedder(TileFormat format, const QByteArray& profile);

    /** `file` with the profile in it; the bytes stay valid until the next call. */
    std::span<const std::uint8_t> embed(std::span<const std::uint8_t> file);

private:
    TileFormat format_;
    QByteArray profile_;
    std::vector<std::uint8_t> insert_;  // PNG: the chunk; JPEG: the markers
    std::vector<std::uint8_t> out_;
};

}  // namespace parketon::engine

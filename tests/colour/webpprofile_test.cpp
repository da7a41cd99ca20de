// The ICC profile of a WebP file, read from its chunks (the header reader does it itself:
// libwebp's demuxer wants the whole file in memory).
#include "engine/sources/pictureheader.h"

#include <QByteArray>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using parketon::engine::WebpProfile;

QByteArray Le32(std::uint32_t value) {
    QByteArray bytes(4, '\0');
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>(value >> (8 * k));
    return bytes;
}

QByteArray Chunk(const char* name, const QByteArray& data, std::uint32_t size) {
    QByteArray chunk = QByteArray(name, 4) + Le32(size) + data;
    if (data.size() % 2 != 0) chunk += '\0';
    return chunk;
}

QByteArray Chunk(const char* name, const QByteArray& data) {
    return Chunk(name, data, static_cast<std::uint32_t>(data.size()));
}

// VP8X with its flags (0x20: an ICC profile), a canvas of 1 x 1.
QByteArray Vp8x(unsigned char flags) {
    return Chunk("VP8X", QByteArray(1, static_cast<char>(flags)) + QByteArray(3, '\0') +
                             QByteArray(6, '\0'));
}

QByteArray Riff(const QByteArray& chunks, int sizeOff = 0) {
    return "RIFF" + Le32(static_cast<std::uint32_t>(chunks.size() + 4 + sizeOff)) + "WEBP" + chunks;
}

QByteArray ProfileFrom(const QByteArray& file) {
    QTemporaryFile temp;
    EXPECT_TRUE(temp.open());
    temp.write(file);
    temp.flush();
    return WebpProfile(temp.handle());
}

TEST(WebpProfile, TakesTheIccpChunkTheHeaderAnnounces) {
    const QByteArray profile = "an odd-sized profile";  // 20 bytes, then 21
    const QByteArray odd = profile + "!";
    const QByteArray image = Chunk("VP8L", QByteArray(9, '\x2f'));
    const struct {
        const char* what;
        QByteArray file;
        QByteArray expected;
    } cases[] = {
        {"announced", Riff(Vp8x(0x20) + Chunk("ICCP", profile) + image), profile},
        {"odd size, padded", Riff(Vp8x(0x20) + Chunk("ICCP", odd) + image), odd},
        {"after an unknown chunk", Riff(Vp8x(0x20) + Chunk("XYZW", "ab") + Chunk("ICCP", profile)),
         profile},
        {"not announced", Riff(Vp8x(0x00) + Chunk("ICCP", profile) + image), {}},
        {"no VP8X: a simple file", Riff(image), {}},
        {"announced, none before the picture",
         Riff(Vp8x(0x20) + image + Chunk("ICCP", profile)),
         {}},
        {"size past the file", Riff(Vp8x(0x20) + Chunk("ICCP", profile, 1000)), {}},
        {"size past the RIFF", Riff(Vp8x(0x20) + Chunk("ICCP", profile), -8), {}},
        {"size of 4 GB", Riff(Vp8x(0x20) + Chunk("ICCP", profile, 0xFFFFFFFFu)), {}},
        {"cut in the chunk's header", Riff(Vp8x(0x20)) + "ICC", {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ProfileFrom(c.file), c.expected) << c.what;
}

}  // namespace

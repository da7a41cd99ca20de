#include "engine/codecs/profileembedder.h"

#include "core/errors.h"
#include "engine/codecs/formatencoder.h"

#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace parketon::engine {

namespace {

void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

std::vector<std::uint8_t> PngChunk(const QByteArray& profile) {
    static constexpr char kName[] = "ICC profile";
    uLongf packed = compressBound(static_cast<uLong>(profile.size()));
    std::vector<std::uint8_t> data(sizeof kName + 1 + packed);
    std::memcpy(data.data(), kName, sizeof kName);  // the name and its zero byte
    data[sizeof kName] = 0;                         // compression method: zlib
    if (compress2(data.data() + sizeof kName + 1, &packed,
                  reinterpret_cast<const Bytef*>(profile.constData()),
                  static_cast<uLong>(profile.size()), 9) != Z_OK) {
        OutOfMemory();
    }
    data.resize(sizeof kName + 1 + packed);
    std::vector<std::uint8_t> chunk;
    chunk.reserve(data.size() + 12);
    PutBig32(chunk, static_cast<std::uint32_t>(data.size()));
    const std::uint8_t type[4] = {'i', 'C', 'C', 'P'};
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    uLong crc = crc32(0, type, 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    PutBig32(chunk, static_cast<std::uint32_t>(crc));
    return chunk;
}

std::vector<std::uint8_t> JpegMarkers(const QByteArray& profile) {
    static constexpr char kTag[] = "ICC_PROFILE";  // and its zero byte: 12 bytes
    constexpr std::size_t kMostData = 65533 - sizeof kTag - 2;
    const auto size = static_cast<std::size_t>(profile.size());
    const std::size_t count = std::max<std::size_t>(1, (size + kMostData - 1) / kMostData);
    if (count > 255) {
        throw Error(QStringLiteral("A colour profile of %1 bytes is more than JPEG tiles hold "
                                   "(255 markers of %2 bytes)")
                        .arg(profile.size())
                        .arg(kMostData));
    }
    std::vector<std::uint8_t> markers;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t from = k * kMostData;
        const std::size_t length = std::min(kMostData, size - from);
        const std::size_t field = 2 + sizeof kTag + 2 + length;
        markers.push_back(0xFF);
        markers.push_back(0xE2);
        markers.push_back(std::uint8_t(field >> 8));
        markers.push_back(std::uint8_t(field));
        markers.insert(markers.end(), kTag, kTag + sizeof kTag);
        markers.push_back(std::uint8_t(k + 1));
        markers.push_back(std::uint8_t(count));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(profile.constData()) + from;
        markers.insert(markers.end(), bytes, bytes + length);
    }
    return markers;
}

}  // namespace

ProfileEmbedder::ProfileEmbedder(TileFormat format, const QByteArray& profile)
    : format_(format), profile_(profile) {
    switch (format) {
        case TileFormat::Png:
            insert_ = PngChunk(profile);
            break;
        case TileFormat::Jpg:
            insert_ = JpegMarkers(profile);
            break;
        case TileFormat::Webp:
            break;
        case TileFormat::Bmp:
            throw std::logic_error("BMP tiles hold no colour profile");
    }
}

std::span<const std::uint8_t> ProfileEmbedder::embed(std::span<const std::uint8_t> file) {
    if (format_ == TileFormat::Webp) {
        const WebPData image{file.data(), file.size()};
        WebPMux* mux = WebPMuxCreate(&image, 0);
        if (mux == nullptr) throw std::logic_error("a WebP tile the mux cannot read");
        const WebPData icc{reinterpret_cast<const std::uint8_t*>(profile_.constData()),
                           static_cast<std::size_t>(profile_.size())};
        WebPData assembled{};
        const bool done = WebPMuxSetChunk(mux, "ICCP", &icc, 0) == WEBP_MUX_OK &&
                          WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
        WebPMuxDelete(mux);
        if (!done) OutOfMemory();
        out_.assign(assembled.bytes, assembled.bytes + assembled.size);
        WebPDataClear(&assembled);
        return out_;
    }
    // PNG: after the signature and IHDR (8 + 25 bytes). JPEG: after SOI, and after a JFIF
    // APP0 that follows it (JFIF wants its marker first).
    std::size_t at = 0;
    if (format_ == TileFormat::Png) {
        at = 33;
    } else {
        at = 2;
        if (file.size() >= 6 && file[2] == 0xFF && file[3] == 0xE0) {
            at += 2 + (std::size_t{file[4]} << 8 | file[5]);
        }
    }
    if (file.size() < at) throw std::logic_error("a tile file shorter than its header");
    out_.resize(file.size() + insert_.size());
    std::memcpy(out_.data(), file.data(), at);
    std::memcpy(out_.data() + at, insert_.data(), insert_.size());
    std::memcpy(out_.data() + at + insert_.size(), file.data() + at, file.size() - at);
    return out_;
}

}  // namespace parketon::engine

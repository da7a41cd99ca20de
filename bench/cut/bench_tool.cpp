// Helper of bench.sh.
//   picture FILE W H        writes a photo-like W x H 24-bit BMP, row by row
//   baseline DIR W H COUNT  writes COUNT ready-made W x H BMP files named <c>-<r>.bmp into DIR
//                           with plain open/write/close: what the file system allows
//   atomic DIR W H COUNT    the same, each through a temporary file renamed into place

#include "engine/codecs/bmp.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Picture(const char* path, int width, int height) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::perror(path);
        return 1;
    }
    std::uint8_t header[parketon::engine::kBmpHeaderSize];
    parketon::engine::WriteBmpHeader(
        std::span<std::uint8_t, parketon::engine::kBmpHeaderSize>(header), width, height);
    std::fwrite(header, 1, sizeof header, file);
    const auto stride = static_cast<std::size_t>(parketon::engine::BmpRowStride(width));
    std::vector<std::uint8_t> row(stride, 0);
    std::uint32_t noise = 2463534242u;
    // Smooth gradients plus a little noise, so that the picture compresses like a photo.
    for (int y = height - 1; y >= 0; --y) {  // bottom-up
        for (int x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int n = static_cast<int>(noise % 17) - 8;
            auto clamp = [](int v) {
                return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            };
            row[3 * x] = clamp(x * 255 / width + n);
            row[3 * x + 1] = clamp(y * 255 / height + n);
            row[3 * x + 2] = clamp((x + y) * 255 / (width + height) + n / 2);
        }
        std::fwrite(row.data(), 1, stride, file);
    }
    return std::fclose(file) == 0 ? 0 : 1;
}

int Baseline(const std::string& folder, int width, int height, long count, bool atomic) {
    parketon::engine::BmpImage tile(width, height);
    tile.fillBlack();
    const auto bytes = tile.fileBytes();
    const long rows = 137;  // as many rows as 6000 / 44 gives; the names only need to differ
    for (long i = 0; i < count; ++i) {
        const std::string path =
            folder + '/' + std::to_string(i / rows) + '-' + std::to_string(i % rows) + ".bmp";
        const std::string written = atomic ? folder + "/." + std::to_string(i) + ".tmp" : path;
        const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 ||
            ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::close(fd) != 0 || (atomic && ::rename(written.c_str(), path.c_str()) != 0)) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 5 && std::strcmp(argv[1], "picture") == 0)
        return Picture(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 6 && (std::strcmp(argv[1], "baseline") == 0 || std::strcmp(argv[1], "atomic") == 0))
        return Baseline(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atol(argv[5]),
                        argv[1][0] == 'a');
    std::fprintf(stderr, "usage: %s picture FILE W H | baseline|atomic DIR W H COUNT\n", argv[0]);
    return 2;
}

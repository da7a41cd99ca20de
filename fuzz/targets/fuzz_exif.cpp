// Exif blocks through ExifOrientation, and WebP files through WebPOrientation, as the picture
// headers read them. The answer is always an orientation from 1 to 8; the "Exif\0\0" a JPEG
// puts before the block changes nothing; and the block as a WebP file's EXIF chunk (after a
// chunk of odd size, to walk its padding) gives the same answer. The input as a whole WebP
// file is walked too.

#include "engine/sources/exiforientation.h"
#include "fuzzsupport.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstring>
#include <vector>

using namespace parketon;

namespace {

// A descriptor of an in-memory file holding `bytes`, closed by the caller.
int MemoryFile(const std::vector<unsigned char>& bytes) {
    const int fd = ::memfd_create("fuzz_exif", MFD_CLOEXEC);
    PARKETON_REQUIRE(fd >= 0, QStringLiteral("memfd_create failed"));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        PARKETON_REQUIRE(put > 0, QStringLiteral("write failed"));
        done += static_cast<std::size_t>(put);
    }
    return fd;
}

void PutLittle32(std::vector<unsigned char>& out, std::size_t value) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

int InWebP(std::span<const unsigned char> exif) {
    std::vector<unsigned char> file{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    const unsigned char odd[] = {'V', 'P', '8', 'X', 3, 0, 0, 0, 1, 2, 3, 0};
    file.insert(file.end(), odd, odd + sizeof odd);
    file.insert(file.end(), {'E', 'X', 'I', 'F'});
    PutLittle32(file, exif.size());
    file.insert(file.end(), exif.begin(), exif.end());
    const std::size_t riff = file.size() - 8;
    for (int k = 0; k < 4; ++k) file[4 + k] = static_cast<unsigned char>(riff >> (8 * k));
    const int fd = MemoryFile(file);
    const int orientation = engine::WebPOrientation(fd);
    ::close(fd);
    return orientation;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const unsigned char> exif(data, size);
    const int orientation = engine::ExifOrientation(exif);
    PARKETON_REQUIRE(orientation >= 1 && orientation <= 8, QString::number(orientation));

    static constexpr unsigned char kPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
    const bool prefixed = size >= sizeof kPrefix && std::memcmp(data, kPrefix, sizeof kPrefix) == 0;
    if (!prefixed) {
        std::vector<unsigned char> app1(kPrefix, kPrefix + sizeof kPrefix);
        app1.insert(app1.end(), data, data + size);
        PARKETON_REQUIRE(engine::ExifOrientation(app1) == orientation,
                         QStringLiteral("the Exif prefix changed the answer"));
    }
    if (size <= (1u << 16)) {
        PARKETON_REQUIRE(InWebP(exif) == orientation,
                         QStringLiteral("the block in a WebP file gave another answer"));
    }

    const int fd = MemoryFile(std::vector<unsigned char>(data, data + size));
    const int webp = engine::WebPOrientation(fd);
    ::close(fd);
    PARKETON_REQUIRE(webp >= 1 && webp <= 8, QString::number(webp));
    return 0;
}

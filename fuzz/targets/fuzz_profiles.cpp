// Arbitrary bytes read as a picture's header for its colour profile (PNG iCCP, JPEG APP2
// markers, TIFF's tag, WebP's ICCP chunk, this last one read by our own code): no crash, no
// sanitizer report; a WebP profile is bytes of the file, within the limit; a profile found is
// put through lcms2 as a cut would (a transform to sRGB of a few pixels, or refused with one
// line of ours) and embedded into a PNG and a JPEG tile.

#include "bandsupport.h"
#include "core/errors.h"
#include "engine/codecs/profileembedder.h"
#include "engine/colour/colourtransform.h"
#include "engine/sources/pictureheader.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parketon;
    static fuzz::InputFile input("picture");
    const QString& path = input.Write(data, size);
    QByteArray profile;
    try {
        profile = engine::ProbeHeader(path).profile;
    } catch (const Error& error) {
        fuzz::CheckedMessage(error);
    }
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fuzz::Fail("cannot open the input file", path);
    const QByteArray webp = engine::WebpProfile(fd);
    ::close(fd);
    if (static_cast<std::uint64_t>(webp.size()) > engine::kMostProfileBytes ||
        (!webp.isEmpty() &&
         std::string_view(reinterpret_cast<const char*>(data), size)
                 .find(std::string_view(webp.constData(), static_cast<std::size_t>(webp.size()))) ==
             std::string_view::npos)) {
        fuzz::Fail("a WebP profile that is not bytes of the file", path);
    }
    if (profile.isEmpty()) profile = webp;
    if (profile.isEmpty()) return 0;
    for (const engine::PixelLayout layout :
         {engine::PixelLayout::Bgr8, engine::PixelLayout::Rgba16, engine::PixelLayout::GreyA8}) {
        try {
            const auto transform = engine::ColourTransform::ToSrgb(path, profile, layout);
            unsigned char pixels[4 * 8];
            for (std::size_t k = 0; k < sizeof pixels; ++k)
                pixels[k] = static_cast<unsigned char>(k * 37);
            transform->convert(pixels, 4);
        } catch (const Error& error) {
            fuzz::CheckedMessage(error);
        }
    }
    (void)engine::ProfileDescription(profile);
    const std::uint8_t png[33] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const std::uint8_t jpeg[2] = {0xFF, 0xD8};
    if (profile.size() < (255 * 65519)) {
        engine::ProfileEmbedder(engine::TileFormat::Jpg, profile).embed(jpeg);
    }
    engine::ProfileEmbedder(engine::TileFormat::Png, profile).embed(png);
    return 0;
}

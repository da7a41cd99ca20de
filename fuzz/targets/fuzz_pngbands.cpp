// Arbitrary bytes read as a PNG file, band by band: no crash, no sanitizer report, and every
// failure one line of ours.

#include "bandsupport.h"
#include "engine/sources/pngbands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parketon;
    static fuzz::InputFile input("png");
    const QString& path = input.Write(data, size);
    fuzz::ReadBands(path, [&] { return engine::OpenPngBands(path, 0xFF336699); });
    return 0;
}

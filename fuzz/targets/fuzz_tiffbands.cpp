// Arbitrary bytes read as a TIFF file, band by band: no crash, no sanitizer report, and every
// failure one line of ours.

#include "bandsupport.h"
#include "engine/sources/tiffbands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parketon;
    static fuzz::InputFile input("tiff");
    const QString& path = input.Write(data, size);
    fuzz::ReadBands(path, [&] { return engine::OpenTiffBands(path, 0xFF336699); });
    return 0;
}

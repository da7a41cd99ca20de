// Arbitrary bytes read as a PNG file, band by band: no crash, no sanitizer report, and every
// failure one line of ours; read again in colour and keeping grey, whose rows widened are the
// colour ones.

#include "bandsupport.h"
#include "engine/sources/pngbands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parketon;
    static fuzz::InputFile input("png");
    const QString& path = input.Write(data, size);
    fuzz::ReadBands(path, [&] { return engine::OpenPngBands(path, 0xFF336699); });
    // Each input keeps one depth: every conversion to a grey layout, alpha laid over a grey.
    static constexpr engine::PixelLayout kKeep[] = {
        engine::PixelLayout::Bgr8, engine::PixelLayout::Bgra8, engine::PixelLayout::Rgba16};
    const engine::PixelLayout keep = kKeep[size % 3];
    fuzz::ReadBandsGreyAndColour(
        path, [&](bool grey) { return engine::OpenPngBands(path, 0xFF777777, keep, grey); });
    return 0;
}

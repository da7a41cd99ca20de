// Arbitrary bytes read as a JPEG file, band by band: no crash, no sanitizer report, and every
// failure one line of ours; read again in colour and keeping grey, whose rows widened are the
// colour ones.

#include "bandsupport.h"
#include "engine/sources/jpegbands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parketon;
    static fuzz::InputFile input("jpeg");
    const QString& path = input.Write(data, size);
    fuzz::ReadBands(path, [&] { return engine::OpenJpegBands(path); });
    fuzz::ReadBandsGreyAndColour(path,
                                 [&](bool grey) { return engine::OpenJpegBands(path, grey); });
    return 0;
}

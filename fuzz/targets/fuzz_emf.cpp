// Enhanced metafiles: the metafile reader (and libemf2svg and Qt Svg behind it) on the bytes
// LoadPicture reads whole. The record type and signature are set on every input long enough
// to hold them, so the fuzzer spends its time past the recognition step.

#include "picture/readers.h"
#include "picturecheck.h"

using namespace parketon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes = fuzz::Bytes(data, size);
    if (bytes.size() >= 88) {
        const char type[4] = {1, 0, 0, 0};
        const char signature[4] = {' ', 'E', 'M', 'F'};
        bytes.replace(0, 4, QByteArrayView(type, 4));
        bytes.replace(40, 4, QByteArrayView(signature, 4));
    }
    fuzz::CheckPictureLoad([&] { return picture::detail::ReadMetafile(bytes); },
                           picture::PictureKind::Metafile,
                           {QStringLiteral("Metafile is not valid")});
    return 0;
}

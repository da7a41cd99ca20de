// Placeable old-style metafiles: the metafile reader (and libwmf behind it) on the bytes
// LoadPicture reads whole. The key and the header checksum are set on every input long
// enough to hold them, so the fuzzer spends its time in the records.

#include "picture/readers.h"
#include "picturecheck.h"

using namespace parketon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes = fuzz::Bytes(data, size);
    if (bytes.size() >= 22) {
        const unsigned char key[4] = {0xD7, 0xCD, 0xC6, 0x9A};
        bytes.replace(0, 4, QByteArrayView(key, 4));
        quint16 checksum = 0;
        for (int i = 0; i < 20; i += 2)
            checksum ^= quint16(uchar(bytes[i]) | uchar(bytes[i + 1]) << 8);
        bytes[20] = char(checksum & 0xFF);
        bytes[21] = char(checksum >> 8);
    }
    fuzz::CheckPictureLoad([&] { return picture::detail::ReadMetafile(bytes); },
                           picture::PictureKind::Metafile,
                           {QStringLiteral("Metafile is not valid")});
    return 0;
}

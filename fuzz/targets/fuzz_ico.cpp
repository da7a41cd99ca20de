// Icon files: the icon reader on the bytes LoadPicture reads whole.

#include "picture/readers.h"
#include "picturecheck.h"

using namespace parketon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::Bytes(data, size);
    fuzz::CheckPictureLoad(
        [&] { return picture::detail::ReadIcon(bytes); }, picture::PictureKind::Icon,
        {QStringLiteral("Icon image is not valid"), QStringLiteral("Stream read error")});
    return 0;
}

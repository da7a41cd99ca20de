// Bitmap files through LoadPicture, the way the program opens them (from a file).

#include "picture/readers.h"
#include "picturecheck.h"

using namespace parketon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile input("bmp");
    const QString& path = input.Write(data, size);
    fuzz::CheckPictureLoad(
        [&] {
            const picture::Picture p = picture::LoadPicture(path);
            // LoadPicture hands out the reader's data; compare through the public view.
            auto copy = std::make_shared<picture::Picture::Data>();
            copy->kind = p.kind();
            copy->size = QSize(p.width(), p.height());
            copy->bitmap = p.bitmap();
            return std::shared_ptr<const picture::Picture::Data>(copy);
        },
        picture::PictureKind::Bitmap,
        {QStringLiteral("Bitmap image is not valid"), QStringLiteral("Stream read error")});
    return 0;
}

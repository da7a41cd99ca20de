// YOLO label files through ParseYoloLabels for a 640 x 480 picture, with and without class
// names, and class-name files (text and YAML). Failures name the file; every set holds valid,
// finite shapes of listed classes, which clip to a window without leaving it.

#include "core/errors.h"
#include "engine/labels/yoloreader.h"
#include "labelcheck.h"

using namespace parketon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString path = QStringLiteral("a.txt");
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList names{QStringLiteral("cat"), QStringLiteral("dog"), QStringLiteral("x")};
    for (const QStringList* classes : {static_cast<const QStringList*>(nullptr), &names}) {
        try {
            fuzz::CheckLabelSet(engine::ParseYoloLabels(text, path, 640, 480, classes));
        } catch (const Error& e) {
            PARKETON_REQUIRE(classes != nullptr && e.message().startsWith(u"\"a.txt\", line "),
                             e.message());
        }
    }
    for (const bool yaml : {false, true}) {
        try {
            const QStringList read = engine::ParseYoloClasses(text, path, yaml);
            PARKETON_REQUIRE(!read.isEmpty(), QString());
        } catch (const Error& e) {
            PARKETON_REQUIRE(e.message().startsWith(u"\"a.txt\""), e.message());
        }
    }
    return 0;
}

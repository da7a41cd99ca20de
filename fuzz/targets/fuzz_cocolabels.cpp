// COCO label files through ParseCocoLabels, as parketon-cut --labels reads them, for two
// pictures. It fails only with a message naming the file; every set it gives holds valid,
// finite shapes of listed categories, which clip to a window without leaving it.

#include "core/errors.h"
#include "engine/labels/cocoreader.h"
#include "labelcheck.h"

using namespace parketon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString path = QStringLiteral("labels.json");
    static const QStringList pictures{QStringLiteral("/p/a.png"), QStringLiteral("b.jpg")};
    std::vector<std::optional<engine::LabelSet>> sets;
    try {
        sets = engine::ParseCocoLabels(reinterpret_cast<const char*>(data), size, path, pictures);
    } catch (const Error& e) {
        PARKETON_REQUIRE(e.message().startsWith(u"\"labels.json\": "), e.message());
        return 0;
    }
    PARKETON_REQUIRE(sets.size() == 2, QString());
    for (const auto& set : sets) {
        if (set) fuzz::CheckLabelSet(*set);
    }
    return 0;
}

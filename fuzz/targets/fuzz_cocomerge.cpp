// COCO files through MergeCocoTexts, as parketon-join --merge-coco reads them: the input split
// at its first NUL into two files. It fails only with an Error naming one of them, and what it
// writes is always one JSON object with the three arrays.

#include "core/errors.h"
#include "engine/labels/cocomerge.h"
#include "fuzzsupport.h"

#include <rapidjson/document.h>

#include <string>
#include <string_view>

using namespace parketon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = all.find('\0');
    std::vector<std::string_view> inputs{all.substr(0, nul)};
    if (nul != std::string_view::npos) inputs.push_back(all.substr(nul + 1));
    const QStringList names{QStringLiteral("a.json"), QStringLiteral("b.json")};
    std::string out;
    try {
        engine::MergeCocoTexts(inputs, names.mid(0, static_cast<qsizetype>(inputs.size())), out);
    } catch (const Error& e) {
        PARKETON_REQUIRE(e.message().startsWith(QStringLiteral("\"a.json\"")) ||
                             e.message().startsWith(QStringLiteral("\"b.json\"")),
                         e.message());
        return 0;
    }
    rapidjson::Document merged;
    merged.Parse(out.data(), out.size());
    PARKETON_REQUIRE(!merged.HasParseError() && merged.IsObject() &&
                         merged["annotations"].IsArray() && merged["images"].IsArray() &&
                         merged["categories"].IsArray(),
                     QString::fromStdString(out.substr(0, 200)));
    return 0;
}

// A pyramid's description files through ReadPyramidDescription, as parketon-join reads them
// (the first byte chooses which: .dzi, ImageProperties.xml, info.json, vips-properties.xml).
// It fails only with "Pyramid description "..." is not valid: ..."; what it accepts has
// positive sides and tile size, a layout that matches the file, and a plan can be made of it
// (or the plan refuses it with its own error, never a crash).

#include "core/errors.h"
#include "engine/join/pyramiddescription.h"
#include "engine/plan/pyramidplan.h"
#include "fuzzsupport.h"

using namespace parketon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const QString names[] = {
        QStringLiteral("/p/base.dzi"), QStringLiteral("/p/base/ImageProperties.xml"),
        QStringLiteral("/p/base/info.json"), QStringLiteral("/p/base/vips-properties.xml")};
    const QString& name = names[data[0] % 4];
    const QByteArray bytes = fuzz::Bytes(data + 1, size - 1);
    engine::PyramidDescription d;
    try {
        d = engine::ReadPyramidDescription(name, bytes);
    } catch (const engine::EPyramidDescription& e) {
        const QString prefix =
            QStringLiteral("Pyramid description \"%1\" is not valid: ").arg(name);
        PARKETON_REQUIRE(e.message().startsWith(prefix) && e.message().size() > prefix.size(),
                         e.message());
        return 0;
    }
    PARKETON_REQUIRE(d.width > 0 && d.height > 0, name);
    PARKETON_REQUIRE(!d.tileSize || *d.tileSize > 0, name);
    PARKETON_REQUIRE(d.overlap >= 0, name);
    PARKETON_REQUIRE(!d.levels || (*d.levels >= 1 && *d.levels <= 32), name);
    PARKETON_REQUIRE(!d.extension || !d.extension->isEmpty(), name);
    using engine::PyramidLayout;
    switch (data[0] % 4) {
        case 0:
            PARKETON_REQUIRE(d.layout == PyramidLayout::Dz && d.tileSize, name);
            break;
        case 1:
            PARKETON_REQUIRE(d.layout == PyramidLayout::Zoomify && d.tileSize, name);
            break;
        case 2:
            PARKETON_REQUIRE(
                (d.layout == PyramidLayout::Iiif || d.layout == PyramidLayout::Iiif3) &&
                    d.tileSize && d.levels,
                name);
            break;
        default:
            PARKETON_REQUIRE(d.layout == PyramidLayout::Google && !d.tileSize, name);
            break;
    }
    // A plan of small pictures only: a large one is only slow.
    if (std::int64_t{d.width} * d.height > (1 << 20)) return 0;
    engine::PyramidOptions options;
    options.layout = d.layout;
    options.tileSize = d.tileSize.value_or(256);
    options.overlap = d.overlap;
    try {
        const engine::PyramidPlan plan(d.width, d.height, options);
        PARKETON_REQUIRE(plan.levelCount() >= 1, name);
    } catch (const Error&) {
    }
    return 0;
}

// Arbitrary bytes read as a pyramidal TIFF: its levels listed (SubIFDs, reduced-resolution
// pages), each level read band by band, and one reduced by a box filter: no crash, no sanitizer
// report, every failure one line of ours, and every level smaller than the first.

#include "bandsupport.h"
#include "engine/sources/levelchoice.h"
#include "engine/sources/reducedbands.h"
#include "engine/sources/tiffbands.h"

#include "core/fileopen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parketon;
    static fuzz::InputFile input("tif");
    const QString& path = input.Write(data, size);
    std::vector<engine::TiffLevel> levels;
    engine::TiffResolution resolution;
    try {
        const engine::FileHandle file(OpenRegularFile(path));
        levels = engine::ListTiffLevels(path, file.get(), &resolution);
    } catch (const Error& e) {
        fuzz::CheckedMessage(e);
        return 0;
    }
    PARKETON_REQUIRE(!levels.empty(), QStringLiteral("no level listed"));
    PARKETON_REQUIRE(!resolution.mppX || *resolution.mppX > 0, QStringLiteral("a bad mpp"));
    for (std::size_t k = 1; k < levels.size(); ++k) {
        PARKETON_REQUIRE(levels[k].width < levels[0].width || levels[k].height < levels[0].height,
                         QStringLiteral("a level as large as the first"));
    }
    const auto openLevel = [&](std::uint64_t directory) {
        engine::FileHandle file(OpenRegularFile(path));
        return engine::OpenTiffLevelBands(path, file, directory, 0xFF336699);
    };
    for (std::size_t k = 0; k < std::min<std::size_t>(levels.size(), 4); ++k) {
        fuzz::ReadBands(path, [&] { return openLevel(levels[k].directory); });
    }
    fuzz::ReadBands(path, [&]() -> std::unique_ptr<engine::BandSource> {
        auto source = openLevel(levels.back().directory);
        if (source->width() < 2 || source->height() < 2) return source;
        return std::make_unique<engine::ReducedBands>(std::move(source), 2);
    });
    return 0;
}

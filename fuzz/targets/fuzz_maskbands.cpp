// Arbitrary bytes read as a mask (PNG or BMP of values), and as a mask tile from memory (as a
// join reads them from an archive): no crash, no sanitizer report, every failure one line of
// ours; a mask that reads is read whole in bands, at its size and repeated to twice its size,
// and its first rows made into a mask tile that reads back as the same values in the same form,
// from a file and from memory alike.

#include "engine/masks/maskbands.h"
#include "engine/masks/masktile.h"
#include "fuzzsupport.h"

#include <algorithm>
#include <vector>

namespace {

using namespace parketon;

QString Checked(const Error& e) {
    PARKETON_REQUIRE(!e.message().isEmpty(), QStringLiteral("an empty message"));
    PARKETON_REQUIRE(!e.message().contains(u'\n'), e.message());
    return e.message();
}

std::vector<unsigned char> ReadAll(engine::BandSource& source, std::size_t bytes) {
    const auto stride = static_cast<std::size_t>(source.width()) * bytes;
    std::vector<unsigned char> rows(stride * static_cast<std::size_t>(source.height()));
    for (int top = 0; top < source.height(); top += 16) {
        const int count = std::min(16, source.height() - top);
        source.readRows(top, count, rows.data() + stride * static_cast<std::size_t>(top), stride);
    }
    source.verifyRest();
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile input("mask");
    static fuzz::InputFile tile("tile.png");
    const QString& path = input.Write(data, size);
    try {
        const engine::MaskImage image = engine::DecodeMaskPng({data, size}, path, 1 << 20);
        PARKETON_REQUIRE(image.values.size() == image.format.bytesPerValue() *
                                                    static_cast<std::size_t>(image.width) *
                                                    static_cast<std::size_t>(image.height),
                         QStringLiteral("a decoded tile of the wrong size"));
    } catch (const Error& e) {
        (void)Checked(e);
    }
    try {
        const engine::MaskHeader header = engine::ReadMaskHeader(path);
        if (std::int64_t{header.width} * header.height > (1 << 20)) return 0;
        const std::size_t bytes = header.format.bytesPerValue();
        const auto source = engine::OpenMaskBands(header);
        const std::vector<unsigned char> values = ReadAll(*source, bytes);
        for (std::size_t at = 0; at < values.size(); at += bytes) {
            unsigned value = values[at];
            if (bytes == 2) value = values[at] | unsigned{values[at + 1]} << 8;
            PARKETON_REQUIRE(value <= header.format.mostValue(),
                             QStringLiteral("a value past the depth"));
        }
        const auto twice = engine::ReplicatedBands(engine::OpenMaskBands(header), 2, 2,
                                                   header.width * 2, header.height * 2);
        const std::vector<unsigned char> big = ReadAll(*twice, bytes);
        const std::size_t stride = static_cast<std::size_t>(header.width) * bytes;
        PARKETON_REQUIRE(std::equal(values.begin(), values.begin() + static_cast<long>(bytes),
                                    big.begin() + static_cast<long>(bytes)),
                         QStringLiteral("a value not repeated"));

        const int rows = std::min(header.height, 5);
        engine::MaskTileEncoder encoder(header.format);
        const auto png = encoder.encode({values.data(), header.width, rows, stride},
                                        header.width + 1, rows + 1, 0);
        const engine::MaskHeader back = engine::ReadMaskHeader(tile.Write(png.data(), png.size()));
        PARKETON_REQUIRE(back.format.bitDepth == header.format.bitDepth &&
                             back.format.palette == header.format.palette,
                         QStringLiteral("a mask tile of another form"));
        const auto backSource = engine::OpenMaskBands(back);
        const std::vector<unsigned char> tileValues = ReadAll(*backSource, bytes);
        const engine::MaskImage inMemory = engine::DecodeMaskPng(png, path, 1 << 20);
        PARKETON_REQUIRE(inMemory.values == tileValues && inMemory.format == back.format,
                         QStringLiteral("the tile from memory differs from the tile's file"));
        const std::size_t tileStride = static_cast<std::size_t>(back.width) * bytes;
        for (int y = 0; y < rows; ++y) {
            PARKETON_REQUIRE(std::equal(values.begin() + static_cast<long>(stride * y),
                                        values.begin() + static_cast<long>(stride * (y + 1)),
                                        tileValues.begin() + static_cast<long>(tileStride * y)),
                             QStringLiteral("row %1 of the tile differs").arg(y));
        }
    } catch (const Error& e) {
        (void)Checked(e);
    }
    return 0;
}

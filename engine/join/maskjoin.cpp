#include "engine/join/maskjoin.h"

#include "engine/masks/masklayer.h"
#include "engine/output/archivereader.h"
#include "engine/output/tilefile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace parketon::engine {

namespace {

// Mask tiles are PNG files of at most this many bytes: more is no tile of ours.
constexpr std::size_t kMostMaskTileBytes = std::size_t{1} << 30;

// The files of one mask layer, read tile by tile in plan order (row by row, as a cut writes
// them): from their folders, or from the archive read forward once. The one place a layer's
// tiles are looked up: WebDataset shards (members KEY.NAME.png) are another branch of read().
class LayerFiles {
public:
    LayerFiles(const TileSet& tiles, const QString& name) : tiles_(tiles), name_(name) {
        if (!tiles.archive.isEmpty()) archive_ = std::make_unique<ArchiveReader>(tiles.archive);
    }

    // The path of the mask tile of `info`, empty for a tile no manifest lists.
    QString pathOf(const TileInfo& info) const {
        const QString picture = tiles_.fileOf(info);
        if (picture.isEmpty()) return {};
        return QFile::decodeName(QByteArray::fromStdString(
            MaskTileFile(QFile::encodeName(picture).toStdString(), name_)));
    }

    // The bytes of the mask tile at `path`; nothing when it is not there.
    std::optional<std::vector<std::uint8_t>> read(const QString& path) {
        if (archive_) {
            const std::string entry =
                QFile::encodeName(path.mid(tiles_.archive.size() + 1)).toStdString();
            if (!archive_->find(entry)) return std::nullopt;
            return archive_->readAll(kMostMaskTileBytes);
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray bytes = file.readAll();
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }

private:
    const TileSet& tiles_;
    QString name_;
    std::unique_ptr<ArchiveReader> archive_;
};

std::uint32_t ValueAt(const unsigned char* row, int x, std::size_t bytes) {
    if (bytes == 1) return row[x];
    std::uint16_t value;
    std::memcpy(&value, row + 2 * static_cast<std::size_t>(x), 2);
    return value;
}

[[noreturn]] void Mismatch(const QString& file, const QString& what) {
    throw ETileMismatch(
        QStringLiteral("Mask tile \"%1\" %2").arg(QFileInfo(file).absoluteFilePath(), what));
}

// The bytes of the mask tile at `path`, which must be there.
std::vector<std::uint8_t> ReadTile(LayerFiles& files, const QString& path) {
    std::optional<std::vector<std::uint8_t>> bytes = files.read(path);
    if (!bytes) Mismatch(path, QStringLiteral("is missing"));
    return std::move(*bytes);
}

// A mask tile's bytes decoded and checked to be of the mask's form and the tile's size.
MaskImage DecodeTile(const std::vector<std::uint8_t>& bytes, const QString& path,
                     const MaskFormat& format, const TileInfo& info) {
    MaskImage tile;
    try {
        tile = DecodeMaskPng(bytes, path, std::int64_t{info.width} * info.height);
    } catch (const ETileMismatch&) {
        throw;
    } catch (const Error& error) {
        throw ETileMismatch(error.message());
    }
    if (!(tile.format == format)) {
        Mismatch(path,
                 QStringLiteral("is not of its mask's form (%1-bit %2)")
                     .arg(format.bitDepth)
                     .arg(format.palette ? QStringLiteral("palette") : QStringLiteral("grey")));
    }
    if (tile.width != info.width || tile.height != info.height) {
        Mismatch(path, QStringLiteral("is %1 x %2 pixels, not %3 x %4")
                           .arg(tile.width)
                           .arg(tile.height)
                           .arg(info.width)
                           .arg(info.height));
    }
    return tile;
}

void VerifyLayer(const TileSet& tiles, const ManifestMask& mask, const std::atomic<bool>* stop) {
    const CutPlan& plan = tiles.plan;
    const MaskHeader header = ReadMaskHeader(mask.file);
    const std::optional<MaskScale> scale =
        MaskScaleFor(plan.pictureWidth, plan.pictureHeight, header.width, header.height);
    if (!scale || scale->factorX != mask.factorX || scale->factorY != mask.factorY) {
        throw ETileMismatch(QStringLiteral("Mask \"%1\" is %2 x %3 pixels: not the mask the "
                                           "tiles were cut with")
                                .arg(QFileInfo(mask.file).absoluteFilePath())
                                .arg(header.width)
                                .arg(header.height));
    }
    const std::unique_ptr<BandSource> source =
        ReplicatedBands(OpenMaskBands(header), scale->factorX, scale->factorY, plan.pictureWidth,
                        plan.pictureHeight);
    source->readOnlyForward();
    const std::size_t bytes = header.format.bytesPerValue();
    const std::size_t stride = bytes * static_cast<std::size_t>(plan.pictureWidth);
    LayerFiles files(tiles, mask.name);
    // Two bands, the rows overlapping tiles share copied from the one above.
    std::vector<unsigned char> bands[2];
    Span spans[2];
    for (int row = 0; row < plan.rows; ++row) {
        if (stop != nullptr && stop->load()) throw EAbort();
        const int k = row % 2;
        const Span span = RowSpan(plan, row);
        std::vector<unsigned char>& band = bands[k];
        band.resize(stride * static_cast<std::size_t>(span.length));
        int from = span.start;
        if (row > 0) {
            const Span above = spans[1 - k];
            const int aboveEnd = above.start + above.length;
            if (span.start >= above.start && span.start < aboveEnd) {
                const int shared = std::min(span.start + span.length, aboveEnd) - span.start;
                std::memcpy(band.data(),
                            bands[1 - k].data() +
                                stride * static_cast<std::size_t>(span.start - above.start),
                            stride * static_cast<std::size_t>(shared));
                from += shared;
            }
        }
        if (from < span.start + span.length) {
            source->readRows(from, span.start + span.length - from,
                             band.data() + stride * static_cast<std::size_t>(from - span.start),
                             stride);
        }
        spans[k] = span;
        for (int col = 0; col < plan.columns; ++col) {
            const TileInfo info = PlanTile(plan, col, row);
            const auto at = static_cast<std::size_t>(info.index);
            const QString path = files.pathOf(info);
            if (path.isEmpty() || tiles.blank[at]) continue;
            if (at < tiles.sparseTiles.size() && tiles.sparseTiles[at]) continue;
            const MaskImage tile = DecodeTile(ReadTile(files, path), path, header.format, info);
            const std::size_t tileStride = bytes * static_cast<std::size_t>(tile.width);
            const int width = info.width - info.padRight;
            const int height = info.height - info.padBottom;
            for (int y = 0; y < info.height; ++y) {
                const unsigned char* got =
                    tile.values.data() + tileStride * static_cast<std::size_t>(y);
                const unsigned char* want =
                    y < height
                        ? band.data() + stride * static_cast<std::size_t>(info.y - span.start + y) +
                              bytes * static_cast<std::size_t>(info.x)
                        : nullptr;
                for (int x = 0; x < info.width; ++x) {
                    const std::uint32_t expected =
                        want != nullptr && x < width ? ValueAt(want, x, bytes) : mask.padding;
                    const std::uint32_t value = ValueAt(got, x, bytes);
                    if (value != expected) {
                        Mismatch(path, QStringLiteral("holds %1 at pixel (%2, %3), where mask "
                                                      "\"%4\" holds %5")
                                           .arg(value)
                                           .arg(x)
                                           .arg(y)
                                           .arg(QFileInfo(mask.file).absoluteFilePath())
                                           .arg(expected));
                    }
                }
            }
        }
    }
    source->verifyRest();
}

}  // namespace

void VerifyMaskTiles(const TileSet& tiles, const std::atomic<bool>* stop) {
    for (const ManifestMask& mask : tiles.masks) VerifyLayer(tiles, mask, stop);
}

void JoinMaskTiles(const TileSet& tiles, const QString& name, const QString& out) {
    const auto mask = std::find_if(tiles.masks.begin(), tiles.masks.end(),
                                   [&](const ManifestMask& m) { return m.name == name; });
    if (mask == tiles.masks.end()) {
        QStringList names;
        for (const ManifestMask& m : tiles.masks) names << m.name;
        throw UsageError(QStringLiteral("--layer %1: the cut has %2")
                             .arg(name, names.isEmpty() ? QStringLiteral("no masks")
                                                        : QStringLiteral("masks ") +
                                                              names.join(QStringLiteral(", "))));
    }
    const CutPlan& plan = tiles.plan;
    const int width = (plan.pictureWidth + mask->factorX - 1) / mask->factorX;
    const int height = (plan.pictureHeight + mask->factorY - 1) / mask->factorY;
    LayerFiles files(tiles, name);
    std::optional<MaskFormat> format;
    std::size_t bytes = 1;
    std::vector<unsigned char> values;
    std::vector<bool> set;  // by mask pixel: taken from a tile already
    for (int row = 0; row < plan.rows; ++row) {
        for (int col = 0; col < plan.columns; ++col) {
            const TileInfo info = PlanTile(plan, col, row);
            const QString path = files.pathOf(info);
            if (path.isEmpty() || tiles.blank[static_cast<std::size_t>(info.index)]) continue;
            if (static_cast<std::size_t>(info.index) < tiles.sparseTiles.size() &&
                tiles.sparseTiles[static_cast<std::size_t>(info.index)])
                continue;
            const std::vector<std::uint8_t> data = ReadTile(files, path);
            if (!format) {
                // The first tile says the mask's form; every other must be of it.
                try {
                    format =
                        DecodeMaskPng(data, path, std::int64_t{info.width} * info.height).format;
                } catch (const Error& error) {
                    throw ETileMismatch(error.message());
                }
                bytes = format->bytesPerValue();
                values.assign(bytes * static_cast<std::size_t>(width) * height, 0);
                set.assign(static_cast<std::size_t>(width) * height, false);
            }
            const MaskImage tile = DecodeTile(data, path, *format, info);
            const std::size_t tileStride = bytes * static_cast<std::size_t>(tile.width);
            for (int y = 0; y < info.height - info.padBottom; ++y) {
                for (int x = 0; x < info.width - info.padRight; ++x) {
                    const std::uint32_t value = ValueAt(
                        tile.values.data() + tileStride * static_cast<std::size_t>(y), x, bytes);
                    const auto at = static_cast<std::size_t>((info.y + y) / mask->factorY) * width +
                                    static_cast<std::size_t>((info.x + x) / mask->factorX);
                    unsigned char* slot = values.data() + bytes * at;
                    if (set[at] && ValueAt(slot, 0, bytes) != value) {
                        Mismatch(path, QStringLiteral("holds %1 at pixel (%2, %3), where another "
                                                      "tile holds %4")
                                           .arg(value)
                                           .arg(x)
                                           .arg(y)
                                           .arg(ValueAt(slot, 0, bytes)));
                    }
                    if (bytes == 1) {
                        *slot = static_cast<unsigned char>(value);
                    } else {
                        const auto wide = static_cast<std::uint16_t>(value);
                        std::memcpy(slot, &wide, 2);
                    }
                    set[at] = true;
                }
            }
        }
    }
    if (!format) {
        throw Error(QStringLiteral("Mask \"%1\" has no tile to rebuild it from").arg(name));
    }
    if (std::find(set.begin(), set.end(), false) != set.end()) {
        throw Error(QStringLiteral("Mask \"%1\" is not covered by its tiles (tiles left out, or "
                                   "--edge drop)")
                        .arg(name));
    }
    MaskTileEncoder encoder(*format);
    const auto png = encoder.encode({values.data(), width, height, bytes * std::size_t(width)},
                                    width, height, 0);
    WriteTileFile(out, png);
}

}  // namespace parketon::engine

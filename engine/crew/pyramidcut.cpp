#include "engine/crew/pyramidcut.h"

#include "core/errors.h"
#include "engine/crew/crew.h"
#include "engine/crew/iiiffull.h"
#include "engine/crew/inorder.h"
#include "engine/crew/pyramidbuilder.h"
#include "engine/crew/tilelist.h"
#include "engine/pixels/blank.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace parketon::engine {

std::int64_t PyramidWorkTiles(const PyramidPlan& plan, const PyramidWork& work) {
    std::int64_t tiles = 0;
    for (int level = 0; level < plan.levelCount(); ++level) {
        const auto [first, end] = work.tileRows[static_cast<std::size_t>(level)];
        for (int row = first; row < end; ++row) {
            for (int col = plan.level(level).firstColumn; col < plan.level(level).endColumn();
                 ++col) {
                if (plan.ownsName(level, col, row)) ++tiles;
            }
        }
    }
    return tiles;
}

namespace {

// A tile copied out of the builder's rows, waiting for the crew.
struct TileCopy {
    PixelLayout layout = PixelLayout::Bgr8;
    std::vector<std::uint8_t> pixels;  // rows of `layout`, one after the other
};

std::span<const std::uint8_t> Bytes(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

}  // namespace

PyramidCutResult CutPyramid(BandSource& source, const PyramidPlan& plan, const PyramidWork& work,
                            const PyramidCutSettings& settings, TileSink& sink,
                            const PyramidProgressFn& progress, const std::atomic<bool>* stop) {
    PyramidCutResult result;
    const std::int64_t total = PyramidWorkTiles(plan, work);
    // Records do not move once made: the crew's tasks point at them.
    result.records.resize(static_cast<std::size_t>(total));
    std::int64_t done = 0;
    std::int64_t reported = 0;
    const int jobs = std::max(1, settings.jobs);
    // IIIF's whole-picture images come with the metadata files, from the run that writes them.
    std::unique_ptr<IiifFullMaker> full;
    if (work.textFiles && !IiifFullImages(plan).empty()) {
        full = std::make_unique<IiifFullMaker>(plan, source.layout());
    }
    InOrder ordered(sink);
    ordered.prepare(jobs);
    std::vector<std::unique_ptr<TileEncoder>> encoders;
    for (int k = 0; k < jobs; ++k) {
        encoders.push_back(std::make_unique<TileEncoder>(settings.format, settings.encoder));
    }
    {
        // The queue is bounded: the builder waits when the crew falls behind, and memory stays
        // at a few dozen tiles.
        Crew::Group tiles;  // before the crew, which lets the tiles in flight finish
        Crew crew(jobs, stop, 64);
        const auto add = [&](int level, int col, int row, const DeepPixels& pixels) {
            if (crew.stopping()) throw EAbort();  // ends the build; a failure is thrown below
            TileRecord& record = result.records[static_cast<std::size_t>(done)];
            record.order = static_cast<std::uint64_t>(done);
            record.level = level;
            record.info.col = col;
            record.info.row = row;
            record.info.width = pixels.width;
            record.info.height = pixels.height;
            record.files = {QFile::encodeName(plan.tilePath(level, col, row)).toStdString()};
            if (const QString alias = plan.tileAlias(level, col, row); !alias.isEmpty()) {
                record.files.push_back(QFile::encodeName(alias).toStdString());
            }
            ++done;
            if (settings.skipBlank &&
                RowsBlank(pixels.top, pixels.stride, pixels.width, pixels.height, pixels.layout,
                          settings.blankBackground, *settings.skipBlank)) {
                // Its pixels are still in the levels above, which are made from every pixel.
                // One that an earlier run wrote would contradict tiles.json: taken away.
                record.blank = true;
                if (settings.resume) ordered.remove(record);
                ordered.put(-1, record, {});
            } else if (settings.resume && ordered.holds(-1, record)) {
                // Kept, but made by a run that may have read the same damaged picture (one
                // killed before its failure): a failure now takes it back with those written.
                record.kept = true;
                ordered.put(-1, record, {});
            } else {
                auto copy = std::make_shared<TileCopy>();
                copy->layout = pixels.layout;
                const auto rowBytes =
                    BytesPerPixel(pixels.layout) * static_cast<std::size_t>(pixels.width);
                copy->pixels.resize(rowBytes * static_cast<std::size_t>(pixels.height));
                for (int y = 0; y < pixels.height; ++y) {
                    std::memcpy(copy->pixels.data() + rowBytes * static_cast<std::size_t>(y),
                                pixels.top + pixels.stride * y, rowBytes);
                }
                crew.add(tiles, [&, copy](int worker) {
                    TileEncoder& encoder = *encoders[static_cast<std::size_t>(worker)];
                    const auto stride = static_cast<std::ptrdiff_t>(BytesPerPixel(copy->layout)) *
                                        record.info.width;
                    const LayerBytes encoded =
                        copy->layout == PixelLayout::Bgr8
                            ? encoder.encode({copy->pixels.data(), record.info.width,
                                              record.info.height, stride})
                            : encoder.encodeDeep({copy->pixels.data(), record.info.width,
                                                  record.info.height, stride, copy->layout});
                    // The same bytes under each of the tile's names.
                    const LayerBytes bytes[] = {encoded, encoded};
                    ordered.put(worker, record,
                                std::span<const LayerBytes>(bytes, record.files.size()));
                    record.written = true;
                });
            }
            // Progress about every 1% (and at the end), not per tile.
            if (progress &&
                (done - reported >= std::max<std::int64_t>(1, total / 100) || done == total)) {
                reported = done;
                progress(done, total);
            }
        };
        const auto takeBack = [&] {
            crew.wait(tiles);
            for (std::int64_t k = 0; k < done; ++k) {
                const TileRecord& record = result.records[static_cast<std::size_t>(k)];
                if (record.written || record.kept) ordered.remove(record);
            }
        };
        source.decodeInParallel(crew.parallel());
        const auto offerBack = qScopeGuard([&] { source.decodeInParallel({}); });
        try {
            BuildPyramid(source, plan, work, add,
                         full ? PyramidRowTap([&full](int level, int, const std::uint8_t* row) {
                             full->addRow(level, row);
                         })
                              : PyramidRowTap());
            source.verifyRest();
        } catch (const EAbort&) {
            crew.wait(tiles);
            if (crew.failed()) takeBack();
            crew.rethrow();
            throw;
        } catch (...) {
            takeBack();
            throw;
        }
        crew.wait(tiles);
        for (int worker = 0; worker < jobs; ++worker) ordered.flush(worker);
        if (crew.failed()) takeBack();
        crew.rethrow();
        if (stop != nullptr && stop->load()) throw EAbort();
    }
    for (const TileRecord& record : result.records) {
        result.written += record.written ? 1 : 0;
        result.skipped += record.kept ? 1 : 0;
    }
    // The metadata files come after every tile, in a fixed order.
    if (full) {
        const std::vector<QByteArray> images = full->encode(settings.format, settings.encoder);
        for (std::size_t k = 0; k < images.size(); ++k) {
            for (const QString& path : full->images()[k].paths) {
                ordered.putFile(QFile::encodeName(path).toStdString(), Bytes(images[k]));
                ++result.written;
            }
        }
    }
    if (work.textFiles && settings.skipBlank) {
        const PyramidTextFile list =
            TileList(plan, result.records, *settings.skipBlank, settings.blankBackground);
        ordered.putFile(QFile::encodeName(list.path).toStdString(), Bytes(list.bytes));
        ++result.written;
    }
    if (work.textFiles) {
        for (const PyramidTextFile& file : plan.textFiles(source.layout())) {
            ordered.putFile(QFile::encodeName(file.path).toStdString(), Bytes(file.bytes));
            ++result.written;
        }
        if (!plan.blankTilePath().isEmpty()) {
            // Google's stand-in for missing tiles: always PNG, of the background, with its
            // alpha when that is not opaque (the tiles then have alpha too).
            const int size = plan.tileSize();
            const bool opaque = plan.background()[3] == 255;
            const std::size_t bytes = opaque ? 3 : 4;
            std::vector<std::uint8_t> blank(bytes * static_cast<std::size_t>(size) *
                                            static_cast<std::size_t>(size));
            for (std::size_t k = 0; k < blank.size(); k += bytes) {
                std::memcpy(blank.data() + k, plan.background().data(), bytes);
            }
            TileEncoder png(TileFormat::Png, settings.encoder);
            const auto stride = static_cast<std::ptrdiff_t>(bytes) * size;
            ordered.putFile(
                QFile::encodeName(plan.blankTilePath()).toStdString(),
                opaque ? png.encode({blank.data(), size, size, stride})
                       : png.encodeDeep({blank.data(), size, size, stride, PixelLayout::Bgra8}));
            ++result.written;
        }
    }
    return result;
}

}  // namespace parketon::engine

#include "engine/crew/gridcut.h"

#include "core/errors.h"
#include "engine/codecs/bmp.h"
#include "engine/crew/crew.h"
#include "engine/crew/inorder.h"
#include "engine/output/foldersink.h"
#include "engine/pixels/blank.h"
#include "engine/sources/alignedbands.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace parketon::engine {

std::pair<int, int> RowsToCut(const CutPlan& plan, const CutSettings& settings) {
    const int first = std::clamp(settings.firstRow, 0, plan.rows);
    const int end = settings.endRow < 0 ? plan.rows : std::clamp(settings.endRow, first, plan.rows);
    return {first, end};
}

namespace {

// What one thread of the crew keeps from tile to tile: its encoder, and the buffers it pads
// tiles in (reused while the tile size stays).
struct Workbench {
    Workbench(TileFormat format, const EncoderSettings& settings) : encoder(format, settings) {}
    TileEncoder encoder;
    std::unique_ptr<BmpImage> bmp;
    std::vector<std::uint8_t> padded;
    std::vector<MaskTileEncoder> masks;  // one a mask layer
};

// Gives a tile its share of tissue, and marks it sparse when the share is below the least
// asked; whether it is left out.
bool LeftOutByShare(const CutSettings& settings, TileRecord& record) {
    const auto at = static_cast<std::size_t>(record.info.index);
    if (at >= settings.shares.size()) return false;
    record.foreground = settings.shares[at];
    record.sparse = *record.foreground < settings.leastShare;
    return record.sparse;
}

// Whether no tile of the band whose records start at `first` is to be cut, by the choice of
// tiles or their share of tissue, so that its rows need not be read.
bool BandLeftOut(const CutSettings& settings, const std::vector<TileRecord>& records,
                 std::size_t first, std::size_t columns) {
    if (settings.wanted.empty() && settings.shares.empty()) return false;
    for (std::size_t col = 0; col < columns; ++col) {
        const auto at = static_cast<std::size_t>(records[first + col].info.index);
        const bool dropped = at < settings.wanted.size() && !settings.wanted[at];
        const bool sparse =
            at < settings.shares.size() && settings.shares[at] < settings.leastShare;
        if (!dropped && !sparse) return false;
    }
    return true;
}

// The columns of the band whose records start at `first` that its tiles to be cut need, as
// spans [first, end) in picture pixels, merged; empty when every tile is cut (the whole rows).
std::vector<std::pair<int, int>> NeededColumns(const CutSettings& settings,
                                               const std::vector<TileRecord>& records,
                                               std::size_t first, std::size_t columns) {
    std::vector<std::pair<int, int>> spans;
    bool leftOut = false;
    for (std::size_t col = 0; col < columns; ++col) {
        const TileRecord& record = records[first + col];
        const auto at = static_cast<std::size_t>(record.info.index);
        const bool dropped = at < settings.wanted.size() && !settings.wanted[at];
        const bool sparse =
            at < settings.shares.size() && settings.shares[at] < settings.leastShare;
        if (dropped || sparse) {
            leftOut = true;
            continue;
        }
        const int from = record.info.x;
        const int to = record.info.x + record.info.width - record.info.padRight;
        if (!spans.empty() && from <= spans.back().second) {
            spans.back().second = std::max(spans.back().second, to);
        } else {
            spans.emplace_back(from, to);
        }
    }
    if (!leftOut) spans.clear();
    return spans;
}

class GridCut {
public:
    GridCut(BandSource& source, const CutPlan& plan, const CutSettings& settings, TileSink& sink)
        : source_(source),
          plan_(plan),
          settings_(settings),
          sink_(sink),
          layout_(source.layout()),
          bpp_(BytesPerPixel(layout_)),
          background_(BackgroundPixel(layout_, settings.background)) {}

    // Makes the tile of `record` out of the band whose top row is `bandTop` and hands it on;
    // `masks` holds the same rows of each mask layer.
    void makeTile(int worker, TileRecord& record, const unsigned char* band, int bandTop,
                  std::size_t stride, const std::vector<const unsigned char*>& masks) {
        const auto at = static_cast<std::size_t>(record.info.index);
        if (at < settings_.wanted.size() && !settings_.wanted[at]) {
            record.dropped = true;
            sink_.put(worker, record, {});
            return;
        }
        if (LeftOutByShare(settings_, record)) {
            sink_.put(worker, record, {});
            return;
        }
        if (settings_.resume && sink_.holds(worker, record)) {
            record.kept = true;
            sink_.put(worker, record, {});
            return;
        }
        const TileInfo& info = record.info;
        const int width = info.width - info.padRight;
        const int height = info.height - info.padBottom;
        const unsigned char* content = band + stride * static_cast<std::size_t>(info.y - bandTop) +
                                       bpp_ * static_cast<std::size_t>(info.x);
        const auto rowStride = static_cast<std::ptrdiff_t>(stride);
        if (settings_.skipBlank && RowsBlank(content, rowStride, width, height, layout_,
                                             settings_.background, *settings_.skipBlank)) {
            record.blank = true;
            sink_.put(worker, record, {});
            return;
        }
        if (settings_.foreground) {
            const ForegroundRule& rule = *settings_.foreground;
            record.foreground = ForegroundShare(
                maskWindow(rule.mask, masks, info, bandTop),
                settings_.masks[rule.mask].header.format.bitDepth == 16, rule.values);
            if (*record.foreground < rule.least) {
                record.sparse = true;
                sink_.put(worker, record, {});
                return;
            }
        }
        Workbench& bench = *benches_[static_cast<std::size_t>(worker)];
        const bool padded = info.padRight > 0 || info.padBottom > 0;
        std::span<const std::uint8_t> bytes;
        if (layout_ == PixelLayout::Bgr8 && settings_.format == TileFormat::Bmp) {
            bytes = bmpTile(bench, info, content, stride);
        } else if (!padded) {
            bytes = layout_ == PixelLayout::Bgr8
                        ? bench.encoder.encode({content, info.width, info.height, rowStride})
                        : bench.encoder.encodeDeep(
                              {content, info.width, info.height, rowStride, layout_});
        } else {
            const std::uint8_t* tile = paddedTile(bench, info, content, stride);
            const auto tileStride = static_cast<std::ptrdiff_t>(bpp_) * info.width;
            bytes = layout_ == PixelLayout::Bgr8
                        ? bench.encoder.encode({tile, info.width, info.height, tileStride})
                        : bench.encoder.encodeDeep(
                              {tile, info.width, info.height, tileStride, layout_});
        }
        if (settings_.masks.empty()) {
            const LayerBytes layers[] = {bytes};
            sink_.put(worker, record, layers);
        } else {
            std::vector<LayerBytes> layers{bytes};
            for (std::size_t m = 0; m < settings_.masks.size(); ++m) {
                layers.push_back(bench.masks[m].encode(maskWindow(m, masks, info, bandTop),
                                                       info.width, info.height,
                                                       settings_.masks[m].padding));
            }
            sink_.put(worker, record, layers);
        }
        record.written = true;
    }

    void prepare(int writers) {
        for (int k = 0; k < writers; ++k) {
            benches_.push_back(std::make_unique<Workbench>(settings_.format, settings_.encoder));
            for (const MaskLayer& mask : settings_.masks)
                benches_.back()->masks.emplace_back(mask.header.format);
        }
    }

private:
    // The picture pixels of the tile in mask layer `m`, whose band starts at `bandTop`.
    MaskWindow maskWindow(std::size_t m, const std::vector<const unsigned char*>& masks,
                          const TileInfo& info, int bandTop) const {
        const std::size_t bytes = settings_.masks[m].header.format.bytesPerValue();
        const std::size_t stride = bytes * static_cast<std::size_t>(plan_.pictureWidth);
        return {masks[m] + stride * static_cast<std::size_t>(info.y - bandTop) +
                    bytes * static_cast<std::size_t>(info.x),
                info.width - info.padRight, info.height - info.padBottom, stride};
    }

    // A BMP file of the tile: its rows bottom-up with their padding to four bytes, the
    // background past the picture.
    std::span<const std::uint8_t> bmpTile(Workbench& bench, const TileInfo& info,
                                          const unsigned char* content, std::size_t stride) {
        if (!bench.bmp || bench.bmp->width() != info.width || bench.bmp->height() != info.height) {
            bench.bmp = std::make_unique<BmpImage>(info.width, info.height);
            bench.bmp->fillBlack();  // and the row padding stays 0 from here on
        }
        BmpImage& tile = *bench.bmp;
        if (info.padRight > 0 || info.padBottom > 0) {
            if ((settings_.background & 0xffffffu) == 0) {
                tile.fillBlack();
            } else {
                for (int y = 0; y < tile.height(); ++y) {
                    unsigned char* p = tile.row(y);
                    for (int x = 0; x < tile.width(); ++x, p += 3)
                        std::memcpy(p, background_.data(), 3);
                }
            }
        }
        const auto rowBytes = static_cast<std::size_t>(info.width - info.padRight) * 3;
        for (int k = 0; k < info.height - info.padBottom; ++k) {
            std::memcpy(tile.row(k), content + stride * static_cast<std::size_t>(k), rowBytes);
        }
        return tile.fileBytes();
    }

    // The tile's rows packed top-down, the background (with its alpha) past the picture.
    const std::uint8_t* paddedTile(Workbench& bench, const TileInfo& info,
                                   const unsigned char* content, std::size_t stride) const {
        const auto rowBytes = static_cast<std::size_t>(info.width) * bpp_;
        bench.padded.resize(rowBytes * static_cast<std::size_t>(info.height));
        const auto contentBytes = static_cast<std::size_t>(info.width - info.padRight) * bpp_;
        const int contentHeight = info.height - info.padBottom;
        for (int k = 0; k < info.height; ++k) {
            std::uint8_t* out = bench.padded.data() + rowBytes * static_cast<std::size_t>(k);
            std::size_t from = 0;
            if (k < contentHeight) {
                std::memcpy(out, content + stride * static_cast<std::size_t>(k), contentBytes);
                from = contentBytes;
            }
            for (std::size_t at = from; at < rowBytes; at += bpp_) {
                std::memcpy(out + at, background_.data(), bpp_);
            }
        }
        return bench.padded.data();
    }

    BandSource& source_;
    const CutPlan& plan_;
    const CutSettings& settings_;
    TileSink& sink_;
    PixelLayout layout_;
    std::size_t bpp_;
    std::array<std::uint8_t, 8> background_;  // one pixel in layout_
    std::vector<std::unique_ptr<Workbench>> benches_;
};

// A mask's rows beside the picture's band: two buffers, as the picture's, the rows a band
// shares with the one above copied from it, so that the mask is read forward only.
struct MaskBandsOfCut {
    std::unique_ptr<BandSource> source;
    std::size_t stride = 0;
    std::vector<unsigned char> buffers[2];

    const unsigned char* readBand(int k, Span span, const Span* above, std::size_t bandRows) {
        std::vector<unsigned char>& buffer = buffers[k];
        if (buffer.empty()) buffer.resize(stride * bandRows);
        const int end = span.start + span.length;
        int from = span.start;
        if (above != nullptr) {
            const int aboveEnd = above->start + above->length;
            if (span.start >= above->start && span.start < aboveEnd) {
                const int shared = std::min(end, aboveEnd) - span.start;
                std::memcpy(buffer.data(),
                            buffers[1 - k].data() +
                                stride * static_cast<std::size_t>(span.start - above->start),
                            stride * static_cast<std::size_t>(shared));
                from = span.start + shared;
            }
        }
        if (from < end) {
            source->readRows(from, end - from,
                             buffer.data() + stride * static_cast<std::size_t>(from - span.start),
                             stride);
        }
        return buffer.data();
    }
};

// Whether every tile of the band whose records start at `first` is in the sink already, the
// tiles looked at on the crew's threads (a compressed tile is read whole to tell).
bool BandThere(Crew& crew, const TileSink& sink, const std::vector<TileRecord>& records,
               std::size_t first, std::size_t columns) {
    std::vector<std::uint8_t> there(columns, 0);
    crew.parallel()(static_cast<int>(columns), [&](int col) {
        there[static_cast<std::size_t>(col)] =
            sink.holds(-1, records[first + static_cast<std::size_t>(col)]) ? 1 : 0;
    });
    return std::all_of(there.begin(), there.end(), [](std::uint8_t t) { return t != 0; });
}

// The records of tile row `row`, from `first` on: their order, place, names and split.
void FillRecords(const CutPlan& plan, const CutSettings& settings, const NameTemplate& names,
                 int row, std::size_t first, std::vector<TileRecord>& records) {
    for (std::size_t col = 0; col < static_cast<std::size_t>(plan.columns); ++col) {
        TileRecord& record = records[first + col];
        record.order = first + col;
        record.info = PlanTile(plan, static_cast<int>(col), row);
        const TileInfo& info = record.info;
        record.files = {
            QFile::encodeName(names.render({info.col, info.row, info.x, info.y, info.index}))
                .toStdString()};
        for (const MaskLayer& mask : settings.masks)
            record.files.push_back(MaskTileFile(record.files.front(), mask.name));
        if (settings.splitOf) record.split = settings.splitOf(info);
    }
}

}  // namespace

CutResult ListGrid(const CutPlan& plan, const CutSettings& settings) {
    CutResult result;
    const auto [firstRow, endRow] = RowsToCut(plan, settings);
    if (plan.columns < 1 || firstRow >= endRow) return result;
    const NameTemplate names(settings.nameTemplate);
    const auto columns = static_cast<std::size_t>(plan.columns);
    result.records.resize(static_cast<std::size_t>(endRow - firstRow) * columns);
    for (int row = firstRow; row < endRow; ++row) {
        FillRecords(plan, settings, names, row, static_cast<std::size_t>(row - firstRow) * columns,
                    result.records);
    }
    for (TileRecord& record : result.records) {
        const auto at = static_cast<std::size_t>(record.info.index);
        record.dropped = at < settings.wanted.size() && !settings.wanted[at];
        if (!record.dropped) LeftOutByShare(settings, record);
        result.dropped += record.dropped ? 1 : 0;
    }
    return result;
}

CutResult CutGrid(BandSource& source, const CutPlan& plan, const CutSettings& settings,
                  TileSink& sink, const ProgressFn& progress, const std::atomic<bool>* stop) {
    CutResult result;
    const auto [firstRow, endRow] = RowsToCut(plan, settings);
    if (plan.columns < 1 || firstRow >= endRow) return result;
    const NameTemplate names(settings.nameTemplate);
    const auto columns = static_cast<std::size_t>(plan.columns);
    const std::int64_t total = std::int64_t{endRow - firstRow} * plan.columns;

    // An archive takes one entry at a time, in order. BMP tiles need no encoding, so a second
    // thread would only wait for the first, or copy its tile to wait in memory: one writes
    // while this thread reads the next band.
    const bool nothingToEncode =
        settings.format == TileFormat::Bmp && source.layout() == PixelLayout::Bgr8;
    const int jobs = sink.ordered() && nothingToEncode ? 1 : std::max(1, settings.jobs);
    InOrder ordered(sink);
    ordered.prepare(jobs);
    GridCut cut(source, plan, settings, ordered);
    cut.prepare(jobs);

    // A source whose pieces are taller than one band, or that bands cut through, is read in
    // whole runs of them, each decoded once.
    AlignedBands aligned(source);
    BandSource& bands = source.bandAlignment() > 1 ? aligned : source;
    bands.readOnlyForward();
    result.records.resize(static_cast<std::size_t>(total));
    const auto stride = static_cast<std::size_t>(source.width()) * BytesPerPixel(source.layout());
    const auto bandRows = static_cast<std::size_t>(std::min(plan.tile.height, source.height()));
    // Two bands: the crew makes the tiles of one straight from its rows while the next is read.
    // Both outlive the crew, which lets the tiles in flight finish however the cut ends.
    std::vector<unsigned char> buffers[2];
    std::atomic<std::size_t> nextColumn{0};
    Crew::Group band;
    // A band is one task a worker, and the crew has one band at a time.
    Crew crew(jobs, stop, static_cast<std::size_t>(jobs));
    bands.decodeInParallel(crew.parallel());
    const auto offerBack = qScopeGuard([&] { bands.decodeInParallel({}); });
    // Each mask is read beside the picture, in bands of the same rows, at the picture's size.
    std::vector<MaskBandsOfCut> masks;
    for (const MaskLayer& layer : settings.masks) {
        masks.push_back(MaskBandsOfCut{
            ReplicatedBands(OpenMaskBands(layer.header), layer.scale.factorX, layer.scale.factorY,
                            plan.pictureWidth, plan.pictureHeight),
            layer.header.format.bytesPerValue() * static_cast<std::size_t>(plan.pictureWidth),
            {}});
        masks.back().source->readOnlyForward();
    }
    std::vector<const unsigned char*> maskRows[2];
    Span spans[2];
    bool filled[2] = {false, false};  // the buffer holds its span's rows (not passed over)
    int sourceNext = 0;               // the rows above it are read or passed over
    std::exception_ptr readFailure;
    const auto report = [&](std::int64_t tiles) {
        if (progress) progress(tiles, total);
    };

    for (int row = firstRow; row < endRow; ++row) {
        // The band before is with the crew, in the other buffer; this one is read meanwhile
        // and handed over once that band is done.
        const int k = (row - firstRow) % 2;
        const Span span = RowSpan(plan, row);
        const auto first = static_cast<std::size_t>(row - firstRow) * columns;
        FillRecords(plan, settings, names, row, first, result.records);
        const int end = span.start + span.length;
        bool passed = false;
        // A band none of whose tiles is cut is passed over as one whose tiles are all there
        // (the masks, read beside the picture, are read on).
        const bool leftOut =
            settings.masks.empty() && BandLeftOut(settings, result.records, first, columns);
        if (leftOut ||
            (settings.resume && BandThere(crew, ordered, result.records, first, columns))) {
            // Every tile of the band is there: the rows no later band needs are passed over.
            passed = true;
            const int nextStart = row + 1 < endRow ? RowSpan(plan, row + 1).start : end;
            const int to = std::min(end, nextStart);
            try {
                if (to > sourceNext) bands.skipRows(sourceNext, to - sourceNext);
                sourceNext = std::max(sourceNext, to);
            } catch (...) {
                readFailure = std::current_exception();
                break;
            }
        } else {
            std::vector<unsigned char>& buffer = buffers[k];
            if (buffer.empty()) buffer.resize(stride * bandRows);
            int from = span.start;
            const int other = 1 - k;
            if (row > firstRow && filled[other]) {
                // Overlapping tiles: the rows this band shares with the one above come from
                // its buffer, which the crew only reads.
                const Span above = spans[other];
                const int aboveEnd = above.start + above.length;
                if (span.start >= above.start && span.start < aboveEnd) {
                    const int shared = std::min(end, aboveEnd) - span.start;
                    std::memcpy(buffer.data(),
                                buffers[other].data() +
                                    stride * static_cast<std::size_t>(span.start - above.start),
                                stride * static_cast<std::size_t>(shared));
                    from = span.start + shared;
                }
            }
            try {
                // A band some of whose tiles are left out reads only the others' columns,
                // where no band shares rows with the next (the rows it would hand on).
                std::vector<std::pair<int, int>> needed;
                if (masks.empty() && plan.overlap.y == 0 && from == span.start &&
                    (!settings.wanted.empty() || !settings.shares.empty())) {
                    needed = NeededColumns(settings, result.records, first, columns);
                }
                if (from < end && !needed.empty()) {
                    bands.readColumns(from, end - from, buffer.data(), stride, needed);
                } else if (from < end) {
                    bands.readRows(
                        from, end - from,
                        buffer.data() + stride * static_cast<std::size_t>(from - span.start),
                        stride);
                }
                sourceNext = std::max(sourceNext, end);
                maskRows[k].clear();
                for (MaskBandsOfCut& mask : masks) {
                    maskRows[k].push_back(mask.readBand(
                        k, span, row > firstRow && filled[other] ? &spans[other] : nullptr,
                        bandRows));
                }
            } catch (...) {
                // Reported once the band in flight is complete, as it would be had the bands
                // been read one after the other.
                readFailure = std::current_exception();
                break;
            }
        }
        filled[k] = !passed;
        spans[k] = span;
        crew.wait(band);
        if (row > firstRow) report(std::int64_t{row - firstRow} * plan.columns);
        if (crew.stopping()) break;
        if (passed) {
            for (std::size_t col = 0; col < columns; ++col) {
                TileRecord& record = result.records[first + col];
                if (leftOut) {
                    const auto at = static_cast<std::size_t>(record.info.index);
                    record.dropped = at < settings.wanted.size() && !settings.wanted[at];
                    if (!record.dropped) LeftOutByShare(settings, record);
                } else {
                    record.kept = true;
                }
                ordered.put(-1, record, {});
            }
            continue;
        }
        // One task a worker, each taking the band's next column until none is left: a task a
        // tile would cost a hand-over per tile, which small tiles cannot afford.
        const unsigned char* rows = buffers[k].data();
        nextColumn.store(0, std::memory_order_relaxed);
        for (int worker = 0; worker < crew.workers(); ++worker) {
            crew.add(band, [&, rows, first, k, top = span.start](int me) {
                for (std::size_t col; (col = nextColumn.fetch_add(1)) < columns;) {
                    if (crew.stopping()) return;
                    cut.makeTile(me, result.records[first + col], rows, top, stride, maskRows[k]);
                }
            });
        }
    }
    crew.wait(band);
    // Every file made is named, also after a failure or a stop: the waiting files are whole.
    for (int worker = 0; worker < jobs; ++worker) {
        try {
            ordered.flush(worker);
        } catch (...) {
            if (!readFailure) readFailure = std::current_exception();
        }
    }

    // After a failure the tiles written or kept are not to be trusted, since a source may
    // find its damage only after the rows it gave, and --resume would keep them.
    const auto takeBack = [&] {
        for (const TileRecord& record : result.records) {
            if (record.written || record.kept) ordered.remove(record);
        }
    };
    try {
        crew.rethrow();
        if (readFailure) std::rethrow_exception(readFailure);
        if (stop != nullptr && stop->load()) throw EAbort();
        report(total);
        source.verifyRest();
        for (MaskBandsOfCut& mask : masks) mask.source->verifyRest();
    } catch (const EAbort&) {
        throw;  // a stop, not a fault: the tiles written hold what was read
    } catch (...) {
        takeBack();
        throw;
    }
    for (const TileRecord& record : result.records) {
        result.written += record.written ? 1 : 0;
        result.skipped += record.kept ? 1 : 0;
        result.blank += record.blank ? 1 : 0;
        result.dropped += record.dropped ? 1 : 0;
    }
    return result;
}

CutResult CutTiles(BandSource& source, const CutPlan& plan, const CutSettings& settings,
                   const ProgressFn& progress, const std::atomic<bool>* stop) {
    FolderSink sink(settings.outDir, settings.format,
                    NameTemplate(settings.nameTemplate).render({}));
    return CutGrid(source, plan, settings, sink, progress, stop);
}

}  // namespace parketon::engine

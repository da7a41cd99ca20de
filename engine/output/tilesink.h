#pragma once

#include "engine/plan/cutplan.h"

#include <QSize>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parketon::engine {

/**
 * What the crew did with one tile, as the sink receives it and the job keeps it: the tile's
 * place (its order in the cut, and where it lies in the plan), its file name for each layer
 * (the picture's tile first), and whether it was left out as blank or kept from an earlier
 * run. The manifest is written from these records, never from the plan again.
 */
struct TileRecord {
    /** The tile's place among the files the cut makes: 0, 1, 2 ... in plan order. */
    std::uint64_t order = 0;
    /** A pyramid's level (0 for a flat cut); info.col and info.row are within it. */
    int level = 0;
    TileInfo info;
    /** Paths relative to the output, '/' between folders, one per layer. */
    std::vector<std::string> files;
    bool blank = false;    // left out: every pixel is the background (within the tolerance)
    bool kept = false;     // already there whole (--resume): not written again
    bool written = false;  // its files are in place
    /** With a foreground rule: the share of the rule's mask pixels (inside the picture) whose
     *  value is in its set, from 0 to 1. */
    std::optional<double> foreground;
    bool sparse = false;   // left out: its foreground share is below the least asked
    bool dropped = false;  // left out by the cut's choice of tiles (CutSettings::wanted)
    /** The data set split the tile falls in (--splits); empty without splits. */
    std::string split;
};

/** The bytes of one layer's file of a tile. */
using LayerBytes = std::span<const std::uint8_t>;

/**
 * Where a cut's files go. A crew of threads calls it, each thread with its own number
 * (0 .. writers - 1), so that a sink can keep what each thread needs (an open folder) without
 * locks. A sink that keeps an order (an archive) says so, and is then handed the tiles in
 * plan order from above (InOrder), one call at a time; one that does not (a folder) takes
 * them as they come, from every thread at once.
 */
class TileSink {
public:
    virtual ~TileSink() = default;

    /** Whether put() and putFile() must come one at a time, tiles in plan order. */
    virtual bool ordered() const = 0;

    /** Readies the sink for `writers` threads; called once, before any put(). */
    virtual void prepare(int writers) { (void)writers; }

    /**
     * The files of one tile, one LayerBytes per name in record.files; nothing for a tile that
     * is blank or kept (a sink that keeps an order learns its place is passed).
     */
    virtual void put(int writer, const TileRecord& record, std::span<const LayerBytes> bytes) = 0;

    /**
     * Completes what `writer` left pending (files waiting for their names), so that every
     * tile it was handed is in place. Called at the end of each band and of the cut.
     */
    virtual void flush(int writer) { (void)writer; }

    /** A file that is no tile (a manifest, a pyramid's metadata), after every tile. */
    virtual void putFile(std::string_view path, std::span<const std::uint8_t> bytes) = 0;

    /**
     * Whether the tile's picture file is there already, whole and of its pixel size, so that
     * --resume keeps it. Any thread.
     */
    virtual bool holds(int writer, const TileRecord& record) const {
        (void)writer;
        (void)record;
        return false;
    }

    /**
     * Takes back the files of a tile written (or kept) before a failure, which a later
     * --resume must not keep. An archive that fails is never made: nothing to take back.
     */
    virtual void remove(const TileRecord& record) { (void)record; }

    /** Completes the output; an archive gets its name here. */
    virtual void commit() {}
};

}  // namespace parketon::engine

#pragma once

#include "engine/codecs/tileencoder.h"
#include "engine/join/joiner.h"
#include "engine/plan/tilegrid.h"

#include <QRgb>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace parketon::engine {

/** What parketon-join is asked to do: rebuild a picture from its tiles, or verify them. */
struct JoinRequest {
    QStringList manifests;  // one or more (the shares of one cut); empty in folder mode
    QString folder;         // folder mode: the window's tiles, with tile and size below
    std::optional<TileSize> tile;
    QSize size;
    QString tilesFolder;  // where the manifests' files are, when moved
    QString archive;      // a zip or tar parketon-cut wrote (also the one entry of manifests)
    /** A pyramid parketon-cut --layout wrote (a .dzi, a pyramid's folder); an archive that
     *  holds a pyramid is told apart when the job runs. */
    QString pyramid;
    QString samples;  // the NAME.samples.json of WebDataset shards (also the one entry)
    QString out;      // the picture to write
    QString verify;   // the picture to compare with
    QString layer;    // with out: the mask layer to rebuild instead of the picture
    int tolerance = 0;
    EncoderSettings encoder;  // how the picture is written: as the cutter's tiles
    bool quiet = false;
    std::optional<std::uint64_t> memory;  // bytes the original may take decoded whole
    /** Folder mode: what the original's alpha is laid over (a manifest records its cut's own). */
    QRgb background = 0xff000000;
};

/** What a join tells its front end while it runs. */
struct JoinObserver {
    std::function<void(std::int64_t done, std::int64_t total)> progress;
    const std::atomic<bool>* stop = nullptr;
    /** Called once the tiles are read and the work starts; what it returns is held until done. */
    std::function<std::shared_ptr<void>()> working;
    /** A pyramid's files that could not be checked, one line each, once the job is done. */
    std::function<void(const QStringList& lines)> notChecked;
};

/**
 * Reads the tiles (an archive, the manifests, or a folder of the window's tiles) and rebuilds
 * the picture into request.out, or, with request.verify, proves every tile holds the picture
 * (and that the tiles' folders hold no file of the cut that no manifest lists: ETileMismatch).
 * A pyramid (request.pyramid, or an archive holding one) is verified or rebuilt from its
 * full-size level instead (VerifyPyramid, RebuildPyramid). Returns the number of tiles joined
 * or verified.
 */
std::int64_t RunJoinJob(const JoinRequest& request, const JoinObserver& observer = {});

}  // namespace parketon::engine

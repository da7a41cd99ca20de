#pragma once

#include "core/errors.h"
#include "engine/codecs/tileencoder.h"
#include "engine/crew/gridcut.h"
#include "engine/manifest/manifest.h"
#include "engine/sources/bandsource.h"

#include <QHash>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <vector>

namespace parketon::engine {

/** Tiles that do not hold what they should: a join or a verify found a differing pixel. */
class ETileMismatch : public Error {
public:
    using Error::Error;
};

/**
 * The tiles a join puts back together: the cut's plan and where each tile's file is. Kept
 * small for millions of tiles: per tile only the share (manifest) it came from and whether
 * it is blank; names are rendered from the share's template when needed.
 */
struct TileSet {
    CutPlan plan;
    QRgb background = 0xff000000;
    TileFormat format = TileFormat::Bmp;
    int blankTolerance = 0;  // how far a blank tile's pixels were allowed from the background
    std::vector<std::uint16_t>
        share;                // by tile index: 0 for a tile no manifest lists, else 1 + its share
    std::vector<bool> blank;  // by tile index: left out as blank, so no file
    std::vector<QString> folders;          // by share, each ending in "/"
    std::vector<NameTemplate> names;       // by share
    QHash<std::int64_t, QString> renamed;  // tiles whose file is not their template's name
    /** The archive holding the tiles (absolute), whose path begins every tile's path; empty
     *  for files. */
    QString archive;
    /** The masks cut with the picture (JSON manifests), each a layer of tiles beside its. */
    std::vector<ManifestMask> masks;
    /** Whether the manifests list tiles left out for their foreground share (no files). */
    bool sparse = false;

    /** The path of a tile's file; empty for a tile that no manifest lists. */
    QString fileOf(const TileInfo& tile) const;
};

/**
 * The tiles of one cut from its manifests: one, or several for the shares of one cut, which
 * must all describe the same cut (a tile that two of them list must be listed alike). A
 * manifest's files are looked up in `folder` when it is given, else in the folder the
 * manifest names when that exists, else beside the manifest.
 */
TileSet TilesFromManifests(const QStringList& manifests, const QString& folder = {});

/**
 * The tiles of a cut written into one archive (zip or tar), from the manifest it holds
 * (NAME/manifest.json); each tile's path is the archive's path followed by its entry
 * ("/data/cut.zip/cut/0-0.bmp"). Tiles are read from the archive as a stream, in the order
 * stored. Failures: the archive cannot be read (ArchiveReader), holds no manifest ("Cannot
 * open file ..." naming it), or the manifest is not valid.
 */
TileSet TilesFromArchive(const QString& archive);

/**
 * The window's tiles in `folder`: <col>-<row>.bmp, `tile` pixels each, black padding, over a
 * picture of `size` pixels.
 */
TileSet TilesFromFolder(const QString& folder, TileSize tile, QSize size);

/**
 * Rebuilds the picture from the tiles into `out` at its original size: padding dropped,
 * blank tiles filled with the background, and the pixels that overlapping tiles share
 * compared (within `tolerance` per channel, and within the blank tolerance where blank tiles
 * take part; ETileMismatch otherwise). A picture no tile covers (edge mode drop) is the
 * background there. A .bmp is written band by band, one row of tiles at a time; .png, .jpg
 * (.jpeg) and .webp go through the cutter's TileEncoder with `encoder`, and any other
 * extension through Qt's image writers, both with the whole picture in memory. The file is
 * replaced only once complete.
 */
void JoinTiles(const TileSet& tiles, const QString& out, int tolerance,
               const ProgressFn& progress = {}, const std::atomic<bool>* stop = nullptr,
               const EncoderSettings& encoder = {});

/**
 * Compares every tile with the picture, band by band, without writing anything: a tile's
 * pixels with the picture's (within `tolerance` per channel), its padding with the
 * background, and the picture under a blank tile with the background (within the blank
 * tolerance). The first difference, missing or unreadable tile ends it with an exception
 * that names the tile's file (and the pixel).
 */
void VerifyTiles(const TileSet& tiles, BandSource& picture, int tolerance,
                 const ProgressFn& progress = {}, const std::atomic<bool>* stop = nullptr);

/**
 * The most of the picture the tiles should hold, as the cutter chose it: everything for PNG,
 * alpha for lossless WebP (told by the first tile's file), 8-bit BGR for the others. Open the
 * picture for VerifyTiles with this; the tiles are then compared in the picture's layout(),
 * alpha and 16-bit samples included, and a fully transparent pixel counts as background.
 */
PixelLayout KeptByTiles(const TileSet& tiles);

/**
 * The files in the tiles' folders that a manifest's name template could have named but that
 * no manifest lists (a tile of another cut, a leftover), by path; at most `most` of them.
 */
QStringList UnlistedTileFiles(const TileSet& tiles, int most = 1);

/** The image formats JoinTiles can write, by lower-case extension. */
bool CanWritePicture(const QString& extension);

}  // namespace parketon::engine

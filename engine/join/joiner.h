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
#include <functional>
#include <memory>
#include <string>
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
    // The Exif orientation the tiles were cut under (the manifest's).
    int orientationApplied = 1;
    bool srgb = false;  // the cut converted the picture's colours to sRGB (its manifest)
    std::vector<std::uint16_t>
        share;                // by tile index: 0 for a tile no manifest lists, else 1 + its share
    std::vector<bool> blank;  // by tile index: left out as blank, so no file
    /** By tile index: left out below the cut's least foreground or tissue share, no file;
     *  what its pixels were cannot be told. */
    std::vector<bool> sparseTiles;
    std::vector<QString> folders;          // by share, each ending in "/"
    std::vector<NameTemplate> names;       // by share
    QHash<std::int64_t, QString> renamed;  // tiles whose file is not their template's name
    /** The archive holding the tiles (absolute), whose path begins every tile's path; empty
     *  for files. */
    QString archive;
    /** The masks cut with the picture (JSON manifests), each a layer of tiles beside its. */
    std::vector<ManifestMask> masks;
    /** Each tile's file is a member of a WebDataset shard: "<folder>/SHARD.tar/MEMBER". */
    bool shards = false;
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
 * The tiles of one picture cut into WebDataset shards, from the samples' manifest the cut
 * wrote beside them (NAME.samples.json): the picture's cut as its "pictures" entry records it,
 * each tile a member of the shard its sample names, read from the shards forward. `picture`
 * picks the entry by its absolute path; it may be empty when the manifest holds one picture.
 * Failures: the manifest cannot be read or is not valid ("Manifest "..." is not valid: ..."),
 * or holds no such picture.
 */
TileSet TilesFromShards(const QString& samples, const QString& picture);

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

// What the pyramid joiner (pyramidjoin.h) reads and writes with, as the cut's joiner does.
namespace parketon::engine {

/** The first of `count` pixels of `layout` where a and b differ by more than `tolerance`
 *  levels of 8 bits in a sample, or -1. */
int FirstPixelDifference(const unsigned char* a, const unsigned char* b, int count,
                         PixelLayout layout, int tolerance);

/** A pixel of `layout` as "#rrggbb" (or "#rrggbbaa", four hex digits a sample when 16-bit). */
QString PixelText(const unsigned char* pixel, PixelLayout layout);

/**
 * One tile file at a time, its rows in `layout` (converted as the joiner converts a cut's
 * tiles, alpha laid over `background` where the layout has none). With `archive`, paths are
 * the archive's path, "/", then the entry, and entries are read forward in the order stored,
 * those read past kept until asked for (only those `keep` accepts, when given).
 */
class TileFileReader {
public:
    TileFileReader(PixelLayout layout, QRgb background, const QString& archive = {},
                   std::function<bool(const std::string&)> keep = {});
    ~TileFileReader();
    TileFileReader(const TileFileReader&) = delete;
    TileFileReader& operator=(const TileFileReader&) = delete;

    /** Reads the tile; throws, naming the file, when it is missing, unreadable or not
     *  `width` x `height` pixels. */
    void read(const QString& path, int width, int height);
    const unsigned char* row(int y) const;

private:
    struct Reader;
    std::unique_ptr<Reader> reader_;
};

/**
 * A picture written band by band from the top, as JoinTiles writes one: a .bmp as the bands
 * come (`layout` Bgr8 only), .png, .jpg and .webp through the TileEncoder in `layout`, any
 * other extension through Qt in Bgr8; the file is replaced only in commit().
 */
class PictureWriter {
public:
    PictureWriter(const QString& out, int width, int height, PixelLayout layout,
                  const EncoderSettings& encoder);
    ~PictureWriter();
    PictureWriter(const PictureWriter&) = delete;
    PictureWriter& operator=(const PictureWriter&) = delete;

    void write(const unsigned char* rows, std::size_t stride, int top, int count);
    void commit();

private:
    struct Sink;
    std::unique_ptr<Sink> sink_;
};

}  // namespace parketon::engine

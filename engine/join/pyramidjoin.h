#pragma once

#include "engine/codecs/tileencoder.h"
#include "engine/crew/gridcut.h"
#include "engine/sources/picturesource.h"

#include <QRgb>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

namespace parketon::engine {

/**
 * Whether `path` names a pyramid by its files alone (nothing is decoded): a .dzi file, a Deep
 * Zoom NAME_files folder beside its NAME.dzi, a folder holding one .dzi, or a pyramid's own
 * folder holding info.json, ImageProperties.xml or (google) vips-properties.xml.
 */
bool LooksLikePyramid(const QString& path);

/**
 * Whether the archive (zip, .szi or tar) holds a pyramid rather than a cut: no
 * NAME/manifest.json, and a pyramid's description under its top folder NAME.
 */
bool ArchiveHoldsPyramid(const QString& archive);

/** What a pyramid's verify or rebuild found. */
struct PyramidJoinResult {
    std::int64_t tiles = 0;  // tiles compared (verify) or read (rebuild)
    /** What could not be checked, one line each ("not checked: ..."), at most a few. */
    QStringList notChecked;
};

/**
 * Proves that a pyramid parketon-cut --layout wrote (folder or archive; LooksLikePyramid,
 * ArchiveHoldsPyramid) holds `picture`: its layout, sizes and depth are read from its
 * description and its files, the picture is read band by band and halved level by level as the
 * cutter halves it (PyramidBuilder), and each tile is compared with what the builder makes of
 * it: the full-size level within `tolerance` per channel, the others within max(tolerance, 1)
 * (the mean of the level below, as any halving rounds it). `sources` opens the picture (its
 * budget; the background alpha was laid over); what the tiles keep (alpha, 16 bits, grey) is
 * taken from their format as the cutter takes it. The first difference throws ETileMismatch
 * naming the tile's file, its level and the pixel; a missing or unreadable tile throws naming
 * its file; a file named as a tile of the pyramid's layout that its plan has no place for is a
 * mismatch too. A pyramid's tiles.json (not google's) tells the tiles left out as blank: each
 * must be absent and blank in the picture's level by the rule it records (ReadTileList). Files
 * the layout does not name (a IIIF full/ image, notes) are named in notChecked. Memory: the
 * builder's rows and one tile.
 */
PyramidJoinResult VerifyPyramid(const QString& pyramid, const QString& picture, int tolerance,
                                SourceOptions sources, const ProgressFn& progress = {},
                                const std::atomic<bool>* stop = nullptr);

/**
 * Rebuilds the picture from a pyramid's full-size level into `out` (as JoinTiles writes it:
 * .bmp band by band, .png, .jpg and .webp through the TileEncoder, other endings through Qt),
 * one row of tiles at a time; PNG tiles give a PNG of their own depth, and lossless WebP
 * tiles a PNG with their alpha; a tile tiles.json leaves out is its background. A google
 * pyramid's
 * padding is dropped; whether its picture was centred is not recorded, so a centred one is
 * rebuilt as its whole square, named in notChecked.
 */
PyramidJoinResult RebuildPyramid(const QString& pyramid, const QString& out,
                                 const EncoderSettings& encoder, const ProgressFn& progress = {},
                                 const std::atomic<bool>* stop = nullptr);

}  // namespace parketon::engine

#pragma once

#include "cutengine/cutter.h"

#include <QRgb>
#include <QString>

#include <optional>
#include <vector>

namespace parketon::cut {

/** The manifest layout this code writes and reads. */
inline constexpr int kManifestVersion = 2;

/** One tile as a manifest lists it. */
struct ManifestTile {
    QString file;  // relative to the manifest's tile folder
    TileInfo info;
    bool blank = false;  // left out as blank: every pixel is the background (within tolerance)
};

/**
 * Everything a manifest says about a cut: enough to put the picture back together. JSON:
 * one object with the picture-level fields and a "tiles" array. CSV: the picture-level
 * fields as leading "# key=value" comment lines, then a header and one line per tile.
 */
struct Manifest {
    int version = kManifestVersion;
    QString picture;  // absolute path at the time of the cut
    QString folder;   // absolute path of the tiles' folder at the time of the cut
    CutPlan plan;
    QRgb background = 0xff000000;
    TileFormat format = TileFormat::Bmp;
    QString nameTemplate;
    std::optional<int> skipBlank;  // the blank tolerance, when blank tiles were left out
    std::vector<ManifestTile> tiles;
};

/**
 * Writes the list of every tile of the plan in the rows the settings cut (all of them, unless
 * a share of a batch), column by column, as CSV (FILE.csv) or JSON (anything else), with the
 * picture-level fields of Manifest; `blankTiles` (by tile index, possibly empty) marks the
 * tiles left out as blank. The file is replaced atomically.
 * Failures: "Cannot create file ..." and "Stream write error".
 */
void WriteManifest(const QString& path, const QString& picture, const CutPlan& plan,
                   const CutSettings& settings, const std::vector<bool>& blankTiles = {});

/**
 * Reads a manifest that WriteManifest wrote (JSON or CSV, told apart by its first byte).
 * The grid is rebuilt from the picture-level fields and every tile must lie where that grid
 * puts it. Failures: "Cannot open file ..." and parketon::EReadError naming the file and
 * what is wrong with it.
 */
Manifest ReadManifest(const QString& path);

/** "bmp", "png" or "jpg". */
QString FormatName(TileFormat format);
/** "pad", "keep" or "drop". */
QString EdgeName(EdgeMode edge);

}  // namespace parketon::cut

#pragma once

#include "core/nametable.h"
#include "engine/pixels/pixellayout.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace parketon::engine {

/** How a pyramid's files are named and described, as the zoomable viewers expect them. */
enum class PyramidLayout {
    Dz,       ///< Deep Zoom: BASE.dzi and BASE_files/LEVEL/COL_ROW.EXT
    Google,   ///< BASE/LEVEL/ROW/COL.EXT, every tile padded to full size
    Zoomify,  ///< BASE/ImageProperties.xml and BASE/TileGroupN/LEVEL-COL-ROW.EXT
    Iiif,     ///< IIIF Image API 2, level 0: BASE/info.json and region paths
    Iiif3,    ///< IIIF Image API 3, level 0
};

/** Where the halving stops. */
enum class PyramidDepth {
    OnePixel,  ///< down to a 1 x 1 level
    OneTile,   ///< down to the first level that fits in one tile
    One,       ///< the full-size level only
};

/** The layouts' names, for --layout and the dry run's "layout:". */
inline constexpr NameTable<PyramidLayout, 5> kPyramidLayoutNames{
    {{PyramidLayout::Dz, u"dz"},
     {PyramidLayout::Google, u"google"},
     {PyramidLayout::Zoomify, u"zoomify"},
     {PyramidLayout::Iiif, u"iiif"},
     {PyramidLayout::Iiif3, u"iiif3"}}};

/** The depths' names, as vips dzsave's --depth takes them. */
inline constexpr NameTable<PyramidDepth, 3> kPyramidDepthNames{
    {{PyramidDepth::OnePixel, u"onepixel"},
     {PyramidDepth::OneTile, u"onetile"},
     {PyramidDepth::One, u"one"}}};

/** What a layout uses when the caller does not say: those of vips dzsave for that layout. */
struct PyramidDefaults {
    int tileSize = 0;
    int overlap = 0;
    PyramidDepth depth = PyramidDepth::OnePixel;
    QString extension;  // without the dot
};
PyramidDefaults PyramidDefaultsFor(PyramidLayout layout);

/** Google's padding unless the caller chooses another: opaque white, as B, G, R, A. */
inline constexpr std::array<std::uint8_t, 4> kPyramidBackground{255, 255, 255, 255};

/** The longest side of a IIIF pyramid's full/max image unless the caller chooses another. */
inline constexpr int kIiifFullMax = 2048;

/** The choices of one pyramid; unset fields take the layout's defaults. */
struct PyramidOptions {
    PyramidLayout layout = PyramidLayout::Dz;
    std::optional<int> tileSize;
    std::optional<int> overlap;
    std::optional<PyramidDepth> depth;
    std::optional<QString> extension;  // of the tile files, without the dot ("png", "jpeg")
    /** The name of the pyramid's folder (or .dzi and _files folder) inside the output folder. */
    QString baseName;
    /** IIIF: the service's address; info.json names the pyramid "<id>/<baseName>". */
    QString iiifId = QStringLiteral("https://example.com/iiif");
    /**
     * IIIF: the longest side of the full/max image and the largest of the sizes listed
     * (kIiifFullMax, or the tile size when that is larger, unless set); never below the
     * tile size.
     */
    std::optional<int> iiifFullMax;
    /**
     * Google: the colour around the picture in its tiles, as B, G, R, A; the alpha counts
     * only in a pyramid whose pixels have alpha.
     */
    std::array<std::uint8_t, 4> background = kPyramidBackground;
    /**
     * Google: the full-size picture in the middle of a square of whole tiles, tileSize x 2^(n-1)
     * wide for n levels, the background around it; each level halves that whole square, so the
     * background enters the means at the picture's edges, and tiles of background alone are
     * not written. Only with PyramidDepth::OneTile, where the smallest level is one tile.
     */
    bool centre = false;
    /**
     * A slide's own: its resolution in pixels per millimetre and, for a slide read through
     * OpenSlide (`openSlide`), the properties that vips-properties.xml lists after the picture's
     * size as vips dzsave lists an OpenSlide source's (vips-loader, slide-level, the slide's
     * properties by name, slide-associated-images).
     */
    struct SlideProperties {
        bool openSlide = false;
        int level = 0;
        std::vector<std::pair<QString, QString>> properties;
        QStringList associated;
        std::optional<double> xres;
        std::optional<double> yres;
    };
    std::optional<SlideProperties> slide;
};

/** A rectangle in the pixels of one level. */
struct LevelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const LevelRect&, const LevelRect&) = default;
};

/**
 * One level: its size and its grid of tiles. The level's pixels start at (left, top) of its
 * grid, and the tiles that hold any of them are columns firstColumn .. firstColumn + columns - 1
 * and rows firstRow .. firstRow + rows - 1; all four are 0 but in a centred pyramid.
 */
struct PyramidLevel {
    int width = 0;
    int height = 0;
    int columns = 0;
    int rows = 0;
    int left = 0;
    int top = 0;
    int firstColumn = 0;
    int firstRow = 0;
    std::int64_t tiles() const { return std::int64_t{columns} * rows; }
    int endColumn() const { return firstColumn + columns; }
    int endRow() const { return firstRow + rows; }
};

/** A file that is not a tile: its path (relative to the output folder) and its bytes. */
struct PyramidTextFile {
    QString path;
    QByteArray bytes;
};

/**
 * Every level, tile and name of one pyramid. Levels are numbered as the viewers number them:
 * 0 is the smallest, levelCount() - 1 the picture at full size, each level the one above it
 * halved and rounded up. Paths are relative to the output folder and use '/'.
 */
class PyramidPlan {
public:
    /**
     * The plan for a picture of the given size (both sides positive). Throws parketon::Error
     * for a tile size below 1, an overlap that leaves no step between tiles (in Deep Zoom,
     * one larger than the tile), an overlap with a IIIF layout (whose region names cannot express
     * it), or a centred pyramid that is not google's down to one tile.
     */
    PyramidPlan(int pictureWidth, int pictureHeight, const PyramidOptions& options);

    PyramidLayout layout() const { return layout_; }
    int tileSize() const { return tileSize_; }
    int overlap() const { return overlap_; }
    PyramidDepth depth() const { return depth_; }
    const QString& extension() const { return extension_; }
    const QString& baseName() const { return baseName_; }
    int pictureWidth() const { return levels_.back().width; }
    int pictureHeight() const { return levels_.back().height; }
    bool centred() const { return centre_; }
    /** A slide's properties, for vips-properties.xml; none for another picture. */
    const std::optional<PyramidOptions::SlideProperties>& slide() const { return slide_; }
    const std::array<std::uint8_t, 4>& background() const { return background_; }
    /** IIIF: the longest side the whole-picture images may have. */
    int iiifFullMax() const { return iiifFullMax_; }
    /** The full-size level's grid in pixels: the picture, or the square it is centred in. */
    int gridWidth() const;
    int gridHeight() const;

    int levelCount() const { return static_cast<int>(levels_.size()); }
    const PyramidLevel& level(int level) const { return levels_[static_cast<std::size_t>(level)]; }
    /** How many tile files the pyramid has (a repeated name counts once). */
    std::int64_t tileCount() const;

    /**
     * Whether tile (col, row) of `level` is a file of its own. Not so for a IIIF tile whose
     * region is the picture's bottom right pixel at a level above the full size: its name
     * (region and size) is that of the full-size tile of that pixel, and so are its pixels.
     */
    bool ownsName(int level, int col, int row) const;

    /** Pixels from one tile's start to the next one's: the tile size, less the overlap
     *  except in Deep Zoom, where the overlap is a margin around each tile. */
    int step() const;

    /** The level's pixels that tile (col, row) holds, clipped to the level. */
    LevelRect tileRect(int level, int col, int row) const;
    /** Where tileRect's pixels go in a padded tile: (0, 0) but in a centred pyramid. */
    std::pair<int, int> tileInset(int level, int col, int row) const;

    /** The picture rows that rows [first, end) of `level` are made from. */
    std::pair<int, int> sourceRows(int level, int first, int end) const;
    /** The first row of `level` that picture rows from `sourceRow` on make whole. */
    int levelRow(int level, int sourceRow) const;
    /** Whether tiles are padded with the background to tileSize() x tileSize() (google). */
    bool padsTiles() const { return layout_ == PyramidLayout::Google; }

    /** The tile's path, as vips dzsave names it. */
    QString tilePath(int level, int col, int row) const;
    /**
     * A second name of the same tile, or an empty string: IIIF 2 names an unscaled region by
     * the size "full" too, and viewers ask for it so when the region spans the picture's width
     * (a full-size level of one column).
     */
    QString tileAlias(int level, int col, int row) const;

    /**
     * The metadata files (.dzi, ImageProperties.xml, info.json, vips-properties.xml), for tiles
     * of `tiles` (vips-properties.xml counts their bands: 3 colours or 1 grey, and alpha).
     */
    std::vector<PyramidTextFile> textFiles(PixelLayout tiles = PixelLayout::Bgr8) const;
    /** Google's all-background tile, written as PNG; empty for the other layouts. */
    QString blankTilePath() const;

private:
    // The first row (column) of level pixels that tile row (column) `index` holds and how many.
    // `origin` is where the level's pixels start in its grid.
    std::pair<int, int> span(int index, int size, int origin) const;
    int shrinks(int level) const { return levelCount() - 1 - level; }
    void centreLevels();

    PyramidLayout layout_;
    int tileSize_;
    int overlap_;
    PyramidDepth depth_;
    QString extension_;
    QString baseName_;
    QString iiifId_;
    int iiifFullMax_ = 0;
    std::array<std::uint8_t, 4> background_;
    bool centre_;
    std::optional<PyramidOptions::SlideProperties> slide_;
    std::vector<PyramidLevel> levels_;
};

}  // namespace parketon::engine

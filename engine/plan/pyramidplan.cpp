#include "engine/plan/pyramidplan.h"

#include "core/errors.h"
#include "engine/plan/iiifimages.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace parketon::engine {

namespace {

// Zoomify keeps at most this many tiles in one TileGroup folder.
constexpr std::int64_t kZoomifyGroupSize = 256;

int HalfUp(int size) {
    return (size + 1) / 2;
}

int CeilDiv(int a, int b) {
    return static_cast<int>((std::int64_t{a} + b - 1) / b);
}

bool IsIiif(PyramidLayout layout) {
    return layout == PyramidLayout::Iiif || layout == PyramidLayout::Iiif3;
}

}  // namespace

PyramidDefaults PyramidDefaultsFor(PyramidLayout layout) {
    switch (layout) {
        case PyramidLayout::Dz:
            return {254, 1, PyramidDepth::OnePixel, QStringLiteral("jpeg")};
        case PyramidLayout::Google:
        case PyramidLayout::Zoomify:
            return {256, 0, PyramidDepth::OneTile, QStringLiteral("jpg")};
        case PyramidLayout::Iiif:
        case PyramidLayout::Iiif3:
            return {512, 0, PyramidDepth::OneTile, QStringLiteral("jpg")};
    }
    return {};
}

PyramidPlan::PyramidPlan(int pictureWidth, int pictureHeight, const PyramidOptions& options)
    : layout_(options.layout),
      baseName_(options.baseName),
      iiifId_(options.iiifId),
      background_(options.background),
      centre_(options.centre),
      slide_(options.slide) {
    const PyramidDefaults defaults = PyramidDefaultsFor(layout_);
    tileSize_ = options.tileSize.value_or(defaults.tileSize);
    overlap_ = options.overlap.value_or(defaults.overlap);
    depth_ = options.depth.value_or(defaults.depth);
    extension_ = options.extension.value_or(defaults.extension);
    if (pictureWidth < 1 || pictureHeight < 1) {
        throw Error(QStringLiteral("a %1 x %2 picture has no pixels to make a pyramid of")
                        .arg(pictureWidth)
                        .arg(pictureHeight));
    }
    if (tileSize_ < 1) {
        throw Error(QStringLiteral("the tile size %1 is not positive").arg(tileSize_));
    }
    // Deep Zoom's overlap is a margin around each tile; elsewhere neighbours share it.
    if (overlap_ < 0 || (layout_ != PyramidLayout::Dz && overlap_ >= tileSize_)) {
        throw Error(QStringLiteral("the overlap %1 leaves no step between %2 x %2 tiles")
                        .arg(overlap_)
                        .arg(tileSize_));
    }
    // Up to the tile size vips dzsave writes every tile; past it vips leaves tiles out, and a
    // viewer asks for them all, so there is no pyramid of vips's to match.
    if (layout_ == PyramidLayout::Dz && overlap_ > tileSize_) {
        throw Error(QStringLiteral("the overlap %1 is larger than the tile size %2: a Deep Zoom "
                                   "tile's margin is at most the tile (vips dzsave leaves "
                                   "tiles out past that)")
                        .arg(overlap_)
                        .arg(tileSize_));
    }
    if (IsIiif(layout_) && overlap_ != 0) {
        throw Error(QStringLiteral("IIIF tiles cannot overlap: their names are regions"));
    }
    iiifFullMax_ = options.iiifFullMax.value_or(std::max(kIiifFullMax, tileSize_));
    if (IsIiif(layout_) && iiifFullMax_ < tileSize_) {
        throw Error(QStringLiteral("the full image's longest side %1 is below the tile size %2: "
                                   "a IIIF service's tiles are within its largest size")
                        .arg(iiifFullMax_)
                        .arg(tileSize_));
    }
    if (centre_ && (layout_ != PyramidLayout::Google || depth_ != PyramidDepth::OneTile)) {
        throw Error(QStringLiteral("only google's pyramid down to one tile is centred"));
    }

    // From the full size down; reversed at the end so that level 0 is the smallest.
    int width = pictureWidth;
    int height = pictureHeight;
    for (;;) {
        const int across = step();
        levels_.push_back({width, height, CeilDiv(width, across), CeilDiv(height, across)});
        const bool last =
            depth_ == PyramidDepth::One ||
            (depth_ == PyramidDepth::OneTile && width <= tileSize_ && height <= tileSize_) ||
            (width == 1 && height == 1);
        if (last) break;
        width = HalfUp(width);
        height = HalfUp(height);
    }
    std::reverse(levels_.begin(), levels_.end());
    if (centre_) centreLevels();
}

void PyramidPlan::centreLevels() {
    // The square of whole tiles that the smallest level's single tile doubles up to.
    const int last = levelCount() - 1;
    const std::int64_t grid = std::int64_t{tileSize_} << last;
    if (grid > std::numeric_limits<int>::max()) {
        throw Error(QStringLiteral("a %1 x %2 picture is too large to centre in %3 x %3 tiles")
                        .arg(pictureWidth())
                        .arg(pictureHeight())
                        .arg(tileSize_));
    }
    int left = static_cast<int>((grid - pictureWidth()) / 2);
    int top = static_cast<int>((grid - pictureHeight()) / 2);
    int right = left + pictureWidth();
    int bottom = top + pictureHeight();
    // Each level holds the pixels that any picture pixel reaches: a half pixel of background
    // at an odd edge becomes a whole pixel of the level above.
    const auto tiles = [this](int from, int to, int gridSize) {
        const int across = step();
        const int first = from < tileSize_ ? 0 : (from - tileSize_) / across + 1;
        const int end = std::min(CeilDiv(to, across), CeilDiv(gridSize, across));
        return std::pair{first, end - first};
    };
    for (int level = last; level >= 0; --level) {
        const int gridSize = static_cast<int>(grid >> (last - level));
        PyramidLevel& at = levels_[static_cast<std::size_t>(level)];
        at.left = left;
        at.top = top;
        at.width = right - left;
        at.height = bottom - top;
        std::tie(at.firstColumn, at.columns) = tiles(left, right, gridSize);
        std::tie(at.firstRow, at.rows) = tiles(top, bottom, gridSize);
        left /= 2;
        top /= 2;
        right = HalfUp(right);
        bottom = HalfUp(bottom);
    }
}

int PyramidPlan::gridWidth() const {
    return centre_ ? tileSize_ << (levelCount() - 1) : pictureWidth();
}

int PyramidPlan::gridHeight() const {
    return centre_ ? tileSize_ << (levelCount() - 1) : pictureHeight();
}

int PyramidPlan::step() const {
    return layout_ == PyramidLayout::Dz ? tileSize_ : tileSize_ - overlap_;
}

std::int64_t PyramidPlan::tileCount() const {
    std::int64_t count = 0;
    for (int level = 0; level < levelCount(); ++level) {
        count += this->level(level).tiles();
        const PyramidLevel& at = this->level(level);
        if (!ownsName(level, at.endColumn() - 1, at.endRow() - 1)) --count;
    }
    return count;
}

bool PyramidPlan::ownsName(int level, int col, int row) const {
    if (!IsIiif(layout_) || level == levelCount() - 1) return true;
    const std::int64_t reach = std::int64_t{tileSize_} << (levelCount() - 1 - level);
    return col * reach != pictureWidth() - 1 || row * reach != pictureHeight() - 1;
}

std::pair<int, int> PyramidPlan::span(int index, int size, int origin) const {
    const std::int64_t margin = layout_ == PyramidLayout::Dz ? overlap_ : 0;
    const std::int64_t start =
        std::max<std::int64_t>(origin, std::int64_t{index} * step() - margin);
    const std::int64_t end =
        std::min<std::int64_t>(origin + size, std::int64_t{index} * step() + tileSize_ + margin);
    return {static_cast<int>(start - origin), static_cast<int>(end - start)};
}

LevelRect PyramidPlan::tileRect(int level, int col, int row) const {
    const PyramidLevel& at = this->level(level);
    const auto [x, width] = span(col, at.width, at.left);
    const auto [y, height] = span(row, at.height, at.top);
    return {x, y, width, height};
}

std::pair<int, int> PyramidPlan::tileInset(int level, int col, int row) const {
    if (!centre_) return {0, 0};
    const PyramidLevel& at = this->level(level);
    return {std::max(0, at.left - col * step()), std::max(0, at.top - row * step())};
}

std::pair<int, int> PyramidPlan::sourceRows(int level, int first, int end) const {
    // Through the full-size grid, where the picture starts at row `top`.
    const int k = shrinks(level);
    const std::int64_t top = levels_.back().top;
    const std::int64_t levelTop = this->level(level).top;
    const std::int64_t from = std::max<std::int64_t>(0, ((first + levelTop) << k) - top);
    const std::int64_t to = std::min<std::int64_t>(pictureHeight(), ((end + levelTop) << k) - top);
    return {static_cast<int>(from), static_cast<int>(to)};
}

int PyramidPlan::levelRow(int level, int sourceRow) const {
    const int top = levels_.back().top;
    return std::max(0, ((sourceRow + top) >> shrinks(level)) - this->level(level).top);
}

QString PyramidPlan::tilePath(int level, int col, int row) const {
    const QString& ext = extension_;
    switch (layout_) {
        case PyramidLayout::Dz:
            return QStringLiteral("%1_files/%2/%3_%4.%5")
                .arg(baseName_)
                .arg(level)
                .arg(col)
                .arg(row)
                .arg(ext);
        case PyramidLayout::Google:
            return QStringLiteral("%1/%2/%3/%4.%5")
                .arg(baseName_)
                .arg(level)
                .arg(row)
                .arg(col)
                .arg(ext);
        case PyramidLayout::Zoomify: {
            // Tiles are counted from the smallest level up, each level row by row.
            std::int64_t index = 0;
            for (int below = 0; below < level; ++below) index += this->level(below).tiles();
            index += std::int64_t{row} * this->level(level).columns + col;
            return QStringLiteral("%1/TileGroup%2/%3-%4-%5.%6")
                .arg(baseName_)
                .arg(index / kZoomifyGroupSize)
                .arg(level)
                .arg(col)
                .arg(row)
                .arg(ext);
        }
        case PyramidLayout::Iiif:
        case PyramidLayout::Iiif3: {
            // The region in full-size pixels, the size in the level's own.
            const std::int64_t scale = std::int64_t{1} << (levelCount() - 1 - level);
            const std::int64_t reach = std::int64_t{tileSize_} * scale;
            const std::int64_t x = col * reach;
            const std::int64_t y = row * reach;
            const std::int64_t w = std::min<std::int64_t>(reach, pictureWidth() - x);
            const std::int64_t h = std::min<std::int64_t>(reach, pictureHeight() - y);
            const LevelRect rect = tileRect(level, col, row);
            const QString size = layout_ == PyramidLayout::Iiif
                                     ? QStringLiteral("%1,").arg(rect.width)
                                     : QStringLiteral("%1,%2").arg(rect.width).arg(rect.height);
            return QStringLiteral("%1/%2,%3,%4,%5/%6/0/default.%7")
                .arg(baseName_)
                .arg(x)
                .arg(y)
                .arg(w)
                .arg(h)
                .arg(size, ext);
        }
    }
    return {};
}

QString PyramidPlan::tileAlias(int level, int col, int row) const {
    if (layout_ != PyramidLayout::Iiif || level != levelCount() - 1 ||
        this->level(level).columns != 1) {
        return {};
    }
    QString path = tilePath(level, col, row);
    const qsizetype sizeStart = path.indexOf(u'/', baseName_.size() + 1) + 1;
    const qsizetype sizeEnd = path.indexOf(u'/', sizeStart);
    return path.replace(sizeStart, sizeEnd - sizeStart, QStringLiteral("full"));
}

QString PyramidPlan::blankTilePath() const {
    return layout_ == PyramidLayout::Google ? baseName_ + QStringLiteral("/blank.png") : QString();
}

namespace {

QByteArray DziBytes(const PyramidPlan& plan) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\"\n"
               "  Format=\"%1\"\n"
               "  Overlap=\"%2\"\n"
               "  TileSize=\"%3\"\n"
               "  >\n"
               "  <Size \n"
               "    Height=\"%4\"\n"
               "    Width=\"%5\"\n"
               "  />\n"
               "</Image>\n")
        .arg(plan.extension())
        .arg(plan.overlap())
        .arg(plan.tileSize())
        .arg(plan.pictureHeight())
        .arg(plan.pictureWidth())
        .toUtf8();
}

QByteArray ZoomifyBytes(const PyramidPlan& plan) {
    return QStringLiteral(
               "<IMAGE_PROPERTIES WIDTH=\"%1\" HEIGHT=\"%2\" NUMTILES=\"%3\" NUMIMAGES=\"1\" "
               "VERSION=\"1.8\" TILESIZE=\"%4\" />\n")
        .arg(plan.pictureWidth())
        .arg(plan.pictureHeight())
        .arg(plan.tileCount())
        .arg(plan.tileSize())
        .toUtf8();
}

// The text of a JSON string: the characters JSON cannot hold as they are escaped, the rest
// (a URL's characters, and any other) as UTF-8.
QByteArray JsonText(const QString& text) {
    QByteArray out;
    for (const char ch : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += QByteArray::number(byte, 16).rightJustified(2, '0');
        } else {
            out += ch;
        }
    }
    return out;
}

// vips lists the scale factor of every level but the smallest; the smallest is listed too, so
// that its tile is one a viewer may ask for (a level-0 service offers only what it lists).
// The sizes (and, when the full/max image is smaller than the picture, its size as maxWidth and
// maxHeight) follow vips's fields.
QByteArray IiifBytes(const PyramidPlan& plan, const QString& id) {
    QByteArray scales;
    for (int k = 0; k < plan.levelCount(); ++k) {
        scales += "        " + QByteArray::number(std::int64_t{1} << k);
        scales += k + 1 < plan.levelCount() ? ",\n" : "\n";
    }
    const std::vector<IiifFullImage> images = IiifFullImages(plan);
    QByteArray sizes;
    for (std::size_t k = 0; k < images.size(); ++k) {
        sizes += "    {\n      \"width\": " + QByteArray::number(images[k].width) +
                 ",\n      \"height\": " + QByteArray::number(images[k].height) + "\n    }";
        sizes += k + 1 < images.size() ? ",\n" : "\n";
    }
    const bool capped = IiifFullCapped(plan);
    const auto limits = [&](const char* indent) {
        if (!capped) return QByteArray();
        return QByteArray(",\n") + indent +
               "\"maxWidth\": " + QByteArray::number(images.back().width) + ",\n" + indent +
               "\"maxHeight\": " + QByteArray::number(images.back().height);
    };
    QByteArray head;
    if (plan.layout() == PyramidLayout::Iiif) {
        head =
            "{\n"
            "  \"@context\": \"http://iiif.io/api/image/2/context.json\",\n"
            "  \"@id\": \"" +
            JsonText(id) +
            "\",\n"
            "  \"profile\": [\n"
            "    \"http://iiif.io/api/image/2/level0.json\",\n"
            "    {\n"
            "      \"formats\": [\n"
            "        \"" +
            plan.extension().toUtf8() +
            "\"\n"
            "      ],\n"
            "      \"qualities\": [\n"
            "        \"default\"\n"
            "      ]" +
            limits("      ") +
            "\n"
            "    }\n"
            "  ],\n";
    } else {
        head =
            "{\n"
            "  \"@context\": \"http://iiif.io/api/image/3/context.json\",\n"
            "  \"id\": \"" +
            JsonText(id) +
            "\",\n"
            "  \"type\": \"ImageService3\",\n"
            "  \"profile\": \"level0\",\n";
    }
    return head +
           "  \"protocol\": \"http://iiif.io/api/image\",\n"
           "  \"tiles\": [\n"
           "    {\n"
           "      \"scaleFactors\": [\n" +
           scales +
           "      ],\n"
           "      \"width\": " +
           QByteArray::number(plan.tileSize()) +
           "\n"
           "    }\n"
           "  ],\n"
           "  \"sizes\": [\n" +
           sizes +
           "  ],\n"
           "  \"width\": " +
           QByteArray::number(plan.pictureWidth()) +
           ",\n"
           "  \"height\": " +
           QByteArray::number(plan.pictureHeight()) +
           (plan.layout() == PyramidLayout::Iiif3 ? limits("  ") : QByteArray()) + "\n}\n";
}

// The picture's header fields in the form vips keeps beside its pyramids. No viewer reads
// it; it is written so that the pyramid holds the files that tools expect to find.
QByteArray PropertiesBytes(const PyramidPlan& plan, PixelLayout tiles) {
    QByteArray xml =
        "<?xml version=\"1.0\"?>\n"
        "<image xmlns=\"http://www.vips.ecs.soton.ac.uk//dzsave\">\n"
        "  <properties>\n";
    const auto property = [&xml](const char* name, const char* type, const QByteArray& value) {
        xml += QByteArray("    <property>\n      <name>") + name + "</name>\n      <value type=\"" +
               type + "\">" + value + "</value>\n    </property>\n";
    };
    property("width", "gint", QByteArray::number(plan.gridWidth()));
    property("height", "gint", QByteArray::number(plan.gridHeight()));
    property("bands", "gint", QByteArray::number(Channels(tiles)));
    property("xoffset", "gint", "0");
    property("yoffset", "gint", "0");
    const auto real = [](const std::optional<double>& value) {
        return value ? QByteArray::number(*value, 'g', 17) : QByteArray("1");
    };
    const std::optional<PyramidOptions::SlideProperties>& slide = plan.slide();
    property("xres", "gdouble", real(slide ? slide->xres : std::nullopt));
    property("yres", "gdouble", real(slide ? slide->yres : std::nullopt));
    if (slide && slide->openSlide) {
        const auto text = [](const QString& value) {
            return value.toUtf8().replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
        };
        property("vips-loader", "VipsRefString", "openslideload");
        property("slide-level", "gint", QByteArray::number(slide->level));
        for (const auto& [name, value] : slide->properties) {
            const QByteArray key = text(name);
            property(key.constData(), "VipsRefString", text(value));
        }
        property("slide-associated-images", "VipsRefString",
                 text(slide->associated.join(QLatin1String(", "))));
    }
    xml += "  </properties>\n</image>\n";
    return xml;
}

}  // namespace

std::vector<PyramidTextFile> PyramidPlan::textFiles(PixelLayout tiles) const {
    std::vector<PyramidTextFile> files;
    switch (layout_) {
        case PyramidLayout::Dz:
            files.push_back({baseName_ + QStringLiteral(".dzi"), DziBytes(*this)});
            files.push_back({baseName_ + QStringLiteral("_files/vips-properties.xml"),
                             PropertiesBytes(*this, tiles)});
            return files;
        case PyramidLayout::Zoomify:
            files.push_back(
                {baseName_ + QStringLiteral("/ImageProperties.xml"), ZoomifyBytes(*this)});
            break;
        case PyramidLayout::Iiif:
        case PyramidLayout::Iiif3:
            files.push_back({baseName_ + QStringLiteral("/info.json"),
                             IiifBytes(*this, iiifId_ + QLatin1Char('/') + baseName_)});
            break;
        case PyramidLayout::Google:
            break;
    }
    files.push_back(
        {baseName_ + QStringLiteral("/vips-properties.xml"), PropertiesBytes(*this, tiles)});
    return files;
}

}  // namespace parketon::engine

#include "engine/join/pyramidjoin.h"

#include "core/errors.h"
#include "engine/codecs/quietlibraries.h"
#include "engine/crew/pyramidbuilder.h"
#include "engine/join/joiner.h"
#include "engine/join/pyramiddescription.h"
#include "engine/join/tilelistreader.h"
#include "engine/output/archivereader.h"
#include "engine/output/archivesink.h"
#include "engine/pixels/blank.h"
#include "engine/plan/pyramidplan.h"
#include "engine/plan/pyramidwork.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace parketon::engine {

namespace {

// A description file is a few hundred bytes; a hostile entry header may claim gigabytes.
constexpr std::size_t kMostDescriptionBytes = std::size_t{1} << 24;
// A tile read whole to learn its size or first bytes.
constexpr std::size_t kMostTileBytes = std::size_t{1} << 31;
// The most levels a pyramid of int-sized sides has.
constexpr int kMostLevels = 32;
// How many files notChecked names one by one.
constexpr int kNamedNotChecked = 5;

// Where a pyramid's files lie. Paths "relative" are those PyramidPlan gives (tilePath,
// textFiles): in a folder relative to the output folder; in an archive relative to its top
// folder for Deep Zoom (BASE.dzi beside BASE_files) and the entry itself for the other layouts
// (whose folder BASE is the top folder).
struct Located {
    QString archive;  // absolute; empty for a folder
    QString top;      // the archive's top folder
    QString folder;   // a folder's output folder, absolute
    QString baseName;
    QString description;  // relative
};

bool IsDz(const Located& at) {
    return at.description.endsWith(QLatin1String(".dzi"), Qt::CaseInsensitive);
}

// What a tool is handed for a relative path: a file's path, or the archive's followed by the
// entry (as TileFileReader takes it).
QString FullPath(const Located& at, const QString& relative) {
    if (at.archive.isEmpty()) return at.folder + u'/' + relative;
    return at.archive + u'/' + (IsDz(at) ? at.top + u'/' : QString()) + relative;
}

std::string EntryOf(const Located& at, const QString& relative) {
    return QFile::encodeName(IsDz(at) ? at.top + u'/' + relative : relative).toStdString();
}

std::optional<Located> LocateInArchive(const QString& path) {
    Located at;
    at.archive = QFileInfo(path).absoluteFilePath();
    at.top = ArchiveTopFolder(at.archive);
    const std::string top = QFile::encodeName(at.top).toStdString() + '/';
    QString dzi, own, google;
    ArchiveReader reader(at.archive);
    while (reader.next()) {
        const std::string& entry = reader.entryPath();
        if (entry.compare(0, top.size(), top) != 0) continue;
        const QString rest = QFile::decodeName(QByteArray::fromStdString(entry.substr(top.size())));
        if (rest == QLatin1String(kArchiveManifestName.data(),
                                  static_cast<qsizetype>(kArchiveManifestName.size()))) {
            return std::nullopt;  // a cut's archive
        }
        if (rest.contains(u'/')) continue;
        if (rest.endsWith(QLatin1String(".dzi"), Qt::CaseInsensitive) && dzi.isEmpty()) dzi = rest;
        if (rest == u"info.json" || rest == u"ImageProperties.xml") own = rest;
        if (rest == u"vips-properties.xml") google = rest;
    }
    if (!dzi.isEmpty()) {
        at.baseName = dzi.left(dzi.size() - 4);
        at.description = dzi;
    } else if (!own.isEmpty() || !google.isEmpty()) {
        at.baseName = at.top;
        at.description = at.top + u'/' + (own.isEmpty() ? google : own);
    } else {
        return std::nullopt;
    }
    return at;
}

std::optional<Located> LocateInFolder(const QString& path) {
    const QFileInfo info(path);
    Located at;
    if (info.isFile()) {
        if (!info.fileName().endsWith(QLatin1String(".dzi"), Qt::CaseInsensitive))
            return std::nullopt;
        at.folder = info.absolutePath();
        at.description = info.fileName();
        at.baseName = at.description.left(at.description.size() - 4);
        return at;
    }
    if (!info.isDir()) return std::nullopt;
    const QDir dir(info.absoluteFilePath());
    // A Deep Zoom BASE_files folder (which holds a vips-properties.xml of its own) beside
    // BASE.dzi.
    const QString name = dir.dirName();
    if (name.endsWith(QLatin1String("_files"))) {
        const QString base = name.left(name.size() - 6);
        if (QFileInfo(dir.absolutePath() + QStringLiteral("/../") + base + QStringLiteral(".dzi"))
                .isFile()) {
            at.folder = QFileInfo(dir.absolutePath() + QStringLiteral("/..")).absoluteFilePath();
            at.baseName = base;
            at.description = base + QStringLiteral(".dzi");
            return at;
        }
    }
    for (const char* own : {"info.json", "ImageProperties.xml", "vips-properties.xml"}) {
        if (QFileInfo(dir.filePath(QLatin1String(own))).isFile()) {
            at.folder = QFileInfo(dir.absolutePath() + QStringLiteral("/..")).absoluteFilePath();
            at.baseName = name;
            at.description = name + u'/' + QLatin1String(own);
            return at;
        }
    }
    const QStringList dzis = dir.entryList({QStringLiteral("*.dzi")}, QDir::Files);
    if (dzis.size() == 1) {
        at.folder = dir.absolutePath();
        at.description = dzis.front();
        at.baseName = at.description.left(at.description.size() - 4);
        return at;
    }
    return std::nullopt;
}

std::optional<Located> Locate(const QString& path) {
    if (ArchiveKindOf(path) && QFileInfo(path).isFile()) return LocateInArchive(path);
    return LocateInFolder(path);
}

// The bytes of a relative path; none when there is no such file.
std::optional<QByteArray> ReadRelative(const Located& at, const QString& relative,
                                       std::size_t limit) {
    if (at.archive.isEmpty()) {
        QFile file(FullPath(at, relative));
        if (!file.exists()) return std::nullopt;
        if (!file.open(QIODevice::ReadOnly)) throw FileOpenError(file.fileName(), EACCES);
        const QByteArray bytes = file.read(static_cast<qint64>(limit) + 1);
        if (static_cast<std::size_t>(bytes.size()) > limit)
            throw EInvalidGraphic(QStringLiteral("File \"%1\" is too large").arg(file.fileName()));
        return bytes;
    }
    ArchiveReader reader(at.archive);
    if (!reader.find(EntryOf(at, relative))) return std::nullopt;
    const std::vector<std::uint8_t> bytes = reader.readAll(limit);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// Calls `file` with every file of the pyramid, by relative path; an archive's entries outside
// the pyramid come as their entry path prefixed with "../" (never a tile's).
void ForEachFile(const Located& at, const std::function<void(const QString&)>& file) {
    if (at.archive.isEmpty()) {
        const QDir folder(at.folder);
        const QStringList roots = IsDz(at) ? QStringList{at.baseName + QStringLiteral("_files")}
                                           : QStringList{at.baseName};
        if (IsDz(at)) file(at.description);
        for (const QString& root : roots) {
            QDirIterator it(folder.filePath(root), QDir::Files | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) file(folder.relativeFilePath(it.next()));
        }
        return;
    }
    const std::string top = QFile::encodeName(at.top).toStdString() + '/';
    ArchiveReader reader(at.archive);
    while (reader.next()) {
        const QString entry = QFile::decodeName(QByteArray::fromStdString(reader.entryPath()));
        if (!IsDz(at)) {
            file(entry);
        } else if (reader.entryPath().compare(0, top.size(), top) == 0) {
            file(entry.mid(at.top.size() + 1));
        } else {
            file(QStringLiteral("../") + entry);
        }
    }
}

// A tile's place as its name gives it; for IIIF the region's corner, resolved by the plan.
struct TileName {
    int level = -1;
    int col = -1;
    int row = -1;
    qint64 x = 0;
    qint64 y = 0;
    QString extension;
};

std::optional<TileName> ParseTileName(PyramidLayout layout, const QString& base,
                                      const QString& relative) {
    const QString b = QRegularExpression::escape(base);
    QString pattern;
    switch (layout) {
        case PyramidLayout::Dz:
            pattern = b + QStringLiteral("_files/(\\d+)/(\\d+)_(\\d+)\\.([A-Za-z0-9]+)");
            break;
        case PyramidLayout::Google:
            pattern = b + QStringLiteral("/(\\d+)/(\\d+)/(\\d+)\\.([A-Za-z0-9]+)");
            break;
        case PyramidLayout::Zoomify:
            pattern = b + QStringLiteral("/TileGroup\\d+/(\\d+)-(\\d+)-(\\d+)\\.([A-Za-z0-9]+)");
            break;
        case PyramidLayout::Iiif:
        case PyramidLayout::Iiif3:
            pattern =
                b + QStringLiteral("/(\\d+),(\\d+),\\d+,\\d+/[^/]+/0/default\\.([A-Za-z0-9]+)");
            break;
    }
    // Compiled once for a pyramid, whose every file's name is asked about.
    static thread_local QString compiledPattern;
    static thread_local QRegularExpression expression;
    if (pattern != compiledPattern) {
        expression = QRegularExpression(QRegularExpression::anchoredPattern(pattern));
        expression.optimize();
        compiledPattern = pattern;
    }
    const QRegularExpressionMatch match = expression.match(relative);
    if (!match.hasMatch()) return std::nullopt;
    TileName name;
    bool ok = true;
    const auto number = [&](int k) {
        bool here = false;
        const int value = match.captured(k).toInt(&here);
        ok = ok && here;
        return value;
    };
    if (layout == PyramidLayout::Iiif || layout == PyramidLayout::Iiif3) {
        name.x = match.captured(1).toLongLong(&ok);
        bool okY = false;
        name.y = match.captured(2).toLongLong(&okY);
        ok = ok && okY;
        name.extension = match.captured(3);
    } else {
        name.level = number(1);
        // Google names the row before the column.
        name.col = number(layout == PyramidLayout::Google ? 3 : 2);
        name.row = number(layout == PyramidLayout::Google ? 2 : 3);
        name.extension = match.captured(4);
    }
    if (!ok) return std::nullopt;
    return name;
}

// The tile of `plan` that `relative` names, as {level, col, row}; none when the plan names no
// tile so (the name is a tile's of the layout, but not one of this pyramid's).
std::optional<TileName> PlannedTile(const PyramidPlan& plan, const QString& relative,
                                    TileName name) {
    if (plan.layout() == PyramidLayout::Iiif || plan.layout() == PyramidLayout::Iiif3) {
        // The region's corner gives the column and row at each scale; the size tells the level
        // apart, which tilePath renders.
        for (int level = plan.levelCount() - 1; level >= 0; --level) {
            const qint64 reach = qint64{plan.tileSize()} << (plan.levelCount() - 1 - level);
            if (name.x % reach != 0 || name.y % reach != 0) continue;
            const qint64 col = name.x / reach;
            const qint64 row = name.y / reach;
            if (col >= plan.level(level).columns || row >= plan.level(level).rows) continue;
            if (plan.tilePath(level, static_cast<int>(col), static_cast<int>(row)) != relative)
                continue;
            name.level = level;
            name.col = static_cast<int>(col);
            name.row = static_cast<int>(row);
            return name;
        }
        return std::nullopt;
    }
    if (name.level < 0 || name.level >= plan.levelCount()) return std::nullopt;
    const PyramidLevel& at = plan.level(name.level);
    if (name.col < at.firstColumn || name.col >= at.endColumn() || name.row < at.firstRow ||
        name.row >= at.endRow()) {
        return std::nullopt;
    }
    if (plan.tilePath(name.level, name.col, name.row) != relative) return std::nullopt;
    return name;
}

// A tile's pixel size, from its header.
std::optional<QSize> TileSizeOf(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const QuietStandardError quiet;
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid()) return std::nullopt;
    return size;
}

qint64 TileKey(int level, int col, int row) {
    return (qint64{level} << 48) | (qint64{row} << 24) | col;
}

// Everything read of a pyramid before its pixels: where it is, its plan, its files.
struct OpenedPyramid {
    Located at;
    PyramidDescription description;
    std::unique_ptr<PyramidPlan> plan;
    QRgb background = 0xffffffff;  // google's, from blank.png; or tiles.json's
    bool squareGrid = false;       // google: its grid is a square of whole tiles
    QStringList notChecked;
    QStringList strays;           // named as tiles of the layout, but none of the plan's
    QStringList leftOutButThere;  // tiles of the plan that tiles.json leaves out
    /** Google with blank.png (which stands in for a tile left out) or a square grid (a
     *  centred pyramid leaves out the tiles of background alone), or a tiles.json: the tiles
     *  present, by TileKey; otherwise every tile must be there and none is recorded. */
    bool recordsPresent = false;
    bool blankStandsIn = false;
    QSet<qint64> present;
    /** tiles.json (not google's, whose blank.png says the same): the tiles present are those it
     *  lists, the others were left out as blank by its rule. */
    std::optional<ListedTiles> listed;
    std::int64_t notCheckedCount = 0;

    QString path(const QString& relative) const {
        return QFileInfo(FullPath(at, relative)).absoluteFilePath();
    }
};

[[noreturn]] void NotAPyramid(const QString& path, const QString& why) {
    throw EPyramidDescription(QStringLiteral("Pyramid \"%1\" cannot be checked: %2")
                                  .arg(QFileInfo(path).absoluteFilePath(), why));
}

// Reads the tiles.json of a pyramid cut with --skip-blank, if it has one, into p.listed and
// p.present (its tiles by TileKey), and counts it among the known files. Its levels must be
// the plan's.
void ReadListedTiles(OpenedPyramid& p, const QString& path, QSet<QString>& known) {
    const PyramidPlan& plan = *p.plan;
    const QString relative =
        (plan.layout() == PyramidLayout::Dz ? p.at.baseName + QStringLiteral("_files/")
                                            : p.at.baseName + u'/') +
        QStringLiteral("tiles.json");
    const std::optional<QByteArray> bytes = ReadRelative(p.at, relative, kMostDescriptionBytes);
    if (!bytes) return;
    known.insert(relative);
    if (plan.layout() == PyramidLayout::Google) return;
    const QString name = p.path(relative);
    ListedTiles listed = ReadTileList(name, *bytes);
    if (listed.levels.size() != static_cast<std::size_t>(plan.levelCount())) {
        NotAPyramid(path, QStringLiteral("its tile list \"%1\" has %2 levels, the pyramid %3")
                              .arg(name)
                              .arg(listed.levels.size())
                              .arg(plan.levelCount()));
    }
    for (int level = 0; level < plan.levelCount(); ++level) {
        const ListedLevel& at = listed.levels[static_cast<std::size_t>(level)];
        const PyramidLevel& planned = plan.level(level);
        if (at.columns != planned.columns || at.rows != planned.rows) {
            NotAPyramid(path, QStringLiteral("its tile list \"%1\" gives level %2 %3 x %4 tiles, "
                                             "the pyramid %5 x %6")
                                  .arg(name)
                                  .arg(level)
                                  .arg(at.columns)
                                  .arg(at.rows)
                                  .arg(planned.columns)
                                  .arg(planned.rows));
        }
        for (const auto& [col, row] : at.present) p.present.insert(TileKey(level, col, row));
    }
    p.background = listed.background;
    p.listed = std::move(listed);
    p.recordsPresent = true;
}

// Reads the description and lists the files; `picture` (verify) decides whether a google
// pyramid whose grid is larger than the picture was centred.
OpenedPyramid OpenPyramid(const QString& path, std::optional<QSize> picture) {
    OpenedPyramid p;
    const std::optional<Located> at = Locate(path);
    if (!at) NotAPyramid(path, QStringLiteral("it holds no pyramid's description"));
    p.at = *at;
    const QString describedBy = p.path(p.at.description);
    const std::optional<QByteArray> bytes =
        ReadRelative(p.at, p.at.description, kMostDescriptionBytes);
    if (!bytes) throw FileOpenError(describedBy, ENOENT);
    p.description = ReadPyramidDescription(describedBy, *bytes);
    const PyramidDescription& d = p.description;
    const PyramidLayout layout = d.layout;

    // The levels and the tiles' ending from the tiles' names.
    int levels = 0;
    QString extension;
    std::vector<std::pair<int, int>> ends;  // by level: the columns and rows the names reach
    ForEachFile(p.at, [&](const QString& relative) {
        const std::optional<TileName> name = ParseTileName(layout, p.at.baseName, relative);
        if (!name) return;
        levels = std::max(levels, name->level + 1);
        if (extension.isEmpty()) extension = name->extension;
        if (name->level < 0 || name->level >= kMostLevels) return;
        if (ends.size() <= static_cast<std::size_t>(name->level))
            ends.resize(static_cast<std::size_t>(name->level) + 1);
        auto& [columns, rows] = ends[static_cast<std::size_t>(name->level)];
        columns = std::max(columns, name->col + 1);
        rows = std::max(rows, name->row + 1);
    });
    if (d.levels) levels = *d.levels;
    if (d.extension) extension = *d.extension;
    if (extension.isEmpty()) NotAPyramid(path, QStringLiteral("it holds no tile"));

    PyramidOptions options;
    options.layout = layout;
    options.baseName = p.at.baseName;
    options.overlap = d.overlap;
    options.extension = extension;
    options.tileSize = d.tileSize;
    if (layout == PyramidLayout::Google) {
        // The files say neither the tile size nor the padding's colour: the first tile and
        // blank.png do.
        const QString first = options.baseName + QStringLiteral("/0/0/0.") + extension;
        const std::optional<QByteArray> tile = ReadRelative(p.at, first, kMostTileBytes);
        const std::optional<QSize> size = tile ? TileSizeOf(*tile) : std::nullopt;
        if (!size || size->width() != size->height()) {
            NotAPyramid(
                path,
                QStringLiteral("its tile \"%1\" does not give the tile size").arg(p.path(first)));
        }
        options.tileSize = size->width();
        if (const std::optional<QByteArray> blank = ReadRelative(
                p.at, options.baseName + QStringLiteral("/blank.png"), kMostTileBytes)) {
            const QImage image = QImage::fromData(*blank);
            if (!image.isNull()) {
                p.blankStandsIn = true;
                p.background = image.pixel(0, 0);
                options.background = {static_cast<std::uint8_t>(qBlue(p.background)),
                                      static_cast<std::uint8_t>(qGreen(p.background)),
                                      static_cast<std::uint8_t>(qRed(p.background)),
                                      static_cast<std::uint8_t>(qAlpha(p.background))};
            }
        }
        const std::int64_t square = std::int64_t{*options.tileSize} << std::max(0, levels - 1);
        p.squareGrid = d.width == d.height && d.width == square;
    }
    int width = d.width;
    int height = d.height;
    if (layout == PyramidLayout::Google && picture && p.squareGrid &&
        *picture != QSize(width, height)) {
        options.centre = true;
        width = picture->width();
        height = picture->height();
    }

    // The depth: the one that gives as many levels as there are.
    for (const PyramidDepth depth :
         {PyramidDepth::OnePixel, PyramidDepth::OneTile, PyramidDepth::One}) {
        if (options.centre && depth != PyramidDepth::OneTile) continue;
        options.depth = depth;
        try {
            auto plan = std::make_unique<PyramidPlan>(width, height, options);
            if (plan->levelCount() != levels || plan->gridWidth() != d.width ||
                plan->gridHeight() != d.height) {
                continue;
            }
            p.plan = std::move(plan);
            break;
        } catch (const EAbort&) {
            throw;
        } catch (const Error& error) {
            NotAPyramid(path, error.message());
        }
    }
    // Google and zoomify do not record an overlap: one shows as more tiles than the plan
    // without it has, which cannot be checked.
    if (p.plan && (layout == PyramidLayout::Google || layout == PyramidLayout::Zoomify) &&
        ends.size() == static_cast<std::size_t>(p.plan->levelCount())) {
        const int top = p.plan->levelCount() - 1;
        const PyramidLevel& full = p.plan->level(top);
        const auto [columns, rows] = ends.back();
        if (columns > full.endColumn() || rows > full.endRow()) {
            NotAPyramid(path, QStringLiteral("its full-size level has %1 x %2 tiles where %3 x %4 "
                                             "fit without overlap; a %5 pyramid does not "
                                             "record its overlap")
                                  .arg(columns)
                                  .arg(rows)
                                  .arg(full.endColumn())
                                  .arg(full.endRow())
                                  .arg(NameFor(kPyramidLayoutNames, layout)));
        }
    }
    if (!p.plan) {
        NotAPyramid(path, QStringLiteral("%1 levels of %2-pixel tiles are no pyramid of a "
                                         "%3 x %4 picture")
                              .arg(levels)
                              .arg(*options.tileSize)
                              .arg(width)
                              .arg(height));
    }

    p.recordsPresent = layout == PyramidLayout::Google && (p.blankStandsIn || p.squareGrid);
    // Every file is the description, a file the plan writes, a tile of the plan, or unknown.
    QSet<QString> known{p.at.description};
    ReadListedTiles(p, path, known);
    for (const PyramidTextFile& file : p.plan->textFiles()) known.insert(file.path);
    if (!p.plan->blankTilePath().isEmpty()) known.insert(p.plan->blankTilePath());
    ForEachFile(p.at, [&](const QString& relative) {
        if (known.contains(relative)) return;
        if (const std::optional<TileName> name = ParseTileName(layout, p.at.baseName, relative)) {
            if (const std::optional<TileName> tile = PlannedTile(*p.plan, relative, *name)) {
                const qint64 key = TileKey(tile->level, tile->col, tile->row);
                if (p.listed && !p.present.contains(key) && p.leftOutButThere.isEmpty())
                    p.leftOutButThere << p.path(relative);
                if (p.recordsPresent && !p.listed) p.present.insert(key);
                return;
            }
            if (p.strays.size() < kNamedNotChecked) p.strays << p.path(relative);
            return;
        }
        if (++p.notCheckedCount <= kNamedNotChecked) {
            p.notChecked << QStringLiteral("not checked: \"%1\" (no file of a %2 pyramid)")
                                .arg(relative.startsWith(QLatin1String("../"))
                                         ? p.at.archive + u'/' + relative.mid(3)
                                         : p.path(relative),
                                     NameFor(kPyramidLayoutNames, layout));
        }
    });
    if (p.notCheckedCount > kNamedNotChecked) {
        p.notChecked << QStringLiteral("not checked: %1 more such files")
                            .arg(p.notCheckedCount - kNamedNotChecked);
    }
    return p;
}

// The entries of a plan's tiles, for the archive reader to keep when read past.
std::function<bool(const std::string&)> PlanEntries(const OpenedPyramid& p, int onlyLevel = -1) {
    if (p.at.archive.isEmpty()) return {};
    return [&p, onlyLevel](const std::string& entry) {
        QString relative = QFile::decodeName(QByteArray::fromStdString(entry));
        if (IsDz(p.at)) relative = relative.mid(p.at.top.size() + 1);
        const std::optional<TileName> name =
            ParseTileName(p.plan->layout(), p.at.baseName, relative);
        if (!name) return false;
        const std::optional<TileName> tile = PlannedTile(*p.plan, relative, *name);
        return tile && (onlyLevel < 0 || tile->level == onlyLevel);
    };
}

// The layout the first full-size tile's PNG header gives (signature, then IHDR: length, type,
// width, height, bit depth, colour type); Bgr8 for anything else.
PixelLayout PngTileLayout(const OpenedPyramid& p) {
    const PyramidPlan& plan = *p.plan;
    const int top = plan.levelCount() - 1;
    const PyramidLevel& level = plan.level(top);
    const std::optional<QByteArray> bytes =
        ReadRelative(p.at, plan.tilePath(top, level.firstColumn, level.firstRow), kMostTileBytes);
    if (!bytes || bytes->size() < 26 || std::memcmp(bytes->constData() + 12, "IHDR", 4) != 0)
        return PixelLayout::Bgr8;
    const bool wide = static_cast<unsigned char>(bytes->at(24)) == 16;
    switch (bytes->at(25)) {
        case 0:
            return wide ? PixelLayout::Grey16 : PixelLayout::Grey8;
        case 4:
            return wide ? PixelLayout::GreyA16 : PixelLayout::GreyA8;
        case 2:
            return wide ? PixelLayout::Rgb16 : PixelLayout::Bgr8;
        case 6:
            return wide ? PixelLayout::Rgba16 : PixelLayout::Bgra8;
        default:
            return PixelLayout::Bgr8;
    }
}

// Whether the first full-size tile is lossless WebP (its first chunk VP8L).
bool LosslessWebpTiles(const OpenedPyramid& p) {
    const PyramidPlan& plan = *p.plan;
    const int top = plan.levelCount() - 1;
    const PyramidLevel& level = plan.level(top);
    const std::optional<QByteArray> bytes =
        ReadRelative(p.at, plan.tilePath(top, level.firstColumn, level.firstRow), kMostTileBytes);
    return bytes && bytes->size() >= 16 && std::memcmp(bytes->constData() + 12, "VP8L", 4) == 0;
}

}  // namespace

bool LooksLikePyramid(const QString& path) {
    return !ArchiveKindOf(path) && LocateInFolder(path).has_value();
}

bool ArchiveHoldsPyramid(const QString& archive) {
    return LocateInArchive(archive).has_value();
}

PyramidJoinResult VerifyPyramid(const QString& pyramid, const QString& picture, int tolerance,
                                SourceOptions sources, const ProgressFn& progress,
                                const std::atomic<bool>* stop) {
    // What the tiles keep decides how the picture is read, as the cutter reads it for them:
    // only the ending is needed for that, so the pyramid is opened once the picture's size is
    // known.
    PictureHeader header = ReadPictureHeader(picture, sources);
    OpenedPyramid p = OpenPyramid(
        pyramid,
        header.width > 0 ? std::optional<QSize>(QSize(header.width, header.height)) : std::nullopt);
    const PyramidPlan& plan = *p.plan;
    if (!p.strays.isEmpty()) {
        throw ETileMismatch(QStringLiteral("File \"%1\" is named as a tile of the pyramid, but "
                                           "the pyramid has no such tile")
                                .arg(p.strays.front()));
    }
    if (!p.leftOutButThere.isEmpty()) {
        throw ETileMismatch(QStringLiteral("Tile \"%1\" is there, but the pyramid's tiles.json "
                                           "leaves it out as blank")
                                .arg(p.leftOutButThere.front()));
    }
    const QString ending = plan.extension().toLower();
    sources.keep = PixelLayout::Bgr8;
    sources.keepGrey = false;
    if (ending == u"png" || (ending == u"webp" && LosslessWebpTiles(p))) {
        sources.keep = ending == u"png" ? PixelLayout::Rgba16 : PixelLayout::Bgra8;
        sources.keepGrey = true;
    }
    sources.bandRows = 16;
    header = ReadPictureHeader(picture, sources);
    const std::unique_ptr<BandSource> source = OpenPictureBands(picture, sources, header);
    if (source->width() != plan.pictureWidth() || source->height() != plan.pictureHeight()) {
        throw ETileMismatch(QStringLiteral("The picture is %1 x %2 pixels, the pyramid is of a "
                                           "%3 x %4 picture")
                                .arg(source->width())
                                .arg(source->height())
                                .arg(plan.pictureWidth())
                                .arg(plan.pictureHeight()));
    }
    const PixelLayout layout = source->layout();
    const std::size_t bpp = BytesPerPixel(layout);
    TileFileReader reader(layout, sources.background, p.at.archive, PlanEntries(p));
    const int top = plan.levelCount() - 1;
    const std::int64_t total = plan.tileCount();
    // A row of blank.png's colour, as wide as any tile.
    std::vector<unsigned char> blank(bpp * static_cast<std::size_t>(plan.tileSize()));
    const std::array<std::uint8_t, 8> blankPixel = BackgroundPixel(layout, p.background);
    for (std::size_t at = 0; at < blank.size(); at += bpp)
        std::memcpy(blank.data() + at, blankPixel.data(), bpp);
    PyramidJoinResult result;
    BuildPyramid(
        *source, plan, WholePyramid(plan),
        [&](int level, int col, int row, const DeepPixels& made) {
            const QString file = p.path(plan.tilePath(level, col, row));
            const int within = level == top ? tolerance : std::max(tolerance, 1);
            // A tile tiles.json leaves out was blank by the cut's rule: so must the level be
            // there, within the tolerance of the levels above too (their means round).
            if (p.listed && !p.present.contains(TileKey(level, col, row))) {
                const int rule = p.listed->tolerance + (level == top ? 0 : 1);
                for (int y = 0; y < made.height; ++y) {
                    const unsigned char* expected = made.top + made.stride * y;
                    const int x =
                        FirstNotBlank(expected, made.width, layout, p.listed->background, rule);
                    if (x < 0) continue;
                    throw ETileMismatch(
                        QStringLiteral("Tile \"%1\" (level %2) is left out as blank by tiles.json, "
                                       "but the picture's level at its pixel (%3, %4) is %5, "
                                       "neither transparent nor within %6 of the background %7")
                            .arg(file)
                            .arg(level)
                            .arg(x)
                            .arg(y)
                            .arg(PixelText(expected + bpp * x, layout))
                            .arg(rule)
                            .arg(QStringLiteral("#%1%2")
                                     .arg(p.listed->background & 0xffffffu, 6, 16, QLatin1Char('0'))
                                     .arg(qAlpha(p.listed->background), 2, 16, QLatin1Char('0'))));
                }
                ++result.tiles;
                if (stop != nullptr && stop->load()) throw EAbort();
                if (progress) progress(result.tiles, total);
                return;
            }
            // A google tile left out is blank.png's: the level must be background there.
            if (p.recordsPresent && !p.present.contains(TileKey(level, col, row))) {
                if (!p.blankStandsIn) throw FileOpenError(file, ENOENT);
                for (int y = 0; y < made.height; ++y) {
                    const unsigned char* expected = made.top + made.stride * y;
                    const int x =
                        FirstPixelDifference(blank.data(), expected, made.width, layout, within);
                    if (x < 0) continue;
                    throw ETileMismatch(
                        QStringLiteral("Tile \"%1\" (level %2) is left out for blank.png, but "
                                       "the picture's level at its pixel (%3, %4) is %5, not "
                                       "the background %6")
                            .arg(file)
                            .arg(level)
                            .arg(x)
                            .arg(y)
                            .arg(PixelText(expected + bpp * x, layout),
                                 PixelText(blank.data(), layout)));
                }
                ++result.tiles;
                return;
            }
            reader.read(file, made.width, made.height);
            for (int y = 0; y < made.height; ++y) {
                const unsigned char* mine = reader.row(y);
                const unsigned char* expected = made.top + made.stride * y;
                const int x = FirstPixelDifference(mine, expected, made.width, layout, within);
                if (x < 0) continue;
                throw ETileMismatch(
                    QStringLiteral("Tile \"%1\" (level %2) differs at its pixel (%3, %4): the tile "
                                   "has %5, the picture's level %6")
                        .arg(file)
                        .arg(level)
                        .arg(x)
                        .arg(y)
                        .arg(PixelText(mine + bpp * x, layout),
                             PixelText(expected + bpp * x, layout)));
            }
            ++result.tiles;
            if (stop != nullptr && stop->load()) throw EAbort();
            if (progress) progress(result.tiles, total);
        });
    source->verifyRest();
    result.notChecked = p.notChecked;
    return result;
}

PyramidJoinResult RebuildPyramid(const QString& pyramid, const QString& out,
                                 const EncoderSettings& encoder, const ProgressFn& progress,
                                 const std::atomic<bool>* stop) {
    OpenedPyramid p = OpenPyramid(pyramid, std::nullopt);
    const PyramidPlan& plan = *p.plan;
    PyramidJoinResult result;
    result.notChecked = p.notChecked;
    if (p.squareGrid) {
        result.notChecked << QStringLiteral(
                                 "not checked: whether the google pyramid was centred (it does not "
                                 "say): rebuilt as "
                                 "its whole %1 x %2 grid, padding included")
                                 .arg(plan.pictureWidth())
                                 .arg(plan.pictureHeight());
    }
    // A PNG keeps what PNG tiles hold (their depth, grey) and the alpha of lossless WebP ones.
    const QString ending = plan.extension().toLower();
    PixelLayout layout = PixelLayout::Bgr8;
    if (TileFormatNamed(QFileInfo(out).suffix()) == TileFormat::Png) {
        if (ending == u"png") layout = PngTileLayout(p);
        if (ending == u"webp" && LosslessWebpTiles(p)) layout = PixelLayout::Bgra8;
    }
    const std::size_t bpp = BytesPerPixel(layout);
    const int top = plan.levelCount() - 1;
    const PyramidLevel& level = plan.level(top);
    const int width = level.width;
    const int height = level.height;
    const int step = plan.step();
    const auto stride = static_cast<std::size_t>(width) * bpp;
    std::vector<unsigned char> band(stride * static_cast<std::size_t>(std::min(step, height)));

    PictureWriter writer(out, width, height, layout, encoder);
    TileFileReader reader(layout, p.background, p.at.archive, PlanEntries(p, top));
    // A tile a centred pyramid left out is its background, which blank.png stands for; one
    // tiles.json leaves out is the background it records.
    const std::array<std::uint8_t, 8> background = BackgroundPixel(layout, p.background);
    for (int r = 0; r < level.rows; ++r) {
        const int y0 = r * step;
        const int y1 = std::min(y0 + step, height);
        for (int c = 0; c < level.columns; ++c) {
            const int x0 = c * step;
            const int x1 = std::min(x0 + step, width);
            if (p.recordsPresent && !p.present.contains(TileKey(top, c, r))) {
                for (int y = y0; y < y1; ++y) {
                    unsigned char* row = band.data() + stride * static_cast<std::size_t>(y - y0);
                    for (int x = x0; x < x1; ++x)
                        std::memcpy(row + static_cast<std::size_t>(x) * bpp, background.data(),
                                    bpp);
                }
                continue;
            }
            const LevelRect rect = plan.tileRect(top, c, r);
            const auto [insetX, insetY] = plan.tileInset(top, c, r);
            const int tileWidth = plan.padsTiles() ? plan.tileSize() : rect.width;
            const int tileHeight = plan.padsTiles() ? plan.tileSize() : rect.height;
            reader.read(p.path(plan.tilePath(top, c, r)), tileWidth, tileHeight);
            for (int y = y0; y < y1; ++y) {
                std::memcpy(band.data() + stride * static_cast<std::size_t>(y - y0) +
                                static_cast<std::size_t>(x0) * bpp,
                            reader.row(y - rect.y + insetY) +
                                static_cast<std::size_t>(x0 - rect.x + insetX) * bpp,
                            static_cast<std::size_t>(x1 - x0) * bpp);
            }
            ++result.tiles;
        }
        writer.write(band.data(), stride, y0, y1 - y0);
        if (stop != nullptr && stop->load()) throw EAbort();
        if (progress) progress(std::int64_t{r + 1} * level.columns, level.tiles());
    }
    writer.commit();
    return result;
}

}  // namespace parketon::engine

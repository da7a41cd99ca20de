/*
 * Writes the list of a cut's tiles as JSON or CSV and reads either form back into a Manifest. Both
 * forms carry the same picture-level fields, built once by PictureFields, followed by one entry
 * per tile. On reading, ReadManifest picks the form from the content, and ReadJson or ReadCsv
 * brings the picture-level fields to one JSON object, from which FillPictureLevel rebuilds the
 * CutPlan. The plan has to exist before the tiles are read, because CheckTile compares each tile
 * with the place PlanTile gives it. Content that does not fit is reported through Bad, which
 * throws.
 */
#include "cutengine/manifest.h"

#include "core/errors.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cerrno>
#include <map>

namespace parketon::cut {

namespace {

// Returns the text with its quotes and escapes; the array's own brackets are cut off again below.
QByteArray JsonString(const QString& text) {
    // A one-element array is the shortest document Qt escapes a string in.
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Drops the first and last byte: ["a"] becomes "a", quotes included.
    return array.mid(1, array.size() - 2);
}

// Quotes a field when a comma, quote or line break would otherwise be taken for structure. The
// text a"b,c becomes "a""b,c", which CsvFields turns back.
QByteArray CsvField(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    if (!utf8.contains(',') && !utf8.contains('"') && !utf8.contains('\n') &&
        !utf8.contains('\r')) {
        return utf8;
    }
    utf8.replace("\"", "\"\"");
    return '"' + utf8 + '"';
}

// The form is #rrggbb without alpha, so 0xff000000 is written as #000000 and reads back as opaque
// black.
QByteArray ColourName(QRgb colour) {
    return QColor(colour).name(QColor::HexRgb).toLatin1();
}

// The picture-level fields in the order both forms list them, values as JSON text.
std::vector<std::pair<const char*, QByteArray>> PictureFields(const QString& picture,
                                                              const CutPlan& plan,
                                                              const CutSettings& settings) {
    auto number = [](std::int64_t value) { return QByteArray::number(qlonglong{value}); };
    // Text values start with a quote, while numbers and null do not; WriteManifest tells them
    // apart by that first byte when it writes CSV. FillPictureLevel looks the values up by these
    // keys, so a renamed key must change there too.
    return {
        {"format", "\"parketon-tiles\""},
        {"version", number(kManifestVersion)},
        {"picture", JsonString(QFileInfo(picture).absoluteFilePath())},
        {"picture_width", number(plan.pictureWidth)},
        {"picture_height", number(plan.pictureHeight)},
        {"folder", JsonString(QFileInfo(settings.outDir).absoluteFilePath())},
        {"layout", plan.split ? "\"split\"" : "\"grid\""},
        {"tile_width", number(plan.tile.Width)},
        {"tile_height", number(plan.tile.Height)},
        {"overlap_x", number(plan.overlap.x)},
        {"overlap_y", number(plan.overlap.y)},
        {"columns", number(plan.columns)},
        {"rows", number(plan.rows)},
        {"edge", '"' + EdgeName(plan.edge).toLatin1() + '"'},
        {"background", '"' + ColourName(settings.background) + '"'},
        {"tile_format", '"' + FormatName(settings.format).toLatin1() + '"'},
        {"name", JsonString(settings.nameTemplate)},
        {"skip_blank", settings.skipBlank ? number(*settings.skipBlank) : "null"},
    };
}

// The message has to begin with "Manifest ", because FillPictureLevel recognises errors that
// already name the file by that word.
[[noreturn]] void Bad(const QString& path, const QString& what) {
    throw Error(QStringLiteral("Manifest \"%1\" is not valid: %2")
                    .arg(QFileInfo(path).absoluteFilePath(), what));
}

// Picture-level fields as read, before the plan is rebuilt from them.
class Fields {
public:
    // Also wraps each tile entry in ReadJson, so tile numbers get the same checks and messages as
    // the picture-level ones.
    Fields(QString path, QJsonObject object) : path_(std::move(path)), object_(std::move(object)) {}

    // A missing key or a value of another type fails isDouble and is refused, and so is a
    // fraction: 2.5 differs from its cast, 2. Callers pass 1 as `least` for sizes that cannot be
    // zero.
    int integer(const char* key, int least = 0) const {
        const QJsonValue value = object_.value(QLatin1String(key));
        const double number = value.toDouble(-1);
        if (!value.isDouble() || number != static_cast<int>(number) || number < least) {
            Bad(path_, QStringLiteral("\"%1\" is not a whole number of at least %2")
                           .arg(QLatin1String(key))
                           .arg(least));
        }
        return static_cast<int>(number);
    }
    // A value of another type, such as a number, is reported as missing too.
    QString text(const char* key) const {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (!value.isString()) Bad(path_, QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
        return value.toString();
    }
    // True for an explicit null. A missing key is undefined in Qt's JSON, not null, so it gives
    // false.
    bool isNull(const char* key) const { return object_.value(QLatin1String(key)).isNull(); }

private:
    QString path_;
    QJsonObject object_;
};

// Shared by both readers. Format and version are checked before anything else, so a foreign or
// differently versioned file is reported as such and not by the first field that happens to
// differ.
void FillPictureLevel(const QString& path, const Fields& fields, Manifest& manifest) {
    if (fields.text("format") != u"parketon-tiles") Bad(path, QStringLiteral("not a tile manifest"));
    manifest.version = fields.integer("version");
    if (manifest.version != kManifestVersion) {
        Bad(path, QStringLiteral("version %1; this program reads version %2")
                      .arg(manifest.version)
                      .arg(kManifestVersion));
    }
    manifest.picture = fields.text("picture");
    manifest.folder = fields.text("folder");
    const int width = fields.integer("picture_width", 1);
    const int height = fields.integer("picture_height", 1);
    const int columns = fields.integer("columns");
    const int rows = fields.integer("rows");
    const QString layout = fields.text("layout");
    try {
        if (layout == u"split") {
            // A split is defined by its counts, so the tile size and overlap in the file are not
            // read for it.
            manifest.plan = MakeSplitPlan(width, height, {columns, rows});
        } else if (layout == u"grid") {
            const QString edge = fields.text("edge");
            EdgeMode mode = EdgeMode::Pad;
            if (edge == u"keep") {
                mode = EdgeMode::Keep;
            } else if (edge == u"drop") {
                mode = EdgeMode::Drop;
            } else if (edge != u"pad") {
                Bad(path, QStringLiteral("unknown edge \"%1\"").arg(edge));
            }
            manifest.plan = MakePlan(width, height,
                                     {fields.integer("tile_width", 1), fields.integer("tile_height", 1)},
                                     mode, {fields.integer("overlap_x"), fields.integer("overlap_y")});
        } else {
            Bad(path, QStringLiteral("unknown layout \"%1\"").arg(layout));
        }
    } catch (const Error& error) {
        // Bad throws from inside this try block as well. Its errors go on unchanged; those of the
        // plan functions are wrapped so that they name the manifest.
        if (error.message().startsWith(QStringLiteral("Manifest "))) throw;
        Bad(path, error.message());
    }
    // The counts in the file must agree with the plan rebuilt from the sizes: if the file says 5
    // columns and the sizes make 4, it is refused. Tile indices and the checks in CheckTile depend
    // on these counts.
    if (manifest.plan.columns != columns || manifest.plan.rows != rows) {
        Bad(path, QStringLiteral("%1 x %2 tiles, but the grid has %3 x %4")
                      .arg(columns)
                      .arg(rows)
                      .arg(manifest.plan.columns)
                      .arg(manifest.plan.rows));
    }
    const QColor background(fields.text("background"));
    if (!background.isValid()) Bad(path, QStringLiteral("\"background\" is not a colour"));
    manifest.background = background.rgb();
    const QString format = fields.text("tile_format");
    if (format == u"bmp") {
        manifest.format = TileFormat::Bmp;
    } else if (format == u"png") {
        manifest.format = TileFormat::Png;
    } else if (format == u"jpg") {
        manifest.format = TileFormat::Jpg;
    } else {
        Bad(path, QStringLiteral("unknown tile format \"%1\"").arg(format));
    }
    manifest.nameTemplate = fields.text("name");
    // Null leaves skipBlank empty, meaning the option was off. An absent key is not null, so it
    // goes on to integer() and is refused.
    if (!fields.isNull("skip_blank")) manifest.skipBlank = fields.integer("skip_blank");
}

// Checks a tile against the grid; `where` names it in the message.
void CheckTile(const QString& path, const Manifest& manifest, const ManifestTile& tile,
               const QString& where) {
    // The range check comes first, so PlanTile is asked about tiles of the grid and no others.
    const TileInfo& t = tile.info;
    if (t.col < 0 || t.row < 0 || t.col >= manifest.plan.columns || t.row >= manifest.plan.rows) {
        Bad(path, QStringLiteral("%1: column %2, row %3 is outside the grid")
                      .arg(where)
                      .arg(t.col)
                      .arg(t.row));
    }
    // Place, size and padding follow entirely from column and row, so the file's values are
    // compared with a fresh calculation rather than believed.
    const TileInfo p = PlanTile(manifest.plan, t.col, t.row);
    if (t.x != p.x || t.y != p.y || t.width != p.width || t.height != p.height ||
        t.padRight != p.padRight || t.padBottom != p.padBottom) {
        Bad(path, QStringLiteral("%1 (\"%2\") does not lie where the grid puts column %3, row %4")
                      .arg(where, tile.file)
                      .arg(t.col)
                      .arg(t.row));
    }
    // An entry without a "file" text arrives here as an empty name and is caught too.
    if (tile.file.isEmpty() || tile.file.contains(u'/')) {
        Bad(path, QStringLiteral("%1: \"%2\" is not a file name").arg(where, tile.file));
    }
}

// Picture-level fields go first, because the tile loop needs manifest.plan for the index and for
// CheckTile.
Manifest ReadJson(const QString& path, const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A document that parses but has an array at its top is refused as well.
    if (document.isNull() || !document.isObject()) {
        Bad(path, QStringLiteral("JSON error at byte %1: %2").arg(error.offset).arg(error.errorString()));
    }
    const QJsonObject object = document.object();
    Manifest manifest;
    FillPictureLevel(path, Fields(path, object), manifest);
    // A missing list reads as an empty one. The number of tiles is not compared with the grid, as
    // WriteManifest may list just a share of the rows.
    const QJsonArray tiles = object.value(QStringLiteral("tiles")).toArray();
    manifest.tiles.reserve(static_cast<std::size_t>(tiles.size()));
    for (qsizetype k = 0; k < tiles.size(); ++k) {
        const QString where = QStringLiteral("tile %1").arg(k + 1);
        const QJsonObject entry = tiles.at(k).toObject();
        const Fields fields(path, entry);
        ManifestTile tile;
        tile.file = entry.value(QStringLiteral("file")).toString();
        tile.info.col = fields.integer("col");
        tile.info.row = fields.integer("row");
        tile.info.x = fields.integer("x");
        tile.info.y = fields.integer("y");
        tile.info.width = fields.integer("width", 1);
        tile.info.height = fields.integer("height", 1);
        tile.info.padRight = fields.integer("pad_right");
        tile.info.padBottom = fields.integer("pad_bottom");
        // The index is derived, not read from the file. It runs down the columns: with 4 rows,
        // column 2, row 1 is 2 * 4 + 1 = 9. Widening before the multiplication keeps large grids
        // from overflowing an int.
        tile.info.index = std::int64_t{tile.info.col} * manifest.plan.rows + tile.info.row;
        // Anything but a true boolean, a missing key included, reads as not blank.
        tile.blank = entry.value(QStringLiteral("blank")).toBool();
        CheckTile(path, manifest, tile, where);
        manifest.tiles.push_back(std::move(tile));
    }
    return manifest;
}

// Splits one CSV line into fields (RFC 4180 quoting; no line breaks inside fields, which
// file names cannot hold anyway as the cutter writes them).
QStringList CsvFields(const QByteArray& line) {
    // Walks the bytes with one flag for being inside quotes, where commas are plain text. The line
    // "a""b,c",3 gives the two fields a"b,c and 3. Working on bytes is fine for UTF-8, whose
    // multi-byte characters never contain a comma or quote byte.
    QStringList fields;
    QByteArray field;
    bool quoted = false;
    for (qsizetype k = 0; k < line.size(); ++k) {
        const char c = line.at(k);
        if (quoted) {
            // A doubled quote stands for one quote; the second is skipped so that it does not end
            // the quoted part.
            if (c == '"' && k + 1 < line.size() && line.at(k + 1) == '"') {
                field += '"';
                ++k;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields << QString::fromUtf8(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it, so it is added here. An empty line therefore yields
    // one empty field, not none.
    fields << QString::fromUtf8(field);
    return fields;
}

// Gathers the leading # lines into a JSON object so that FillPictureLevel can serve both forms,
// then reads the header line and the tiles.
Manifest ReadCsv(const QString& path, const QByteArray& bytes) {
    QJsonObject pictureLevel;
    const QList<QByteArray> lines = bytes.split('\n');
    qsizetype k = 0;
    for (; k < lines.size() && lines.at(k).startsWith('#'); ++k) {
        const QByteArray line = lines.at(k).mid(1).trimmed();
        const qsizetype equals = line.indexOf('=');
        // A comment line without an equals sign is passed over.
        if (equals < 0) continue;
        const QString key = QString::fromUtf8(line.left(equals));
        const QStringList value = CsvFields(line.mid(equals + 1));
        const QString text = value.value(0);
        bool isNumber = false;
        // CSV has no types, so they are restored here: "1000" becomes a number and "null" a JSON
        // null, as Fields expects them.
        const int number = text.toInt(&isNumber);
        if (isNumber) {
            pictureLevel.insert(key, number);
        } else if (text == u"null") {
            pictureLevel.insert(key, QJsonValue::Null);
        } else {
            pictureLevel.insert(key, text);
        }
    }
    Manifest manifest;
    FillPictureLevel(path, Fields(path, pictureLevel), manifest);
    // k now stands on the first line without a #. If there is none, the header is empty and the
    // comparison below refuses the file.
    const QStringList header = k < lines.size() ? CsvFields(lines.at(k)) : QStringList();
    const QStringList expected = {QStringLiteral("file"),  QStringLiteral("col"),
                                  QStringLiteral("row"),   QStringLiteral("x"),
                                  QStringLiteral("y"),     QStringLiteral("width"),
                                  QStringLiteral("height"), QStringLiteral("pad_right"),
                                  QStringLiteral("pad_bottom"), QStringLiteral("blank")};
    // Names and order must match exactly, because the tile fields are then taken by position.
    if (header != expected) Bad(path, QStringLiteral("the header line is not %1").arg(expected.join(u',')));
    for (++k; k < lines.size(); ++k) {
        // The newline that ends the file leaves an empty last element after the split.
        if (lines.at(k).isEmpty()) continue;
        const QString where = QStringLiteral("line %1").arg(k + 1);
        const QStringList fields = CsvFields(lines.at(k));
        if (fields.size() != expected.size()) Bad(path, QStringLiteral("%1 has %2 fields").arg(where).arg(fields.size()));
        int numbers[8];
        // Fields 1 to 8 are the numbers between the file name and the blank flag, so numbers[0] is
        // the column and numbers[7] the bottom padding.
        for (int n = 0; n < 8; ++n) {
            bool ok = false;
            numbers[n] = fields.at(n + 1).toInt(&ok);
            if (!ok || numbers[n] < 0) Bad(path, QStringLiteral("%1: \"%2\" is not a number").arg(where, fields.at(n + 1)));
        }
        ManifestTile tile;
        tile.file = fields.at(0);
        // Filled in the member order of TileInfo, with the calculated index third; reordering that
        // struct would shift the values here.
        tile.info = {numbers[0], numbers[1], std::int64_t{numbers[0]} * manifest.plan.rows + numbers[1],
                     numbers[2], numbers[3], numbers[4], numbers[5], numbers[6], numbers[7]};
        // WriteManifest writes 1 or 0; "true" is accepted as well, and other text reads as not
        // blank.
        tile.blank = fields.at(9) == u"1" || fields.at(9) == u"true";
        CheckTile(path, manifest, tile, where);
        manifest.tiles.push_back(std::move(tile));
    }
    return manifest;
}

}  // namespace

// FillPictureLevel compares with these same words, so a new format has to be added in both places.
QString FormatName(TileFormat format) {
    switch (format) {
        case TileFormat::Png:
            return QStringLiteral("png");
        case TileFormat::Jpg:
            return QStringLiteral("jpg");
        case TileFormat::Bmp:
            break;
    }
    return QStringLiteral("bmp");
}

// Read back by FillPictureLevel, which refuses an edge word it does not know.
QString EdgeName(EdgeMode edge) {
    switch (edge) {
        case EdgeMode::Keep:
            return QStringLiteral("keep");
        case EdgeMode::Drop:
            return QStringLiteral("drop");
        case EdgeMode::Pad:
            break;
    }
    return QStringLiteral("pad");
}

// The suffix csv, in any case, chooses CSV and everything else JSON. Text is gathered in `chunk`
// and passed on in pieces, so a large grid is not held whole. If an error is thrown before commit,
// QSaveFile discards its temporary file and an existing manifest stays as it was.
void WriteManifest(const QString& path, const QString& picture, const CutPlan& plan,
                   const CutSettings& settings, const std::vector<bool>& blankTiles) {
    const bool csv = QFileInfo(path).suffix().compare(u"csv", Qt::CaseInsensitive) == 0;
    const NameTemplate names(settings.nameTemplate);
    // QSaveFile writes beside the target and renames it into place on commit; one flush for
    // one file per run is cheap.
    if (QFileInfo(path).isDir()) throw FileCreateError(path, EISDIR);
    QSaveFile file(path);
    // Cleared so that an error left by an earlier call is not reported as the reason; EACCES
    // stands in when the failed open sets none.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) throw FileCreateError(path, errno != 0 ? errno : EACCES);
    QByteArray chunk;
    auto flush = [&](bool force) {
        // Holds back until 65536 bytes have gathered, unless forced. The loop below calls it after
        // each tile, so the chunk exceeds that by less than one entry.
        if (!force && chunk.size() < (1 << 16)) return;
        if (file.write(chunk) != chunk.size()) throw EWriteError();
        chunk.clear();
    };
    auto number = [](std::int64_t value) { return QByteArray::number(qlonglong{value}); };
    const auto fields = PictureFields(picture, plan, settings);
    if (csv) {
        // The picture-level fields lead as comments; a text value is the JSON string's
        // content, quoted as a CSV field.
        for (const auto& [key, value] : fields) {
            QByteArray text = value;
            if (text.startsWith('"')) {
                // Wrapped in brackets because QJsonDocument parses arrays and objects, not a bare
                // string.
                text = CsvField(QJsonDocument::fromJson('[' + value + ']').array().at(0).toString());
            }
            chunk += QByteArray("# ") + key + '=' + text + '\n';
        }
        chunk += "file,col,row,x,y,width,height,pad_right,pad_bottom,blank\n";
    } else {
        chunk += "{";
        for (const auto& [key, value] : fields) {
            // A size of 1 means just the opening brace is there, so the first field gets no comma.
            // This holds because nothing is flushed within this loop.
            chunk += QByteArray(chunk.size() == 1 ? "\n  \"" : ",\n  \"") + key + "\": " + value;
        }
        chunk += ",\n  \"tiles\": [";
    }
    // Limits the list to the rows this run cuts, so the shares of a batch do not list each other's
    // tiles.
    const auto [firstRow, endRow] = RowsToCut(plan, settings);
    bool first = true;
    // Columns outside and rows inside gives the tiles in rising t.index.
    for (int c = 0; c < plan.columns; ++c) {
        for (int r = firstRow; r < endRow; ++r) {
            const TileInfo t = PlanTile(plan, c, r);
            const QString file = names.render({t.col, t.row, t.x, t.y, t.index});
            const auto at = static_cast<std::size_t>(t.index);
            // The flags are addressed by the index in the whole plan, even for a share of the
            // rows. A shorter or empty vector means not blank.
            const bool blank = at < blankTiles.size() && blankTiles[at];
            if (csv) {
                chunk += CsvField(file) + ',' + number(t.col) + ',' + number(t.row) + ',' +
                         number(t.x) + ',' + number(t.y) + ',' + number(t.width) + ',' +
                         number(t.height) + ',' + number(t.padRight) + ',' + number(t.padBottom) +
                         (blank ? ",1\n" : ",0\n");
            } else {
                chunk += (first ? "\n    {\"file\": " : ",\n    {\"file\": ") +
                         JsonString(file) + ", \"col\": " + number(t.col) +
                         ", \"row\": " + number(t.row) + ", \"x\": " + number(t.x) +
                         ", \"y\": " + number(t.y) + ", \"width\": " + number(t.width) +
                         ", \"height\": " + number(t.height) +
                         ", \"pad_right\": " + number(t.padRight) +
                         ", \"pad_bottom\": " + number(t.padBottom) +
                         (blank ? ", \"blank\": true}" : ", \"blank\": false}");
            }
            first = false;
            flush(false);
        }
    }
    // With no tile written, `first` is still true and the list closes as [] on the same line.
    if (!csv) chunk += first ? "]\n}\n" : "\n  ]\n}\n";
    flush(true);
    // Until this succeeds, the target path does not show the new manifest.
    if (!file.commit()) throw EWriteError();
}

// The form is judged by content, not by suffix, so a renamed manifest still reads.
Manifest ReadManifest(const QString& path) {
    QFile file(path);
    if (QFileInfo(path).isDir()) throw FileOpenError(path, EISDIR);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) throw FileOpenError(path, errno != 0 ? errno : ENOENT);
    const QByteArray bytes = file.readAll();
    // JSON has nothing but white space before its first brace. A CSV manifest may contain braces
    // too, as in name={col}-{row}.bmp, but text comes before them. An empty file goes to ReadCsv
    // and is refused for its missing format.
    const qsizetype first = bytes.indexOf(QByteArrayView("{"));
    const bool json = first >= 0 && bytes.left(first).trimmed().isEmpty();
    return json ? ReadJson(path, bytes) : ReadCsv(path, bytes);
}

}  // namespace parketon::cut

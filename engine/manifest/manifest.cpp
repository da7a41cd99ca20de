#include "engine/manifest/manifest.h"

#include "core/errors.h"
#include "engine/masks/masklayer.h"
#include "engine/plan/tilenames.h"
#include "engine/sources/levelchoice.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace parketon::engine {

namespace {

// `text` as a JSON string, quotes included: the quote, the backslash and the control
// characters escaped, everything else as UTF-8. A manifest holds one per tile, so this is
// written out rather than asking a JSON document for each.
void AppendJsonString(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    for (const char c : utf8) {
        // Plain char may be signed: a UTF-8 byte of 0x80 or more would then be negative, pass the
        // `< 0x20` test and be escaped as a control character.
        const auto byte = static_cast<unsigned char>(c);
        // Each handled case ends in `continue`, which goes on to the next byte of the loop; only
        // the default's `break` reaches the test below the switch.
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (byte < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
            out.append(escape, sizeof escape);
        } else {
            out += c;
        }
    }
    out += '"';
}

QByteArray JsonString(const QString& text) {
    QByteArray out;
    AppendJsonString(out, text);
    return out;
}

// A whole number in decimal, with no text object of its own.
void AppendNumber(QByteArray& out, std::int64_t value) {
    // The longest 64-bit number, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room and its error code needs no test.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr - digits);
}

QByteArray CsvField(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    // The reader trims the "# key=value" lines: white space at either end must be quoted.
    const auto isSpace = [](char c) { return std::strchr(" \t\n\v\f\r", c) != nullptr; };
    const bool spaceAtEnd = !utf8.isEmpty() && (isSpace(utf8.front()) || isSpace(utf8.back()));
    if (!spaceAtEnd && !utf8.contains(',') && !utf8.contains('"') && !utf8.contains('\n') &&
        !utf8.contains('\r')) {
        return utf8;
    }
    // Quotes inside are doubled before the outer ones are added, or the outer ones would be
    // doubled too: a"b becomes "a""b", which CsvFields turns back into a"b.
    utf8.replace("\"", "\"\"");
    return '"' + utf8 + '"';
}

// #rrggbb, or #rrggbbaa (CSS's order) for a colour that is not opaque.
QByteArray ColourName(QRgb colour) {
    // QColor built from a QRgb ignores its alpha, so this is the bare #rrggbb; the alpha is added
    // below when it is needed.
    const QByteArray rgb = QColor(colour).name(QColor::HexRgb).toLatin1();
    if (qAlpha(colour) == 255) return rgb;
    // Setting bit 0x100 makes the hex text three digits long, which keeps a leading zero: alpha 5
    // gives 0x105, "105", and without its first digit "05".
    return rgb + QByteArray::number(qAlpha(colour) | 0x100, 16).mid(1);
}

// The picture-level fields in the order both forms list them, values as JSON text.
std::vector<std::pair<const char*, QByteArray>> PictureFields(const Manifest& manifest) {
    const CutPlan& plan = manifest.plan;
    auto number = [](std::int64_t value) { return QByteArray::number(qlonglong{value}); };
    std::vector<std::pair<const char*, QByteArray>> fields{
        {"format", "\"parketon-tiles\""},
        {"version", number(kManifestVersion)},
        {"picture", JsonString(QFileInfo(manifest.picture).absoluteFilePath())},
        {"picture_width", number(plan.pictureWidth)},
        {"picture_height", number(plan.pictureHeight)},
        {"folder", JsonString(QFileInfo(manifest.folder).absoluteFilePath())},
        {"layout", plan.split ? "\"split\"" : "\"grid\""},
        {"tile_width", number(plan.tile.width)},
        {"tile_height", number(plan.tile.height)},
        {"overlap_x", number(plan.overlap.x)},
        {"overlap_y", number(plan.overlap.y)},
        {"columns", number(plan.columns)},
        {"rows", number(plan.rows)},
        {"edge", '"' + NameFor(kEdgeModeNames, plan.edge).toLatin1() + '"'},
        {"background", '"' + ColourName(manifest.background) + '"'},
        {"tile_format", '"' + TileFormatExtension(manifest.format).toLatin1() + '"'},
        {"name", JsonString(manifest.nameTemplate)},
        {"skip_blank", manifest.skipBlank ? number(*manifest.skipBlank) : "null"},
    };
    if (!manifest.masks.empty()) {
        // Only in the manifests of cuts with masks, so that the others stay as they were.
        QByteArray masks = "[";
        for (const ManifestMask& mask : manifest.masks) {
            masks += (masks.size() > 1 ? ", " : "") + QByteArray("{\"name\": ") +
                     JsonString(mask.name) +
                     ", \"file\": " + JsonString(QFileInfo(mask.file).absoluteFilePath()) +
                     ", \"padding\": " + number(mask.padding) +
                     ", \"factor_x\": " + number(mask.factorX) +
                     ", \"factor_y\": " + number(mask.factorY) + '}';
        }
        fields.emplace_back("masks", masks + ']');
    }
    if (!manifest.labelProblems.isEmpty()) {
        fields.emplace_back("label_problems", JsonString(manifest.labelProblems));
    }
    if (!manifest.colour.isEmpty()) {
        fields.emplace_back("colour", JsonString(manifest.colour));
        fields.emplace_back("colour_space", JsonString(manifest.colourSpace));
        fields.emplace_back("colour_profile", JsonString(manifest.colourProfile));
        fields.emplace_back("profile_file", manifest.profileFile.isEmpty()
                                                ? QByteArray("null")
                                                : JsonString(manifest.profileFile));
    }
    // A picture with an Exif orientation: the one found, and the one its tiles were cut under.
    // Left out for the others (both 1), whose manifests stay as they were.
    if (manifest.orientation != 1 || manifest.orientationApplied != 1) {
        fields.emplace_back("orientation", number(manifest.orientation));
        fields.emplace_back("orientation_applied", number(manifest.orientationApplied));
    }
    return fields;
}

// A number of a slide's that may be missing, as JSON text: the shortest text that reads back
// as the same double.
QByteArray Real(const std::optional<double>& value) {
    if (!value) return "null";
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, *value);
    return QByteArray(digits, result.ptr - digits);
}

// The level's fields, after the picture-level ones.
void AddLevelFields(const Manifest& manifest,
                    std::vector<std::pair<const char*, QByteArray>>& fields) {
    if (!manifest.level) return;
    const ManifestLevel& l = *manifest.level;
    QByteArray associated = "[";
    for (const ManifestLevel::Associated& image : l.associated) {
        if (associated.size() > 1) associated += ", ";
        associated += "{\"name\": " + JsonString(image.name) +
                      ", \"width\": " + QByteArray::number(image.width) +
                      ", \"height\": " + QByteArray::number(image.height) + "}";
    }
    associated += "]";
    fields.insert(fields.end(), {
                                    {"slide_vendor", JsonString(l.vendor)},
                                    {"slide_level", QByteArray::number(l.level)},
                                    {"slide_reduce", QByteArray::number(l.reduce)},
                                    {"slide_downsample", Real(l.downsample)},
                                    {"slide_width", QByteArray::number(l.levelZeroWidth)},
                                    {"slide_height", QByteArray::number(l.levelZeroHeight)},
                                    {"slide_mpp_x", Real(l.mppX)},
                                    {"slide_mpp_y", Real(l.mppY)},
                                    {"slide_objective_power", Real(l.objectivePower)},
                                    {"slide_magnification", Real(l.magnification)},
                                    {"slide_associated", associated},
                                });
}

constexpr int kMostSplitParts = 1 << 24;
// 2147483648 tiles; FillPictureLevel refuses only counts above it.
constexpr std::int64_t kMostTiles = std::int64_t{1} << 31;

// Whether a number read is a whole number an int holds: NaN, infinities and numbers past the
// int range are not (converting them would be undefined).
bool IsInt(double value) {
    // Comparisons with NaN are false, so the range tests refuse it as well as the infinities. Both
    // int limits are exact as doubles. 3.5 is in range but differs from its truncation, 3.
    return value >= INT_MIN && value <= INT_MAX && value == std::trunc(value);
}

// Values nested deeper than this are refused rather than skipped: skipping recurses.
constexpr int kDeepestValue = 64;

[[noreturn]] void Bad(const QString& path, const QString& what) {
    // The message must start with "Manifest ": FillPictureLevel knows by that word an error that
    // already names the file. Both values go into one arg() call, so a "%2" inside the path is not
    // taken for a placeholder.
    throw Error(QStringLiteral("Manifest \"%1\" is not valid: %2")
                    .arg(QFileInfo(path).absoluteFilePath(), what));
}

// Picture-level fields as read, before the plan is rebuilt from them.
class Fields {
public:
    Fields(QString path, QJsonObject object) : path_(std::move(path)), object_(std::move(object)) {}

    // A JSON number, or (from CSV, where every value is text) the text of a whole number.
    int integer(const char* key, int least = 0) const {
        const QJsonValue value = object_.value(QLatin1String(key));
        double number = value.toDouble(-1);
        bool ok = value.isDouble();
        if (value.isString()) number = value.toString().toInt(&ok);
        if (!ok || !IsInt(number) || number < least) {
            Bad(path_, QStringLiteral("\"%1\" is not a whole number of at least %2")
                           .arg(QLatin1String(key))
                           .arg(least));
        }
        return static_cast<int>(number);
    }
    QString text(const char* key) const {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (!value.isString())
            Bad(path_, QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
        return value.toString();
    }
    bool isNull(const char* key) const { return object_.value(QLatin1String(key)).isNull(); }
    bool has(const char* key) const { return object_.contains(QLatin1String(key)); }

private:
    QString path_;
    QJsonObject object_;
};

void FillPictureLevel(const QString& path, const Fields& fields, Manifest& manifest) {
    if (fields.text("format") != u"parketon-tiles")
        Bad(path, QStringLiteral("not a tile manifest"));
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
            // A split keeps its edges: no more spans than a picture of 16 million pixels has.
            if (columns > kMostSplitParts || rows > kMostSplitParts) {
                Bad(path, QStringLiteral("a split of %1 x %2 tiles").arg(columns).arg(rows));
            }
            manifest.plan = MakeSplitPlan(width, height, {columns, rows});
        } else if (layout == u"grid") {
            const QString edge = fields.text("edge");
            const std::optional<EdgeMode> mode = ValueNamedExactly(kEdgeModeNames, edge);
            if (!mode) Bad(path, QStringLiteral("unknown edge \"%1\"").arg(edge));
            manifest.plan = MakePlan(
                width, height, {fields.integer("tile_width", 1), fields.integer("tile_height", 1)},
                *mode, {fields.integer("overlap_x"), fields.integer("overlap_y")});
        } else {
            Bad(path, QStringLiteral("unknown layout \"%1\"").arg(layout));
        }
    } catch (const Error& error) {
        if (error.message().startsWith(QStringLiteral("Manifest "))) throw;
        Bad(path, error.message());
    }
    if (manifest.plan.columns != columns || manifest.plan.rows != rows) {
        Bad(path, QStringLiteral("%1 x %2 tiles, but the grid has %3 x %4")
                      .arg(columns)
                      .arg(rows)
                      .arg(manifest.plan.columns)
                      .arg(manifest.plan.rows));
    }
    QString backgroundName = fields.text("background");
    // Eight hex digits are #rrggbbaa, as written; QColor reads #aarrggbb.
    if (backgroundName.size() == 9 && backgroundName.startsWith(u'#')) {
        backgroundName = u'#' + backgroundName.mid(7, 2) + backgroundName.mid(1, 6);
    }
    const QColor background(backgroundName);
    if (!background.isValid()) Bad(path, QStringLiteral("\"background\" is not a colour"));
    manifest.background = background.rgba();
    const QString format = fields.text("tile_format");
    const std::optional<TileFormat> tileFormat = ValueNamedExactly(kTileFormatNames, format);
    if (!tileFormat) Bad(path, QStringLiteral("unknown tile format \"%1\"").arg(format));
    manifest.format = *tileFormat;
    manifest.nameTemplate = fields.text("name");
    try {
        NameTemplate{manifest.nameTemplate};
    } catch (const Error& error) {
        Bad(path, error.message());
    }
    if (manifest.plan.parts() > kMostTiles) {
        Bad(path,
            QStringLiteral("%1 tiles are more than a join can hold").arg(manifest.plan.parts()));
    }
    if (!fields.isNull("skip_blank")) manifest.skipBlank = fields.integer("skip_blank");
    // The colour fields come together, for pictures that carried a profile or were CMYK.
    if (fields.has("colour")) {
        manifest.colour = fields.text("colour");
        if (manifest.colour != u"srgb" && manifest.colour != u"embed" && manifest.colour != u"keep")
            Bad(path, QStringLiteral("unknown colour \"%1\"").arg(manifest.colour));
        manifest.colourSpace = fields.text("colour_space");
        manifest.colourProfile = fields.text("colour_profile");
        if (!fields.isNull("profile_file")) manifest.profileFile = fields.text("profile_file");
    }
    for (const auto& [key, value] :
         {std::pair{"orientation", &manifest.orientation},
          std::pair{"orientation_applied", &manifest.orientationApplied}}) {
        if (!fields.has(key)) continue;
        *value = fields.integer(key, 1);
        if (*value > 8)
            Bad(path,
                QStringLiteral("\"%1\" is not an orientation from 1 to 8").arg(QLatin1String(key)));
    }
    if (manifest.orientationApplied != 1 && manifest.orientationApplied != manifest.orientation) {
        Bad(path, QStringLiteral("\"orientation_applied\" is neither 1 nor \"orientation\""));
    }
}

// Checks a tile against the grid; `where` names it in the message.
void CheckTile(const QString& path, const Manifest& manifest, const ManifestTile& tile,
               const QString& where) {
    const TileInfo& t = tile.info;
    // The bounds must be tested before PlanTile, which is thus asked only about tiles inside the
    // grid.
    if (t.col < 0 || t.row < 0 || t.col >= manifest.plan.columns || t.row >= manifest.plan.rows) {
        Bad(path, QStringLiteral("%1: column %2, row %3 is outside the grid")
                      .arg(where)
                      .arg(t.col)
                      .arg(t.row));
    }
    // Position, size and padding follow from the plan, so they are computed again and compared.
    // Code that uses a tile afterwards can rely on its rectangle agreeing with the grid.
    const TileInfo p = PlanTile(manifest.plan, t.col, t.row);
    if (t.x != p.x || t.y != p.y || t.width != p.width || t.height != p.height ||
        t.padRight != p.padRight || t.padBottom != p.padBottom) {
        Bad(path, QStringLiteral("%1 (\"%2\") does not lie where the grid puts column %3, row %4")
                      .arg(where, tile.file)
                      .arg(t.col)
                      .arg(t.row));
    }
    if (tile.file.isEmpty() || tile.file.contains(u'/')) {
        Bad(path, QStringLiteral("%1: \"%2\" is not a file name").arg(where, tile.file));
    }
}

// A checked tile goes to the caller one by one, or into the manifest's list without one.
void AcceptTile(const QString& path, Manifest& manifest, ManifestTile tile, const QString& where,
                const ManifestTileFn& onTile) {
    // The check comes before the hand-over, so `onTile` never gets a tile that fails it. Tiles
    // before a bad one have already been handed on when the error is thrown, so a caller must be
    // able to abandon work it has begun. With a callback, the manifest's own list gets nothing.
    CheckTile(path, manifest, tile, where);
    if (onTile) {
        onTile(manifest, tile);
    } else {
        manifest.tiles.push_back(std::move(tile));
    }
}

// A JSON reader that walks the text in place: the picture-level fields are collected, the
// tiles are handed out one at a time, and no document tree is built.
class JsonCursor {
public:
    // The text is the half-open range from `begin` to `end` and need not end in a zero byte, so
    // reads must be checked against end_.
    JsonCursor(const QString& path, const char* begin, const char* end)
        : path_(path), begin_(begin), at_(begin), end_(end) {}

    std::size_t offset() const { return static_cast<std::size_t>(at_ - begin_); }
    // Takes a value that offset() gave earlier; ReadJson uses the pair to come back to the tiles.
    void seek(std::size_t offset) { at_ = begin_ + offset; }

    char peek() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
        // Skips white space but does not consume the character found, so at_ stands right on it
        // afterwards; number() and word() rely on that. Zero stands for the end, which spares
        // callers a bounds test.
        return at_ < end_ ? *at_ : '\0';
    }
    bool consume(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    void expect(char c) {
        if (!consume(c)) fail(QStringLiteral("'%1' expected").arg(QLatin1Char(c)));
    }
    // After the opening '{' or '[': whether another member follows (consuming the ',').
    bool more(char close, bool first) {
        // After a comma this returns true without looking further, so a trailing comma as in
        // {"a":1,} fails when the caller then finds '}' where a key should start.
        if (consume(close)) return false;
        if (!first) expect(',');
        return true;
    }

    QString string() {
        expect('"');
        QString text;
        // `run` marks the start of the stretch not yet copied. Stretches between escapes are
        // converted whole, so a multi-byte character is not cut apart. For a\nb written with an
        // escape: "a" is added at the backslash, then the line break, then `run` restarts at "b",
        // which is added at the closing quote.
        const char* run = at_;
        while (true) {
            if (at_ >= end_) fail(QStringLiteral("unterminated string"));
            const char c = *at_;
            if (c == '"') break;
            if (c != '\\') {
                ++at_;
                continue;
            }
            text += QString::fromUtf8(run, at_ - run);
            // Both the backslash and the letter after it must lie inside the text before at_[1] is
            // read.
            if (end_ - at_ < 2) fail(QStringLiteral("unterminated string"));
            const char e = at_[1];
            at_ += 2;
            switch (e) {
                case '"':
                    text += u'"';
                    break;
                case '\\':
                    text += u'\\';
                    break;
                case '/':
                    text += u'/';
                    break;
                case 'b':
                    text += u'\b';
                    break;
                case 'f':
                    text += u'\f';
                    break;
                case 'n':
                    text += u'\n';
                    break;
                case 'r':
                    text += u'\r';
                    break;
                case 't':
                    text += u'\t';
                    break;
                case 'u': {
                    if (end_ - at_ < 4) fail(QStringLiteral("bad \\u escape"));
                    bool ok = false;
                    const ushort unit = QByteArray(at_, 4).toUShort(&ok, 16);
                    if (!ok) fail(QStringLiteral("bad \\u escape"));
                    text += QChar(unit);  // surrogate pairs come as two escapes
                    at_ += 4;
                    break;
                }
                default:
                    fail(QStringLiteral("bad escape"));
            }
            run = at_;
        }
        text += QString::fromUtf8(run, at_ - run);
        // Steps over the closing quote, which the loop left unread.
        ++at_;
        return text;
    }

    double number() {
        // JSON numbers start with a digit or '-'; from_chars would also take "nan" and "inf".
        const char first = peek();
        if (first != '-' && (first < '0' || first > '9')) fail(QStringLiteral("number expected"));
        double value = 0;
        // from_chars works within the given range, without a terminator, and ignores the locale,
        // so the decimal sign is always a point. A number too large for a double, such as 1e999,
        // comes back as an error. Whether the value is whole is for the caller to test.
        const auto [end, error] = std::from_chars(at_, end_, value);
        if (error != std::errc() || end == at_) fail(QStringLiteral("number expected"));
        at_ = end;
        return value;
    }

    // A string, number, true, false or null; objects and arrays are skipped as null.
    QJsonValue scalar() {
        switch (peek()) {
            case '"':
                return string();
            case '{':
            case '[':
                skip();
                return QJsonValue::Null;
            case 't':
                word("true");
                return true;
            case 'f':
                word("false");
                return false;
            case 'n':
                word("null");
                return QJsonValue::Null;
            // Anything else ends here, the end of the text included, and number() reports it if it
            // is no number.
            default:
                return number();
        }
    }

    void skip(int depth = 0) {
        const char c = peek();
        if (c == '{' || c == '[') {
            // Each level of nesting costs one recursive call. The outermost value has depth 0, so
            // 64 levels pass and the 65th is refused.
            if (depth >= kDeepestValue) fail(QStringLiteral("values nested too deeply"));
            ++at_;
            const char close = c == '{' ? '}' : ']';
            for (bool first = true; more(close, first); first = false) {
                if (c == '{') {
                    string();
                    expect(':');
                }
                skip(depth + 1);
            }
            return;
        }
        // Only values that are not containers get here, so scalar() does not call back into
        // skip(). The value is still parsed, which means that bad syntax in a skipped part is
        // reported.
        scalar();
    }

    [[noreturn]] void fail(const QString& what) const {
        // The offset counts from where the cursor began, so a byte-order mark dropped before is
        // not included.
        Bad(path_, QStringLiteral("JSON error at byte %1: %2").arg(offset()).arg(what));
    }

private:
    void word(const char* text) {
        const auto length = static_cast<std::ptrdiff_t>(std::strlen(text));
        // The length is tested first so that memcmp stays inside the text. What follows the word
        // is not looked at: in "trueish" the rest is refused by the next more(), which expects a
        // comma.
        if (end_ - at_ < length || std::memcmp(at_, text, static_cast<std::size_t>(length)) != 0) {
            fail(QStringLiteral("unexpected text"));
        }
        at_ += length;
    }

    // A reference, not a copy: the path must outlive the cursor.
    const QString& path_;
    const char* begin_;
    const char* at_;
    const char* end_;
};

// One of "masks": {"name": ..., "file": ..., "padding": ...}.
ManifestMask ReadMask(const QString& path, JsonCursor& json) {
    ManifestMask mask;
    unsigned seen = 0;
    json.expect('{');
    for (bool first = true; json.more('}', first); first = false) {
        const QString key = json.string();
        json.expect(':');
        if (key == u"name") {
            mask.name = json.string();
            seen |= 1;
        } else if (key == u"file") {
            mask.file = json.string();
            seen |= 2;
        } else if (key == u"padding") {
            const double value = json.number();
            if (!IsInt(value) || value < 0 || value > 65535) {
                Bad(path, QStringLiteral("a mask's \"padding\" is not a mask value"));
            }
            mask.padding = static_cast<std::uint32_t>(value);
            seen |= 4;
        } else if (key == u"factor_x" || key == u"factor_y") {
            const double value = json.number();
            if (!IsInt(value) || value < 1) {
                Bad(path,
                    QStringLiteral("a mask's \"%1\" is not a whole number of at least 1").arg(key));
            }
            (key == u"factor_x" ? mask.factorX : mask.factorY) = static_cast<int>(value);
        } else {
            json.skip();
        }
    }
    if (seen != 7) Bad(path, QStringLiteral("a mask lacks its name, file or padding"));
    if (!IsMaskName(mask.name))
        Bad(path, QStringLiteral("\"%1\" is not a mask's name").arg(mask.name));
    return mask;
}

Manifest ReadJson(const QString& path, const char* begin, const char* end,
                  const ManifestTileFn& onTile) {
    JsonCursor json(path, begin, end);
    // First the picture-level fields, wherever "tiles" stands among them; then the tiles.
    QJsonObject pictureLevel;
    std::vector<ManifestMask> masks;
    std::optional<std::size_t> tilesAt;
    json.expect('{');
    for (bool first = true; json.more('}', first); first = false) {
        const QString key = json.string();
        json.expect(':');
        if (key == u"tiles") {
            tilesAt = json.offset();
            json.skip();
        } else if (key == u"masks") {
            json.expect('[');
            for (bool firstMask = true; json.more(']', firstMask); firstMask = false) {
                masks.push_back(ReadMask(path, json));
                const QString& name = masks.back().name;
                if (std::count_if(masks.begin(), masks.end(), [&](const ManifestMask& mask) {
                        return mask.name == name;
                    }) > 1) {
                    Bad(path, QStringLiteral("two masks are named \"%1\"").arg(name));
                }
            }
        } else {
            pictureLevel.insert(key, json.scalar());
        }
    }
    if (json.peek() != '\0') json.fail(QStringLiteral("text after the end"));
    Manifest manifest;
    FillPictureLevel(path, Fields(path, pictureLevel), manifest);
    manifest.masks = masks;
    if (!tilesAt) Bad(path, QStringLiteral("\"tiles\" is missing"));

    json.seek(*tilesAt);
    json.expect('[');
    std::int64_t count = 0;
    for (bool first = true; json.more(']', first); first = false) {
        const QString where = QStringLiteral("tile %1").arg(++count);
        ManifestTile tile;
        int* const numbers[] = {&tile.info.col,      &tile.info.row,      &tile.info.x,
                                &tile.info.y,        &tile.info.width,    &tile.info.height,
                                &tile.info.padRight, &tile.info.padBottom};
        static const char* const names[] = {"col",   "row",    "x",         "y",
                                            "width", "height", "pad_right", "pad_bottom"};
        unsigned seen = 0;
        json.expect('{');
        for (bool firstKey = true; json.more('}', firstKey); firstKey = false) {
            const QString key = json.string();
            json.expect(':');
            if (key == u"file") {
                tile.file = json.string();
                seen |= 1u << 8;
                continue;
            }
            if (key == u"blank") {
                tile.blank = json.scalar().toBool();
                continue;
            }
            if (key == u"foreground") {
                tile.foreground = json.number();
                // NaN fails both comparisons.
                if (!(*tile.foreground >= 0 && *tile.foreground <= 1)) {
                    Bad(path,
                        QStringLiteral("%1: \"foreground\" is not a share from 0 to 1").arg(where));
                }
                continue;
            }
            if (key == u"sparse") {
                tile.sparse = json.scalar().toBool();
                continue;
            }
            if (key == u"dropped") {
                tile.dropped = json.scalar().toBool();
                continue;
            }
            bool known = false;
            for (int n = 0; n < 8; ++n) {
                if (key != QLatin1String(names[n])) continue;
                const double value = json.number();
                if (!IsInt(value) || value < 0) {
                    Bad(path, QStringLiteral("%1: \"%2\" is not a whole number").arg(where, key));
                }
                *numbers[n] = static_cast<int>(value);
                seen |= 1u << n;
                known = true;
                break;
            }
            if (!known) json.skip();
        }
        if (seen != 0x1ffu) Bad(path, QStringLiteral("%1 lacks a field").arg(where));
        tile.info.index = std::int64_t{tile.info.col} * manifest.plan.rows + tile.info.row;
        AcceptTile(path, manifest, std::move(tile), where, onTile);
    }
    return manifest;
}

// Splits one CSV record into fields (RFC 4180 quoting; a quoted field may hold line breaks).
QStringList CsvFields(const QByteArray& line) {
    QStringList fields;
    QByteArray field;
    bool quoted = false;
    for (qsizetype k = 0; k < line.size(); ++k) {
        const char c = line.at(k);
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote, and a single one closes. For
            // "a""b",c the fields are a"b and c. The length test keeps the look ahead inside the
            // line when the quote is the last byte.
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
    // The last field has no comma after it. An empty line therefore gives one empty field, not
    // none.
    fields << QString::fromUtf8(field);
    return fields;
}

Manifest ReadCsv(const QString& path, const char* begin, const char* end,
                 const ManifestTileFn& onTile) {
    const char* at = begin;
    std::int64_t lineNumber = 0;
    // The next record without its line break; false at the end of the file. A record ends
    // at a line break outside quotes: a quoted field (a path, a name) may hold line breaks.
    // Records are counted by the line they start on.
    std::int64_t linesRead = 0;
    const auto nextLine = [&](QByteArray& line) {
        if (at >= end) return false;
        lineNumber = linesRead + 1;
        const char* stop = at;
        bool quoted = false;
        while (true) {
            const auto* next = static_cast<const char*>(
                std::memchr(stop, '\n', static_cast<std::size_t>(end - stop)));
            const char* lineEnd = next == nullptr ? end : next;
            for (const char* c = stop; c < lineEnd; ++c) quoted ^= *c == '"';
            ++linesRead;
            stop = lineEnd;
            if (!quoted || next == nullptr) break;
            ++stop;  // the line break is the field's
        }
        line = QByteArray::fromRawData(at, stop - at);
        if (line.endsWith('\r')) line.chop(1);
        at = stop < end ? stop + 1 : end;
        return true;
    };

    QJsonObject pictureLevel;
    QByteArray line;
    bool haveLine = nextLine(line);
    for (; haveLine && line.startsWith('#'); haveLine = nextLine(line)) {
        const QByteArray field = line.mid(1).trimmed();
        const qsizetype equals = field.indexOf('=');
        if (equals < 0) continue;
        const QString key = QString::fromUtf8(field.left(equals));
        const QString text = CsvFields(field.mid(equals + 1)).value(0);
        if (text == u"null") {
            pictureLevel.insert(key, QJsonValue::Null);
        } else {
            pictureLevel.insert(key, text);
        }
    }
    Manifest manifest;
    FillPictureLevel(path, Fields(path, pictureLevel), manifest);
    const QStringList expected = {QStringLiteral("file"),       QStringLiteral("col"),
                                  QStringLiteral("row"),        QStringLiteral("x"),
                                  QStringLiteral("y"),          QStringLiteral("width"),
                                  QStringLiteral("height"),     QStringLiteral("pad_right"),
                                  QStringLiteral("pad_bottom"), QStringLiteral("blank")};
    // A slide's level adds where each tile lies in level 0, which a join does not need.
    QStringList withLevel = expected;
    withLevel << QStringLiteral("level0_x") << QStringLiteral("level0_y")
              << QStringLiteral("level0_width") << QStringLiteral("level0_height");
    const QStringList header = haveLine ? CsvFields(line) : QStringList();
    if (header != expected && header != withLevel) {
        Bad(path, QStringLiteral("the header line is not %1").arg(expected.join(u',')));
    }
    while (nextLine(line)) {
        if (line.isEmpty()) continue;
        const QString where = QStringLiteral("line %1").arg(lineNumber);
        const QStringList fields = CsvFields(line);
        if (fields.size() != header.size()) {
            Bad(path, QStringLiteral("%1 has %2 fields").arg(where).arg(fields.size()));
        }
        int numbers[8];
        for (int n = 0; n < 8; ++n) {
            bool ok = false;
            numbers[n] = fields.at(n + 1).toInt(&ok);
            if (!ok || numbers[n] < 0) {
                Bad(path,
                    QStringLiteral("%1: \"%2\" is not a number").arg(where, fields.at(n + 1)));
            }
        }
        ManifestTile tile;
        tile.file = fields.at(0);
        tile.info = {
            numbers[0], numbers[1], std::int64_t{numbers[0]} * manifest.plan.rows + numbers[1],
            numbers[2], numbers[3], numbers[4],
            numbers[5], numbers[6], numbers[7]};
        tile.blank = fields.at(9) == u"1" || fields.at(9) == u"true";
        AcceptTile(path, manifest, std::move(tile), where, onTile);
    }
    return manifest;
}

// JSON or CSV, told apart by the first byte that is not white space.
Manifest ReadManifestText(const QString& path, const char* begin, const char* end,
                          const ManifestTileFn& onTile) {
    // A UTF-8 byte-order mark (some editors add one) is no part of either form.
    if (end - begin >= 3 && std::memcmp(begin, "\xef\xbb\xbf", 3) == 0) begin += 3;
    // Looks ahead only: the reader still starts at `begin`. Text that does not open with '{' goes
    // to the CSV reader, so a file of nothing but white space fails there for want of its "format"
    // field.
    const char* first = begin;
    while (first < end && (*first == ' ' || *first == '\n' || *first == '\r' || *first == '\t'))
        ++first;
    return first < end && *first == '{' ? ReadJson(path, begin, end, onTile)
                                        : ReadCsv(path, begin, end, onTile);
}

// Where a tile lies in level 0 of its slide: x, y, width, height.
std::array<std::int64_t, 4> LevelZeroBox(const TileInfo& t, double downsample) {
    const std::int64_t x = LevelZero(t.x, downsample);
    const std::int64_t y = LevelZero(t.y, downsample);
    return {x, y, LevelZero(std::int64_t{t.x} + t.width, downsample) - x,
            LevelZero(std::int64_t{t.y} + t.height, downsample) - y};
}

// The manifest's text, handed to `out` in pieces of about 64 KB.
void EmitManifest(bool csv, const Manifest& manifest,
                  const std::function<void(const QByteArray&)>& out) {
    // One buffer for every piece: emptied, not freed, once handed on.
    constexpr qsizetype kPieceBytes = 1 << 16;
    QByteArray chunk;
    chunk.reserve(kPieceBytes + 4096);
    auto flush = [&](bool force) {
        if (!force && chunk.size() < kPieceBytes) return;
        out(chunk);
        chunk.resize(0);
    };
    auto fields = PictureFields(manifest);
    AddLevelFields(manifest, fields);
    const std::optional<ManifestLevel>& level = manifest.level;
    if (csv) {
        // The picture-level fields lead as comments; a text value is the JSON string's
        // content, quoted as a CSV field.
        for (const auto& [key, value] : fields) {
            QByteArray text = value;
            if (text.startsWith('"')) {
                text =
                    CsvField(QJsonDocument::fromJson('[' + value + ']').array().at(0).toString());
            }
            chunk += QByteArray("# ") + key + '=' + text + '\n';
        }
        chunk += "file,col,row,x,y,width,height,pad_right,pad_bottom,blank";
        chunk += level ? ",level0_x,level0_y,level0_width,level0_height\n" : "\n";
    } else {
        chunk += "{";
        for (const auto& [key, value] : fields) {
            chunk += QByteArray(chunk.size() == 1 ? "\n  \"" : ",\n  \"") + key + "\": " + value;
        }
        chunk += ",\n  \"tiles\": [";
    }
    bool first = true;
    {
        for (const ManifestTile& tile : manifest.tiles) {
            const TileInfo& t = tile.info;
            const QString& file = tile.file;
            const bool blank = tile.blank;
            // One line per tile: appended piece by piece, with no text object per field.
            const std::int64_t values[] = {t.col,   t.row,    t.x,        t.y,
                                           t.width, t.height, t.padRight, t.padBottom};
            if (csv) {
                chunk += CsvField(file);
                for (const std::int64_t value : values) {
                    chunk += ',';
                    AppendNumber(chunk, value);
                }
                chunk += blank ? ",1" : ",0";
                if (level) {
                    for (const std::int64_t value : LevelZeroBox(t, level->downsample)) {
                        chunk += ',';
                        AppendNumber(chunk, value);
                    }
                }
                chunk += '\n';
            } else {
                static constexpr const char* kKeys[] = {
                    ", \"col\": ",   ", \"row\": ",    ", \"x\": ",         ", \"y\": ",
                    ", \"width\": ", ", \"height\": ", ", \"pad_right\": ", ", \"pad_bottom\": "};
                chunk += first ? "\n    {\"file\": " : ",\n    {\"file\": ";
                AppendJsonString(chunk, file);
                for (std::size_t k = 0; k < std::size(values); ++k) {
                    chunk += kKeys[k];
                    AppendNumber(chunk, values[k]);
                }
                chunk += blank ? ", \"blank\": true" : ", \"blank\": false";
                if (tile.foreground) {
                    // 17 digits: the share read back is the very double the cut computed.
                    chunk += ", \"foreground\": " + QByteArray::number(*tile.foreground, 'g', 17);
                }
                if (tile.sparse) chunk += ", \"sparse\": true";
                if (tile.dropped) chunk += ", \"dropped\": true";
                if (level) {
                    static constexpr const char* kLevelKeys[] = {
                        ", \"level0_x\": ", ", \"level0_y\": ", ", \"level0_width\": ",
                        ", \"level0_height\": "};
                    const auto box = LevelZeroBox(t, level->downsample);
                    for (std::size_t k = 0; k < box.size(); ++k) {
                        chunk += kLevelKeys[k];
                        AppendNumber(chunk, box[k]);
                    }
                }
                chunk += '}';
            }
            first = false;
            flush(false);
        }
    }
    if (!csv) chunk += first ? "]\n}\n" : "\n  ]\n}\n";
    flush(true);
}

}  // namespace

void WriteManifest(const QString& path, const Manifest& manifest) {
    const bool csv = QFileInfo(path).suffix().compare(u"csv", Qt::CaseInsensitive) == 0;
    // QSaveFile writes beside the target and renames it into place on commit; one flush for
    // one file per run is cheap.
    if (QFileInfo(path).isDir()) throw FileCreateError(path, EISDIR);
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) throw FileCreateError(path, errno != 0 ? errno : EACCES);
    // QSaveFile keeps no errno of its own: the one its failed write left is the cause.
    const auto failed = [&] { return EWriteError(path, errno != 0 ? errno : EIO); };
    EmitManifest(csv, manifest, [&](const QByteArray& chunk) {
        errno = 0;
        if (file.write(chunk) != chunk.size()) throw failed();
    });
    errno = 0;
    if (!file.commit()) throw failed();
}

QByteArray ManifestJson(const Manifest& manifest) {
    QByteArray text;
    // About 150 bytes a tile: room for most manifests at once rather than a copy per growth.
    text.reserve(
        static_cast<qsizetype>(std::min<std::size_t>(manifest.tiles.size(), 1 << 22) * 160 + 4096));
    EmitManifest(false, manifest, [&](const QByteArray& chunk) { text.append(chunk); });
    return text;
}

Manifest ReadManifest(const QString& path, const ManifestTileFn& onTile) {
    QFile file(path);
    if (QFileInfo(path).isDir()) throw FileOpenError(path, EISDIR);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) throw FileOpenError(path, errno != 0 ? errno : ENOENT);
    const qint64 size = file.size();
    // Must come before the mapping, since an empty range cannot be mapped.
    if (size == 0) Bad(path, QStringLiteral("the file is empty"));
    // Mapped, the text costs page cache that the kernel can drop, not memory of our own.
    const uchar* mapped = file.map(0, size);
    // Stays empty if the mapping works. It is declared out here because `mapped` may point into it
    // until the parsing is done.
    QByteArray copy;
    if (mapped == nullptr) {
        copy = file.readAll();
        mapped = reinterpret_cast<const uchar*>(copy.constData());
    }
    // The mapping ends with `file` when this function returns. The manifest may outlive it because
    // its strings are converted copies and do not point into the text.
    return ReadManifestText(path, reinterpret_cast<const char*>(mapped),
                            reinterpret_cast<const char*>(mapped) + size, onTile);
}

Manifest ReadManifestBytes(const QString& path, const QByteArray& text,
                           const ManifestTileFn& onTile) {
    // Nothing is opened here: the path serves only to name the manifest in messages.
    if (text.isEmpty()) Bad(path, QStringLiteral("the file is empty"));
    return ReadManifestText(path, text.constData(), text.constData() + text.size(), onTile);
}

}  // namespace parketon::engine

#include "cutengine/manifest.h"

#include "core/errors.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <cerrno>

namespace parketon::cut {

namespace {

QByteArray JsonString(const QString& text) {
    // A one-element array is the shortest document Qt escapes a string in.
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray CsvField(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    if (!utf8.contains(',') && !utf8.contains('"') && !utf8.contains('\n') &&
        !utf8.contains('\r')) {
        return utf8;
    }
    utf8.replace("\"", "\"\"");
    return '"' + utf8 + '"';
}

const char* EdgeName(EdgeMode edge) {
    switch (edge) {
        case EdgeMode::Keep:
            return "keep";
        case EdgeMode::Drop:
            return "drop";
        case EdgeMode::Pad:
            break;
    }
    return "pad";
}

}  // namespace

void WriteManifest(const QString& path, const QString& picture, const CutPlan& plan,
                   const CutSettings& settings) {
    const bool csv = QFileInfo(path).suffix().compare(u"csv", Qt::CaseInsensitive) == 0;
    const NameTemplate names(settings.nameTemplate);
    // QSaveFile writes beside the target and renames it into place on commit; one flush for
    // one file per run is cheap.
    if (QFileInfo(path).isDir()) throw FileCreateError(path, EISDIR);
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) throw FileCreateError(path, errno != 0 ? errno : EACCES);
    QByteArray chunk;
    auto flush = [&](bool force) {
        if (!force && chunk.size() < (1 << 16)) return;
        if (file.write(chunk) != chunk.size()) throw EWriteError();
        chunk.clear();
    };
    auto number = [](std::int64_t value) { return QByteArray::number(qlonglong{value}); };
    if (csv) {
        chunk += "file,col,row,x,y,width,height,pad_right,pad_bottom\n";
    } else {
        chunk += "{\n  \"picture\": " + JsonString(QFileInfo(picture).absoluteFilePath()) +
                 ",\n  \"picture_width\": " + number(plan.pictureWidth) +
                 ",\n  \"picture_height\": " + number(plan.pictureHeight) +
                 ",\n  \"tile_width\": " + number(plan.tile.Width) +
                 ",\n  \"tile_height\": " + number(plan.tile.Height) +
                 ",\n  \"columns\": " + number(plan.columns) +
                 ",\n  \"rows\": " + number(plan.rows) + ",\n  \"edge\": \"" + EdgeName(plan.edge) +
                 "\",\n  \"tiles\": [";
    }
    const auto [firstRow, endRow] = RowsToCut(plan, settings);
    bool first = true;
    for (int c = 0; c < plan.columns; ++c) {
        for (int r = firstRow; r < endRow; ++r) {
            const TileInfo t = PlanTile(plan, c, r);
            const QString file = names.render({t.col, t.row, t.x, t.y, t.index});
            if (csv) {
                chunk += CsvField(file) + ',' + number(t.col) + ',' + number(t.row) + ',' +
                         number(t.x) + ',' + number(t.y) + ',' + number(t.width) + ',' +
                         number(t.height) + ',' + number(t.padRight) + ',' + number(t.padBottom) +
                         '\n';
            } else {
                chunk += (first ? "\n    {\"file\": " : ",\n    {\"file\": ") +
                         JsonString(file) + ", \"col\": " + number(t.col) +
                         ", \"row\": " + number(t.row) + ", \"x\": " + number(t.x) +
                         ", \"y\": " + number(t.y) + ", \"width\": " + number(t.width) +
                         ", \"height\": " + number(t.height) +
                         ", \"pad_right\": " + number(t.padRight) +
                         ", \"pad_bottom\": " + number(t.padBottom) + '}';
            }
            first = false;
            flush(false);
        }
    }
    if (!csv) chunk += first ? "]\n}\n" : "\n  ]\n}\n";
    flush(true);
    if (!file.commit()) throw EWriteError();
}

}  // namespace parketon::cut

// The tile name template (NameTemplate) on any text, with a small grid: parsing fails only
// with its own message; a template the collision check passes gives every tile of the grid a
// file name of its own, which is checked by naming every tile the way the cutter does.
//
// Input: ten bytes of grid, then the template (UTF-8, or UTF-16LE when bit 2 of byte 6 is
// set, which reaches the surrogates a file name can hold).
//   0, 1  columns and rows, 1 to 64 each
//   2..5  tile width and height, 1 to 65536 each (16 bits each, little-endian)
//   6     edge mode (pad, keep, drop) in bits 0-1; bit 2: template in UTF-16LE; bit 3: an
//         equal split into the columns and rows instead of tiles
//   7     how far the picture reaches into its last column and row
//   8, 9  the overlap across and down, taken modulo the tile's sides

#include "core/errors.h"
#include "cut/cutoptions.h"
#include "engine/crew/gridcut.h"
#include "engine/plan/tilenames.h"
#include "fuzzsupport.h"

#include <QFile>
#include <QHash>

using namespace parketon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10) return 0;
    const int columns = 1 + data[0] % 64;
    const int rows = 1 + data[1] % 64;
    const engine::TileSize tile{1 + (data[2] | data[3] << 8), 1 + (data[4] | data[5] << 8)};
    const bool wide = (data[6] & 4) != 0;
    cut::CutRequest request;
    request.edge = static_cast<engine::EdgeMode>(data[6] % 4 % 3);
    request.tile = tile;
    request.overlap = {data[8] % tile.width, data[9] % tile.height};
    if ((data[6] & 8) != 0) request.split = engine::TileGrid{columns, rows};
    const int pictureWidth = (columns - 1) * tile.width + 1 + data[7] % tile.width;
    const int pictureHeight = (rows - 1) * tile.height + 1 + data[7] % tile.height;

    QString text;
    if (wide) {
        for (std::size_t i = 10; i + 1 < size; i += 2)
            text += QChar(char16_t(data[i] | data[i + 1] << 8));
    } else {
        text = QString::fromUtf8(reinterpret_cast<const char*>(data + 10), qsizetype(size - 10));
    }

    std::optional<engine::NameTemplate> names;
    try {
        names.emplace(text);
    } catch (const Error& e) {
        PARKETON_REQUIRE(
            e.message().startsWith(QStringLiteral("bad name template \"%1\": ").arg(text)),
            e.message());
        return 0;
    }
    PARKETON_REQUIRE(names->text() == text, text);
    const QString extension = names->extension();
    PARKETON_REQUIRE(extension == extension.toLower() && !extension.contains(u'.'), extension);

    // The plan and the check exactly as parketon-cut makes them.
    engine::CutPlan plan;
    try {
        plan = cut::PlanForRequest(request, pictureWidth, pictureHeight);
    } catch (const cut::UsageError&) {
        return 0;
    }
    const std::optional<QString> clash =
        names->collision({plan.columns, plan.rows, plan.stepX(), plan.stepY()});
    if (clash) {
        PARKETON_REQUIRE(clash->startsWith(QStringLiteral("the name template \"%1\" ").arg(text)),
                         *clash);
        return 0;
    }

    // Passed: every tile, named as the cutter names it, has a file name no other tile has.
    // A small overlap step makes many tiles; naming more than a few thousand is too slow here.
    if (plan.parts() > 4096) return 0;
    QHash<QByteArray, QString> taken;
    taken.reserve(plan.columns * plan.rows);
    for (int row = 0; row < plan.rows; ++row) {
        for (int col = 0; col < plan.columns; ++col) {
            const engine::TileInfo info = engine::PlanTile(plan, col, row);
            const QString name = names->render({info.col, info.row, info.x, info.y, info.index});
            const QByteArray file = QFile::encodeName(name);
            PARKETON_REQUIRE(!file.isEmpty() && !file.contains('/') && !file.contains('\0'), name);
            PARKETON_REQUIRE(file != "." && file != "..", name);
            const QString where = QStringLiteral("col %1 row %2").arg(col).arg(row);
            const auto it = taken.constFind(file);
            PARKETON_REQUIRE(it == taken.cend(),
                             QStringLiteral("\"%1\" names both %2 and %3 (%4 x %5 tiles)")
                                 .arg(name, it.value(), where)
                                 .arg(plan.columns)
                                 .arg(plan.rows));
            taken.insert(file, where);
        }
    }
    return 0;
}

#include "engine/crew/tilelist.h"

#include <algorithm>
#include <utility>

namespace parketon::engine {

PyramidTextFile TileList(const PyramidPlan& plan, const std::vector<TileRecord>& records,
                         int tolerance, QRgb background) {
    std::vector<std::vector<std::pair<int, int>>> present(
        static_cast<std::size_t>(plan.levelCount()));
    for (const TileRecord& record : records) {
        if (!record.blank) {
            present[static_cast<std::size_t>(record.level)].emplace_back(record.info.row,
                                                                         record.info.col);
        }
    }
    const QByteArray colour = QByteArray::number(qRed(background), 16).rightJustified(2, '0') +
                              QByteArray::number(qGreen(background), 16).rightJustified(2, '0') +
                              QByteArray::number(qBlue(background), 16).rightJustified(2, '0') +
                              QByteArray::number(qAlpha(background), 16).rightJustified(2, '0');
    QByteArray json = "{\n  \"skipBlank\": " + QByteArray::number(tolerance) +
                      ",\n  \"background\": \"#" + colour + "\",\n  \"levels\": [\n";
    for (int level = 0; level < plan.levelCount(); ++level) {
        auto& tiles = present[static_cast<std::size_t>(level)];
        std::sort(tiles.begin(), tiles.end());
        json += "    {\n      \"level\": " + QByteArray::number(level) +
                ",\n      \"columns\": " + QByteArray::number(plan.level(level).columns) +
                ",\n      \"rows\": " + QByteArray::number(plan.level(level).rows) +
                ",\n      \"present\": [";
        for (std::size_t k = 0; k < tiles.size(); ++k) {
            json += (k == 0 ? "" : ", ") + QByteArray("[") + QByteArray::number(tiles[k].second) +
                    ", " + QByteArray::number(tiles[k].first) + "]";
        }
        json += level + 1 < plan.levelCount() ? "]\n    },\n" : "]\n    }\n";
    }
    json += "  ]\n}\n";
    const QString folder = plan.layout() == PyramidLayout::Dz
                               ? plan.baseName() + QStringLiteral("_files/")
                               : plan.baseName() + u'/';
    return {folder + QStringLiteral("tiles.json"), json};
}

}  // namespace parketon::engine

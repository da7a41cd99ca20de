#include "engine/join/tilelistreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace parketon::engine {

namespace {

// The most levels a pyramid of int-sized sides can have.
constexpr int kMostLevels = 32;

[[noreturn]] void Invalid(const QString& name, const QString& what) {
    throw EPyramidDescription(QStringLiteral("Tile list \"%1\" is not valid: %2").arg(name, what));
}

// A whole number from `least` to `most`.
int Whole(const QString& name, const QJsonValue& value, const QString& field, int least, int most) {
    const double number = value.toDouble(-1.0);
    if (!value.isDouble() || number != std::floor(number) || number < least || number > most) {
        Invalid(name, QStringLiteral("%1 is not a whole number from %2 to %3")
                          .arg(field)
                          .arg(least)
                          .arg(most));
    }
    return static_cast<int>(number);
}

QRgb Colour(const QString& name, const QJsonValue& value) {
    const QString text = value.toString();
    bool ok = text.startsWith(u'#') && (text.size() == 7 || text.size() == 9);
    const uint rgba = ok ? text.mid(1).toUInt(&ok, 16) : 0;
    for (const QChar c : QStringView(text).mid(1)) ok = ok && c.isLetterOrNumber();
    if (!value.isString() || !ok) {
        Invalid(name, QStringLiteral("background \"%1\" is not a colour #RRGGBBAA").arg(text));
    }
    if (text.size() == 7) return qRgba(qRed(rgba), qGreen(rgba), qBlue(rgba), 255);
    return qRgba(static_cast<int>(rgba >> 24), static_cast<int>((rgba >> 16) & 0xff),
                 static_cast<int>((rgba >> 8) & 0xff), static_cast<int>(rgba & 0xff));
}

}  // namespace

ListedTiles ReadTileList(const QString& name, const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        Invalid(name, QStringLiteral("%1 (at byte %2)").arg(error.errorString()).arg(error.offset));
    }
    if (!json.isObject()) Invalid(name, QStringLiteral("it is not a JSON object"));
    const QJsonObject list = json.object();
    ListedTiles tiles;
    if (list.contains(QStringLiteral("skipBlank"))) {
        tiles.tolerance = Whole(name, list.value(QStringLiteral("skipBlank")),
                                QStringLiteral("skipBlank"), 0, 255);
    }
    if (list.contains(QStringLiteral("background")))
        tiles.background = Colour(name, list.value(QStringLiteral("background")));
    const QJsonValue levels = list.value(QStringLiteral("levels"));
    if (!levels.isArray()) Invalid(name, QStringLiteral("it has no array \"levels\""));
    const QJsonArray array = levels.toArray();
    if (array.isEmpty() || array.size() > kMostLevels) {
        Invalid(name,
                QStringLiteral("it has %1 levels, not 1 to %2").arg(array.size()).arg(kMostLevels));
    }
    for (qsizetype k = 0; k < array.size(); ++k) {
        const QJsonObject level = array.at(k).toObject();
        const QString at = QStringLiteral("level %1").arg(k);
        if (Whole(name, level.value(QStringLiteral("level")), at + QStringLiteral("'s number"), 0,
                  kMostLevels) != k) {
            Invalid(name, QStringLiteral("the levels are not numbered 0, 1, ... in order"));
        }
        ListedLevel listed;
        listed.columns = Whole(name, level.value(QStringLiteral("columns")),
                               at + QStringLiteral("'s columns"), 1, INT_MAX);
        listed.rows = Whole(name, level.value(QStringLiteral("rows")),
                            at + QStringLiteral("'s rows"), 1, INT_MAX);
        const QJsonValue present = level.value(QStringLiteral("present"));
        if (!present.isArray()) Invalid(name, at + QStringLiteral(" has no array \"present\""));
        for (const QJsonValue& tile : present.toArray()) {
            const QJsonArray pair = tile.toArray();
            if (!tile.isArray() || pair.size() != 2)
                Invalid(name, at + QStringLiteral(" names a tile that is not [column, row]"));
            listed.present.emplace_back(
                Whole(name, pair.at(0), at + QStringLiteral("'s tile column"), 0,
                      listed.columns - 1),
                Whole(name, pair.at(1), at + QStringLiteral("'s tile row"), 0, listed.rows - 1));
        }
        tiles.levels.push_back(std::move(listed));
    }
    return tiles;
}

}  // namespace parketon::engine

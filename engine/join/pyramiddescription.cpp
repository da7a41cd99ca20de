#include "engine/join/pyramiddescription.h"

#include <algorithm>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <climits>
#include <cmath>

namespace parketon::engine {

namespace {

// The most levels a pyramid of int-sized sides can have.
constexpr int kMostLevels = 32;

[[noreturn]] void Invalid(const QString& name, const QString& what) {
    throw EPyramidDescription(
        QStringLiteral("Pyramid description \"%1\" is not valid: %2").arg(name, what));
}

// A whole number from `least` up, written as digits only.
int Whole(const QString& name, const QString& field, QStringView text, int least) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!ok || !digits.match(text).hasMatch() || value < least || value > INT_MAX) {
        Invalid(name, QStringLiteral("%1 is \"%2\", not a whole number from %3")
                          .arg(field, text.toString())
                          .arg(least));
    }
    return static_cast<int>(value);
}

// A tile file's extension: letters and digits, as a file name can end.
QString Extension(const QString& name, const QString& text) {
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    if (!word.match(text).hasMatch())
        Invalid(name, QStringLiteral("the tile format \"%1\" is not a file ending").arg(text));
    return text;
}

// The attributes of the first element named `element`; Invalid when there is none.
QXmlStreamAttributes ElementAttributes(const QString& name, const QByteArray& bytes,
                                       QStringView element) {
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == element) return xml.attributes();
    }
    Invalid(name, xml.hasError()
                      ? QStringLiteral("%1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber())
                      : QStringLiteral("it has no <%1> element").arg(element));
}

QStringView Attribute(const QString& name, const QXmlStreamAttributes& attributes,
                      QStringView element, QStringView attribute) {
    if (!attributes.hasAttribute(attribute.toString())) {
        Invalid(name, QStringLiteral("<%1> has no %2").arg(element).arg(attribute));
    }
    return attributes.value(attribute.toString());
}

PyramidDescription ReadDzi(const QString& name, const QByteArray& bytes) {
    PyramidDescription d;
    d.layout = PyramidLayout::Dz;
    const QXmlStreamAttributes image = ElementAttributes(name, bytes, u"Image");
    d.extension = Extension(name, Attribute(name, image, u"Image", u"Format").toString());
    d.overlap =
        Whole(name, QStringLiteral("Overlap"), Attribute(name, image, u"Image", u"Overlap"), 0);
    d.tileSize =
        Whole(name, QStringLiteral("TileSize"), Attribute(name, image, u"Image", u"TileSize"), 1);
    const QXmlStreamAttributes size = ElementAttributes(name, bytes, u"Size");
    d.width = Whole(name, QStringLiteral("Width"), Attribute(name, size, u"Size", u"Width"), 1);
    d.height = Whole(name, QStringLiteral("Height"), Attribute(name, size, u"Size", u"Height"), 1);
    return d;
}

PyramidDescription ReadZoomify(const QString& name, const QByteArray& bytes) {
    PyramidDescription d;
    d.layout = PyramidLayout::Zoomify;
    const auto element = u"IMAGE_PROPERTIES";
    const QXmlStreamAttributes a = ElementAttributes(name, bytes, element);
    d.width = Whole(name, QStringLiteral("WIDTH"), Attribute(name, a, element, u"WIDTH"), 1);
    d.height = Whole(name, QStringLiteral("HEIGHT"), Attribute(name, a, element, u"HEIGHT"), 1);
    d.tileSize =
        Whole(name, QStringLiteral("TILESIZE"), Attribute(name, a, element, u"TILESIZE"), 1);
    return d;
}

// vips's property dump: <property><name>width</name><value ...>N</value></property>.
PyramidDescription ReadProperties(const QString& name, const QByteArray& bytes) {
    PyramidDescription d;
    d.layout = PyramidLayout::Google;
    QXmlStreamReader xml(bytes);
    QString property;
    std::optional<int> width, height;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        if (xml.name() == u"name") {
            property = xml.readElementText();
        } else if (xml.name() == u"value") {
            const QString text = xml.readElementText();
            if (property == u"width") width = Whole(name, QStringLiteral("width"), text, 1);
            if (property == u"height") height = Whole(name, QStringLiteral("height"), text, 1);
            property.clear();
        }
    }
    if (xml.hasError()) {
        Invalid(name, QStringLiteral("%1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber()));
    }
    if (!width || !height) Invalid(name, QStringLiteral("it gives no width and height"));
    d.width = *width;
    d.height = *height;
    return d;
}

int JsonWhole(const QString& name, const QJsonObject& object, const QString& field, int least) {
    const QJsonValue value = object.value(field);
    const double number = value.toDouble(-1);
    // The range first: a number past it has no integer to compare with.
    if (!value.isDouble() || !(number >= least && number <= INT_MAX) ||
        number != std::floor(number)) {
        Invalid(name, QStringLiteral("\"%1\" is not a whole number from %2").arg(field).arg(least));
    }
    return static_cast<int>(number);
}

PyramidDescription ReadIiif(const QString& name, const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        Invalid(name, QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset));
    }
    if (!json.isObject()) Invalid(name, QStringLiteral("it is not a JSON object"));
    const QJsonObject info = json.object();
    PyramidDescription d;
    const QString context = info.value(QStringLiteral("@context")).toString();
    if (context == u"http://iiif.io/api/image/2/context.json") {
        d.layout = PyramidLayout::Iiif;
    } else if (context == u"http://iiif.io/api/image/3/context.json") {
        d.layout = PyramidLayout::Iiif3;
    } else {
        Invalid(name, QStringLiteral("its @context is not that of the IIIF Image API 2 or 3"));
    }
    d.width = JsonWhole(name, info, QStringLiteral("width"), 1);
    d.height = JsonWhole(name, info, QStringLiteral("height"), 1);
    const QJsonArray tiles = info.value(QStringLiteral("tiles")).toArray();
    if (tiles.size() != 1 || !tiles.first().isObject())
        Invalid(name, QStringLiteral("it does not list one kind of tile"));
    const QJsonObject tile = tiles.first().toObject();
    d.tileSize = JsonWhole(name, tile, QStringLiteral("width"), 1);
    if (tile.contains(QStringLiteral("height")) &&
        JsonWhole(name, tile, QStringLiteral("height"), 1) != *d.tileSize) {
        Invalid(name, QStringLiteral("its tiles are not square"));
    }
    // Level 0 lists the scale factor of its levels: 1, 2, 4, ...
    const QJsonArray scales = tile.value(QStringLiteral("scaleFactors")).toArray();
    if (scales.size() + 1 > kMostLevels)
        Invalid(name, QStringLiteral("it lists more scale factors than a picture can have"));
    for (qsizetype k = 0; k < scales.size(); ++k) {
        if (scales[k].toDouble(-1) != static_cast<double>(qint64{1} << k)) {
            Invalid(name, QStringLiteral("its scale factors are not 1, 2, 4, ..."));
        }
    }
    // vips leaves the smallest level's factor out; Parketon lists it: the list holds the
    // smallest level when its last factor already brings the picture within one tile.
    d.levels = static_cast<int>(scales.size()) + 1;
    if (!scales.isEmpty()) {
        const auto last = static_cast<qint64>(scales.last().toDouble());
        const qint64 side = std::max(d.width, d.height);
        if ((side + last - 1) / last <= *d.tileSize) d.levels = static_cast<int>(scales.size());
    }
    if (d.layout == PyramidLayout::Iiif) {
        const QJsonArray profile = info.value(QStringLiteral("profile")).toArray();
        if (profile.size() > 1) {
            const QJsonArray formats =
                profile[1].toObject().value(QStringLiteral("formats")).toArray();
            if (!formats.isEmpty()) d.extension = Extension(name, formats.first().toString());
        }
    }
    return d;
}

}  // namespace

PyramidDescription ReadPyramidDescription(const QString& name, const QByteArray& bytes) {
    const QString file = QFileInfo(name).fileName();
    if (file.endsWith(QLatin1String(".dzi"), Qt::CaseInsensitive)) return ReadDzi(name, bytes);
    if (file == u"ImageProperties.xml") return ReadZoomify(name, bytes);
    if (file == u"info.json") return ReadIiif(name, bytes);
    if (file == u"vips-properties.xml") return ReadProperties(name, bytes);
    Invalid(name, QStringLiteral("it is none of the descriptions of a pyramid"));
}

}  // namespace parketon::engine

/*
 * Parses a tile name template into a list of literal texts and number fields, then works from that
 * list alone to write names, to recognise them and to tell whether two tiles of a grid could share
 * one. The constructor fills the list and throws on a malformed template, so the const methods
 * need no checks of their own. The collision test relies on how rendering pads: a width is a
 * minimum, and longer numbers are written in full. The functions at the end deal with the default
 * name and do not go through the parser.
 */
#include "engine/plan/tilenames.h"

#include "core/errors.h"

#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace parketon::engine {

namespace {

int DigitCount(std::int64_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// Only ASCII digits count, as these are what render writes. An empty text has no non-digit and so
// separates nothing.
bool HasNonDigit(const QString& text) {
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return true;
    }
    return false;
}

}  // namespace

QString NameTemplate::FieldName(Field field) {
    switch (field) {
        case Field::Col:
            return QStringLiteral("col");
        case Field::Row:
            return QStringLiteral("row");
        case Field::X:
            return QStringLiteral("x");
        case Field::Y:
            return QStringLiteral("y");
        case Field::I:
            return QStringLiteral("i");
        case Field::Literal:
            break;
    }
    return {};
}

NameTemplate::NameTemplate(const QString& text) : text_(text) {
    // This never returns, so the code after a call can rely on the condition that was checked.
    auto fail = [&](const QString& why) {
        throw Error(QStringLiteral("bad name template \"%1\": %2").arg(text, why));
    };
    QString literal;
    // Plain text and doubled braces gather into one literal until a field or the end. Fields that
    // touch get no empty part between them.
    auto flushLiteral = [&] {
        if (!literal.isEmpty()) parts_.push_back(Part{Field::Literal, literal, 0});
        literal.clear();
    };
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c == u'/' || c == QChar(0)) fail(QStringLiteral("a tile name cannot hold \"/\""));
        if (c == u'}') {
            if (at + 1 < text.size() && text.at(at + 1) == u'}') {
                literal += u'}';
                ++at;
                continue;
            }
            fail(QStringLiteral("a lone \"}\" (write \"}}\" for a brace)"));
        }
        if (c != u'{') {
            literal += c;
            continue;
        }
        // Tested before a field is looked for, so "{{col}}" gives the plain text "{col}".
        if (at + 1 < text.size() && text.at(at + 1) == u'{') {
            literal += u'{';
            ++at;
            continue;
        }
        const qsizetype close = text.indexOf(u'}', at);
        if (close < 0) fail(QStringLiteral("a \"{\" without its \"}\""));
        const QString inside = text.mid(at + 1, close - at - 1);
        const qsizetype colon = inside.indexOf(u':');
        const QString name = colon < 0 ? inside : inside.left(colon);
        Part part;
        if (name == u"col") {
            part.field = Field::Col;
        } else if (name == u"row") {
            part.field = Field::Row;
        } else if (name == u"x") {
            part.field = Field::X;
        } else if (name == u"y") {
            part.field = Field::Y;
        } else if (name == u"i") {
            part.field = Field::I;
        } else {
            fail(
                QStringLiteral("unknown field {%1} (use {col}, {row}, {x}, {y} or {i})").arg(name));
        }
        if (colon >= 0) {
            // Only zero padding is offered: "{col:03}".
            const QString padding = inside.mid(colon + 1);
            // The length is tested first, so at(0) is within the text. "03" gives 3 and "020"
            // gives 20; "3" lacks the zero, and "00" fails below with a width of 0.
            bool ok = padding.size() >= 2 && padding.size() <= 3 && padding.at(0) == u'0';
            const int width = ok ? padding.mid(1).toInt(&ok) : 0;
            if (!ok || width < 1 || width > 20) {
                fail(QStringLiteral("bad padding \"%1\" in {%2} (write it as {%3:03})")
                         .arg(padding, inside, name));
            }
            part.width = width;
        }
        // The text before the field has to be stored first to keep the parts in the order of the
        // name.
        flushLiteral();
        parts_.push_back(part);
        // The loop's own increment then steps past the closing brace.
        at = close;
    }
    flushLiteral();
    if (parts_.empty()) fail(QStringLiteral("the name is empty"));
    // Without a field the name is the text itself; these two name folders, not files.
    if (parts_.size() == 1 && (parts_[0].literal == u"." || parts_[0].literal == u"..")) {
        fail(QStringLiteral("\".\" and \"..\" are folders, not tile names"));
    }
}

QString NameTemplate::render(const TileNumbers& numbers) const {
    QString name;
    name.reserve(text_.size() + 16);
    for (const Part& part : parts_) {
        std::int64_t value = 0;
        switch (part.field) {
            case Field::Literal:
                name += part.literal;
                // Goes on to the next part, past the number formatting after the switch.
                continue;
            case Field::Col:
                value = numbers.col;
                break;
            case Field::Row:
                value = numbers.row;
                break;
            case Field::X:
                value = numbers.x;
                break;
            case Field::Y:
                value = numbers.y;
                break;
            case Field::I:
                value = numbers.i;
                break;
        }
        // With a width of 3, 7 becomes "007" and 1234 stays "1234".
        name += QStringLiteral("%1").arg(value, part.width, 10, QChar(u'0'));
    }
    return name;
}

bool NameTemplate::couldName(const QString& name) const {
    QString pattern = QStringLiteral("^");
    for (const Part& part : parts_) {
        // The width is a lower bound here too: "t{col:02}.bmp" accepts "t07.bmp" and "t123.bmp"
        // but not "t7.bmp". A match does not prove that a tile has the name, since the grid's size
        // is not considered and "t007.bmp" passes as well.
        pattern += part.field == Field::Literal
                       ? QRegularExpression::escape(part.literal)
                       : QStringLiteral("[0-9]{%1,}").arg(std::max(part.width, 1));
    }
    pattern += u'$';
    return QRegularExpression(pattern).match(name).hasMatch();
}

QString NameTemplate::extension() const {
    // A name ending in a field has no fixed extension, even with a dot earlier on: "a.{col}" gives
    // none, while "{col}.PNG" gives "png".
    if (parts_.empty() || parts_.back().field != Field::Literal) return {};
    const QString& last = parts_.back().literal;
    const qsizetype dot = last.lastIndexOf(u'.');
    return dot < 0 ? QString() : last.mid(dot + 1).toLower();
}

std::int64_t NameTemplate::maxValue(Field field, const TileNumberRange& range) const {
    // An empty grid counts as having last column 0, so that no maximum is negative and DigitCount
    // gets a value it can measure.
    const std::int64_t lastCol = range.columns > 0 ? range.columns - 1 : 0;
    const std::int64_t lastRow = range.rows > 0 ? range.rows - 1 : 0;
    switch (field) {
        case Field::Col:
            return lastCol;
        case Field::Row:
            return lastRow;
        case Field::X:
            return lastCol * range.tileWidth;
        case Field::Y:
            return lastRow * range.tileHeight;
        case Field::I:
            return range.columns * range.rows > 0 ? range.columns * range.rows - 1 : 0;
        case Field::Literal:
            break;
    }
    return 0;
}

std::optional<QString> NameTemplate::collision(const TileNumberRange& range) const {
    // A grid of one column needs no column field, and the same holds for rows. {i} tells both
    // apart, as it numbers the tiles through the whole grid.
    bool tellsColumns = range.columns <= 1;
    bool tellsRows = range.rows <= 1;
    for (const Part& part : parts_) {
        if (part.field == Field::Col || part.field == Field::X || part.field == Field::I) {
            tellsColumns = true;
        }
        if (part.field == Field::Row || part.field == Field::Y || part.field == Field::I) {
            tellsRows = true;
        }
    }
    if (!tellsColumns) {
        return QStringLiteral(
                   "the name template \"%1\" gives tiles of different columns one "
                   "name: add {col}, {x} or {i}")
            .arg(text_);
    }
    if (!tellsRows) {
        return QStringLiteral(
                   "the name template \"%1\" gives tiles of different rows one "
                   "name: add {row}, {y} or {i}")
            .arg(text_);
    }
    // A name splits back into its numbers when, within each run of digits (fields joined by
    // nothing or by digits only), at most one field can vary in width: the run's length then
    // gives that field's width, and every other field has the width of its zero padding.
    const Part* variableInRun = nullptr;
    // In a 12 by 12 grid "{col}{row}" names both column 1, row 11 and column 11, row 1 "111". Both
    // fields reach two digits unpadded, so the second one is reported, with {col:02} as the
    // remedy.
    for (const Part& part : parts_) {
        if (part.field == Field::Literal) {
            // A literal of digits only, as in "{col}1{row}", does not end the run, because it
            // cannot be told from the numbers beside it.
            if (HasNonDigit(part.literal)) variableInRun = nullptr;
            continue;
        }
        // Unpadded numbers are at least one digit wide.
        const bool fixedWidth = std::max(part.width, 1) >= DigitCount(maxValue(part.field, range));
        if (fixedWidth) continue;
        if (variableInRun != nullptr) {
            return QStringLiteral(
                       "the name template \"%1\" runs two numbers together, so two "
                       "tiles can get one name: put a non-digit between them or pad "
                       "one of them ({%2:0%3})")
                .arg(text_, FieldName(variableInRun->field))
                .arg(DigitCount(maxValue(variableInRun->field, range)));
        }
        variableInRun = &part;
    }
    return std::nullopt;
}

QString DefaultNameTemplate(QStringView extension) {
    QString name = QString::fromUtf16(kDefaultNameTemplate);
    // Cuts after the last dot and keeps the dot, so `extension` is given without one.
    name.truncate(name.lastIndexOf(u'.') + 1);
    name.append(extension);
    return name;
}

std::size_t DefaultTileName(char* out, std::int32_t column, std::int32_t row) {
    // A 32-bit number takes at most 11 characters with its sign, so the conversion cannot fail and
    // the longest name needs 11 + 1 + 11 + 4 characters and a final zero, 28 bytes in `out`.
    char* end = std::to_chars(out, out + 12, column).ptr;
    *end++ = '-';
    end = std::to_chars(end, end + 12, row).ptr;
    // Five bytes are copied to include the final zero, but the length returned leaves it out:
    // "3-1.bmp" gives 7.
    std::memcpy(end, ".bmp", 5);
    return std::size_t(end + 4 - out);
}

QString TileFileName(const QString& folder, std::int32_t column, std::int32_t row) {
    char name[32];
    DefaultTileName(name, column, row);
    return folder + u'/' + QLatin1String(name);
}

}  // namespace parketon::engine

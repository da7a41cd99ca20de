#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace parketon::engine {

/** The numbers a tile's file name can be made of. */
struct TileNumbers {
    std::int64_t col = 0;
    std::int64_t row = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t i = 0;
};

/** The largest value each field takes over a whole cut, for the uniqueness check. */
struct TileNumberRange {
    std::int64_t columns = 0;  // tiles across
    std::int64_t rows = 0;     // tiles down
    std::int64_t tileWidth = 0;
    std::int64_t tileHeight = 0;
};

/**
 * A file-name template such as "{col}-{row}.bmp" or "tile_{i:05}.png": literal text with
 * fields {col}, {row}, {x}, {y} and {i}, each optionally zero-padded to a width ({col:03});
 * "{{" and "}}" stand for single braces. Parsing throws parketon::Error on a malformed
 * template (an unknown field, an unclosed brace, a path separator, just "." or "..").
 */
class NameTemplate {
public:
    explicit NameTemplate(const QString& text);

    const QString& text() const { return text_; }

    /** The file name of one tile. */
    QString render(const TileNumbers& numbers) const;

    /**
     * Whether some numbers would render as `name`: the literal text as it stands, each field
     * as decimal digits (at least its padding width of them).
     */
    bool couldName(const QString& name) const;

    /** The lower-case extension after the last ".", empty when the template has none. */
    QString extension() const;

    /**
     * Why two tiles of the range would get one name, or nothing when every tile gets its own.
     * The check is structural, so it holds for any grid size: the fields must tell both column
     * and row apart, and of the fields that follow each other with no non-digit between them
     * all but one must have a fixed width (zero padding that covers every value they take).
     */
    std::optional<QString> collision(const TileNumberRange& range) const;

private:
    enum class Field { Literal, Col, Row, X, Y, I };
    struct Part {
        Field field = Field::Literal;
        QString literal;
        int width = 0;
    };
    std::int64_t maxValue(Field field, const TileNumberRange& range) const;
    static QString FieldName(Field field);

    QString text_;
    std::vector<Part> parts_;
};

/**
 * The name every tile gets unless told otherwise: the window's tiles, parketon-cut's default,
 * and the tiles a join finds in a folder without a manifest.
 */
inline constexpr char16_t kDefaultNameTemplate[] = u"{col}-{row}.bmp";

/** The default template for tiles of another format: `extension` in place of "bmp". */
QString DefaultNameTemplate(QStringView extension);

/**
 * The default name of tile (column, row), as kDefaultNameTemplate renders it, written to `out`
 * (at least 32 bytes) with its terminating zero, without making a QString: the window's export
 * names each tile this way. Returns the length.
 */
std::size_t DefaultTileName(char* out, std::int32_t column, std::int32_t row);

/** The tile's file: folder, "/", column, "-", row, ".bmp" (decimal, no leading zeros). */
QString TileFileName(const QString& folder, std::int32_t column, std::int32_t row);

}  // namespace parketon::engine

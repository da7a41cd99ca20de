#pragma once

// Small picture files built in memory, so every layout the loader accepts (and every way a
// file can be broken) is spelt out byte by byte next to the tests that use it.

#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QString>

#include <functional>
#include <vector>

namespace parketon::testing {

/** How a test bitmap is laid out. */
struct BmpLayout {
    int headerSize = 40;  // 12, 40, 108 or 124
    int bitCount = 24;    // 1, 4, 8, 16, 24, 32
    int compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
    bool topDown = false;
    bool rgb565 = false;  // 16-bit bit fields: 5-6-5 instead of 5-5-5
};

/**
 * The colour a test bitmap has at (x, y) for its bit count. Indexed bitmaps use a palette
 * whose entries are all different; 16-bit ones use colours a 5-bit channel holds exactly.
 */
QColor FixtureColour(const BmpLayout& layout, int x, int y);

/** A complete .bmp file of width x height with FixtureColour's pixels. */
QByteArray MakeBmp(const BmpLayout& layout, int width, int height);

/** A 24-bit bottom-up .bmp filled with one colour (for the window tests). */
QByteArray MakeSolidBmp(int width, int height, QColor colour);

/** One image of a test icon: a 32-bit square of one colour. */
struct IconImage {
    int size;
    QColor colour;
    int declaredBits = 32;  // what the directory entry claims
};
/** An .ico file with the given images, in order; `type` is the directory's type field. */
QByteArray MakeIcon(const std::vector<IconImage>& images, int type = 1);

/**
 * An enhanced metafile whose frame is width x height pixels at 96 dpi, filled with a solid
 * rectangle of `colour` over its whole area; with an invalid colour no brush is selected, so
 * the rectangle takes the device context's default brush.
 */
QByteArray MakeEmf(int widthPx, int heightPx, QColor colour);

/**
 * A placeable old-style metafile of width x height logical units at `unitsPerInch`, with a
 * filled rectangle over its whole area and a line of text (which may hold "<", "&" and
 * non-ASCII characters).
 */
QByteArray MakePlaceableWmf(int width, int height, int unitsPerInch, QColor colour,
                            const QByteArray& text = {});

/**
 * A placeable metafile whose header frames `frame` (logical units, the records' window origin
 * at its top-left) and whose one filled rectangle covers only `drawn`.
 */
QByteArray MakePlaceableWmf(QRect frame, int unitsPerInch, QRect drawn, QColor colour,
                            const QByteArray& text = {});

/** Writes bytes to a file; fails the current test if it cannot. */
void WriteFile(const QString& path, const QByteArray& bytes);

}  // namespace parketon::testing

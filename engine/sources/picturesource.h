#pragma once

#include "engine/sources/bandsource.h"
#include "engine/sources/levelchoice.h"
#include "engine/sources/memorybudget.h"

#include <QRgb>

#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace parketon::engine {

/**
 * How a picture is read: what its alpha is laid over, how much memory reading it may take
 * (decoded whole, or band by band in bands of up to `bandRows` rows), and the most of the
 * picture the caller takes: Bgr8 (16 bits rounded to 8, alpha laid over the background),
 * Bgra8 (alpha kept) or Rgba16 (alpha and 16-bit samples kept), and with `keepGrey` grey as
 * grey.
 */
struct SourceOptions {
    QRgb background = 0xff000000;
    MemoryBudget budget;
    PixelLayout keep = PixelLayout::Bgr8;
    /**
     * Whether the caller takes the grey layouts: a grey picture (grey or grey and alpha PNG,
     * TIFF, grey JPEG, a picture Qt decodes as grey) then comes in the grey layout FitLayout
     * gives for it, a third of the memory of its colour twin. Only with a grey background
     * (KeepsGrey): padding of another colour needs colour rows. Otherwise a grey picture is
     * widened to colour, each grey repeated in red, green and blue.
     */
    bool keepGrey = false;
    int bandRows = 1;
    /**
     * Whether a picture that carries an RGB or grey colour profile comes converted to sRGB
     * (SrgbBands); without, its pixels come as stored. CMYK pictures come as sRGB either way.
     */
    bool toSrgb = false;
    /**
     * Whether the picture comes as a viewer shows it, turned and mirrored as its Exif
     * orientation says (OrientedBands), its header's width and height swapped where that
     * swaps them; otherwise as stored. An orientation other than 1 and 2 keeps its temporary
     * copy in $TMPDIR, else /tmp.
     */
    bool applyOrientation = false;
    // The level of a slide or a pyramidal TIFF to read (FindPictureLevel); level 0 by default.
    LevelChoice level;
};

/** Whether a grey picture read with `options` comes grey: keepGrey and a grey background. */
bool KeepsGrey(const SourceOptions& options);

/**
 * The picture's pixels, as bands. The format is told by the file's first bytes. An
 * uncompressed BMP stays in its file and is read band by band, and so are PNG (not
 * interlaced), sequential JPEG and the TIFF layouts the TIFF source reads; their alpha is
 * laid over `options.background` and 16-bit samples are rounded to 8 bits, unless
 * `options.keep` holds them (the source's layout() says what it gives); a grey picture comes
 * grey where KeepsGrey(options); when `options.keep`
 * has alpha and the background is not opaque, rows carry alpha (opaque where the picture has
 * none), so that padding can be transparent. The window's other
 * kinds go through its own loader (with its messages; icons and metafiles are refused as not
 * bitmaps), and anything else Qt's image plugins read is decoded whole - but only after its
 * header has shown that it fits `options.budget` (EMemoryBudget otherwise) - and reduced to
 * what `options.keep` holds as the streamed pictures are (DecodedPictureBands). The file is
 * opened once, and read through that descriptor to the end.
 */
std::unique_ptr<BandSource> OpenPictureBands(const QString& path,
                                             const SourceOptions& options = {});

/**
 * What OpenPictureBands will take to read `path`, from its header alone: decoded whole or
 * band by band, and how many bytes. Throws what OpenPictureBands throws for the header, and
 * EMemoryBudget where it would refuse the picture for memory. Nothing for the pictures the
 * window's loader reads (BMPs that do not stream, icons, metafiles).
 */
std::optional<MemoryNeed> PictureMemory(const QString& path, const SourceOptions& options = {});

/**
 * `header` as a picture read with `applyOrientation` is: oriented, its width and height
 * swapped where its orientation swaps them, and what OrientedBands holds counted among what
 * its decoder holds (band by band, or beside the picture decoded whole).
 */
PictureHeader OrientedHeader(PictureHeader header);

/**
 * What the planner keeps of a picture: its header (format, size, how it is read), read with
 * the file opened once. For the kinds whose header does not tell the size, Qt's reader sizes
 * it; the window's kinds (BMPs that do not stream, icons, metafiles), and a picture nothing
 * sizes, are decoded for it, through the same open file. Throws what OpenPictureBands throws
 * for the header; the memory budget is not checked here but where the picture is read.
 */
PictureHeader ReadPictureHeader(const QString& path, const SourceOptions& options = {});

/**
 * The band source of a picture whose header ReadPictureHeader read, the file opened once
 * more and read through that one descriptor to the end. The budget is checked against the
 * file as it is now; a picture that is no longer the size its header gave (the file changed
 * in between) then throws "\"<path>\" is W x H pixels, not W' x H' as its header said",
 * before its pixels are decoded (the window's kinds: once decoded).
 */
std::unique_ptr<BandSource> OpenPictureBands(const QString& path, const SourceOptions& options,
                                             const PictureHeader& header);

/**
 * PictureMemory of a picture whose header ReadPictureHeader read: the file is not opened
 * unless the header does not tell the picture's size.
 */
std::optional<MemoryNeed> PictureMemory(const QString& path, const PictureHeader& header,
                                        const SourceOptions& options);

/**
 * The picture's width and height, from its header where that tells them; otherwise, and for
 * a picture that cannot be read, as OpenPictureBands finds them (with its messages). The file
 * is opened once (ReadPictureHeader).
 */
QSize PictureSize(const QString& path, const SourceOptions& options = {});

}  // namespace parketon::engine

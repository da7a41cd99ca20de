#pragma once

#include "engine/manifest/manifest.h"
#include "engine/sources/bandsource.h"
#include "engine/sources/levelchoice.h"
#include "engine/sources/pictureheader.h"
#include "engine/sources/sourcesupport.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace parketon::engine {

struct SourceOptions;

/** The level of a slide or a pyramidal TIFF that a cut reads, and what reads it. */
struct PictureLevel {
    enum class Reader { Slide, Tiff };
    Reader reader = Reader::Tiff;
    SlideFacts facts;
    ChosenLevel chosen;
    std::uint64_t directory = 0;  // Tiff: the level's directory
};

/**
 * The level `choice` picks of the picture at `path` (open on `fd`, which stays the caller's):
 * a slide in a vendor's format (OpenSlide's openslide_detect_vendor, other than a generic
 * TIFF) is read through OpenSlide, a TIFF of several levels (SubIFDs, reduced-resolution
 * pages) through the TIFF reader. Nothing for a picture of one level that `choice` leaves at
 * level 0 (it is read as any picture is). Throws UsageError as ChooseLevel does, and "Cannot
 * read picture ..." for a slide OpenSlide cannot open.
 */
std::shared_ptr<const PictureLevel> FindPictureLevel(const QString& path, int fd,
                                                     const LevelChoice& choice);

/** The header of the picture a cut makes of `level`: its size, layout and memory. */
PictureHeader LevelHeader(const QString& path, int fd, std::shared_ptr<const PictureLevel> level);

/**
 * The band source of `level` of the picture open on `file` (a TIFF level takes the
 * descriptor over, as OpenTiffBands does), reduced when the level's choice says so.
 */
std::unique_ptr<BandSource> OpenLevelBands(const QString& path, FileHandle& file,
                                           const PictureLevel& level, const SourceOptions& options);

/** What a manifest (and the dry run) says of `level`. */
ManifestLevel ManifestLevelOf(const PictureLevel& level);

}  // namespace parketon::engine

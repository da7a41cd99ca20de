#pragma once

#include "engine/crew/gridcut.h"
#include "engine/job/colourplan.h"
#include "engine/sources/pictureheader.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <vector>

namespace parketon::engine {

/** Where a text with picture fields is used: they are filled in differently. */
enum class FieldUse {
    Path,          ///< an output folder or manifest path: {dir} is the picture's folder as given
    NameTemplate,  ///< a tile name template: {dir} is the folder's own name, braces escaped
};

/**
 * Fills {stem} (the picture's file name without its last extension) and {dir} into `text`.
 * In a name template "{{" and "}}" are left alone and the values are escaped, so that the
 * result is again a template whose other fields ({col}, {row}, ...) are untouched.
 */
QString FillPictureFields(const QString& text, const QString& picture, FieldUse use);

/** True when `text` holds {stem} or {dir}. */
bool HasPictureFields(const QString& text);

/** One picture of a batch, planned before anything is written. */
struct BatchPicture {
    QString picture;
    CutPlan plan;
    PictureHeader header;  // read once while planning, kept for the cut
    CutSettings settings;  // its output folder and name template, fields filled
    QString manifest;      // its manifest path, empty for none
    PictureColour colour;  // what becomes of its colour profile
    // --tissue: the least share of tissue a tile is cut with; none without the filter.
    std::optional<double> tissueLeast;
    bool coordinatesOnly = false;  // only the manifest of the tiles, no pixel cut
};

/**
 * Part of a share: the tile rows firstRow .. endRow - 1 of one picture of the batch. A picture
 * without tiles belongs whole to one share, as a part with no rows.
 */
struct PictureRows {
    std::size_t picture = 0;
    int firstRow = 0;
    int endRow = 0;

    bool operator==(const PictureRows&) const = default;
};

/** Largest number of shares a batch is cut into. */
constexpr int kMostShares = 1000000;

/**
 * Share `index` of `count` (0 <= index < count <= kMostShares) of a batch, in batch order.
 * The work units are the tile rows of every picture, in order; each share is a contiguous run
 * of them, cut where the tiles before a unit's middle pass a multiple of total / count, so the
 * shares hold equal numbers of tiles give or take one row. The result depends only on the
 * plans: every machine computes the same shares, and the shares of one count are disjoint and
 * together the whole batch.
 */
std::vector<PictureRows> ShareOfBatch(const std::vector<CutPlan>& plans, int index, int count);

/** The number of tiles of a part of a share. */
std::int64_t TilesOf(const PictureRows& rows, const CutPlan& plan);

/**
 * Why two pictures of the batch would write the same file (a tile or a manifest), or nothing
 * when every file has one writer. Tiles of one picture are NameTemplate::collision's business.
 */
std::optional<QString> BatchCollision(const std::vector<BatchPicture>& batch);

/**
 * Why a tile or a manifest of the batch would replace one of `inputs` (the pictures read,
 * in the order given), or nothing. Files are compared by what they are, not by how their
 * paths are spelt: an existing tile folder is searched for entries with an input's inode
 * (another spelling of the picture's own folder, a symbolic link to it, a hard link), and an
 * existing manifest is compared by device and inode.
 */
std::optional<QString> InputCollision(const std::vector<BatchPicture>& batch,
                                      const QStringList& inputs);

/**
 * Where the file or folder `path` is, for telling two paths apart: its device and inode when
 * it exists, else the real path of its nearest existing folder followed by the rest of the
 * path as written. Two spellings of one place (through "..", a symbolic link) get one key.
 */
QString PlaceKey(const QString& path);

/**
 * The picture a share without rows belongs to: the one where the share's line (index x
 * total / count tiles into the batch) falls, so that the share still writes that picture's
 * manifest (with no tiles). Nothing for an empty batch.
 */
std::optional<std::size_t> EmptyShareHome(const std::vector<CutPlan>& plans, int index, int count);

}  // namespace parketon::engine

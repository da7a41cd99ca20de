#include "engine/job/tissuecut.h"

#include "engine/codecs/tileencoder.h"
#include "engine/output/archivesink.h"
#include "engine/output/tilefile.h"
#include "engine/sources/picturelevels.h"
#include "engine/sources/reducedbands.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace parketon::engine {

namespace {

// The smallest whole factor that brings width x height to at most `maxPixels` pixels.
int ReductionFor(int width, int height, std::int64_t maxPixels) {
    int factor = 1;
    const auto pixels = [&](int f) {
        return static_cast<std::int64_t>((width + f - 1) / f) * ((height + f - 1) / f);
    };
    while (pixels(factor) > maxPixels) ++factor;
    return factor;
}

}  // namespace

int TissueReduction(const CutPlan& plan) {
    const int fine = std::max(1, std::min(plan.tile.width, plan.tile.height) / 16);
    return std::max(fine, ReductionFor(plan.pictureWidth, plan.pictureHeight, 10'000'000));
}

PictureTissue FindPictureTissue(const BatchPicture& item, const SourceOptions& sources) {
    const int reduction = TissueReduction(item.plan);
    SourceOptions options = sources;
    int factor = reduction;
    if (item.header.level) {
        // The coarsest level whose pixels are no larger than the view's, then a whole factor
        // down to the view.
        const PictureLevel& level = *item.header.level;
        const double cut = level.chosen.downsample;
        const double wanted = cut * reduction;
        int best = 0;
        for (std::size_t k = 0; k < level.facts.levels.size(); ++k) {
            if (level.facts.levels[k].downsample <= wanted * (1 + kLevelTolerance))
                best = static_cast<int>(k);
        }
        options.level = LevelChoice{};
        options.level.level = best;
        // Rounded up, so that the view keeps within its 10 megapixels.
        factor =
            std::max(1, static_cast<int>(std::ceil(
                            wanted / level.facts.levels[static_cast<std::size_t>(best)].downsample -
                            kLevelTolerance)));
    }
    // The view through the box filter the --mpp reduction uses (the few columns and rows past
    // its last whole block left out); a picture smaller than the factor is seen whole.
    std::unique_ptr<BandSource> level = OpenPictureBands(item.picture, options);
    factor = std::max(1, std::min({factor, level->width(), level->height()}));
    const double levelWidth = std::max(1, level->width());
    const double levelHeight = std::max(1, level->height());
    ReducedBands view(std::move(level), factor);
    const PixelLayout layout = view.layout();
    const auto stride = static_cast<std::ptrdiff_t>(BytesPerPixel(layout)) * view.width();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) *
                                     static_cast<std::size_t>(view.height()));
    view.readRows(0, view.height(), pixels.data(), static_cast<std::size_t>(stride));
    PictureTissue tissue;
    // A view pixel is a block of the level read: the columns and rows past the last whole
    // block lie outside the mask, as glass.
    tissue.scaleX = factor * item.plan.pictureWidth / levelWidth;
    tissue.scaleY = factor * item.plan.pictureHeight / levelHeight;
    // Specks and holes by the tile's size on the view: a piece of tissue under a sixteenth of
    // a tile cannot make one pass, while pieces of a tissue that lies in fragments may each be
    // small against the whole view.
    TissueOptions find;
    const double area = std::max(1.0, static_cast<double>(view.width()) * view.height());
    const double tile =
        item.plan.tile.width / tissue.scaleX * (item.plan.tile.height / tissue.scaleY);
    find.minPieceShare = std::max(4.0, tile / 16) / area;
    find.maxHoleShare = std::max(4.0, tile / 4) / area;
    tissue.mask = FindTissue(pixels.data(), stride, view.width(), view.height(), layout, find);
    return tissue;
}

std::vector<double> TileTissueShares(const PictureTissue& tissue, const CutPlan& plan, int firstRow,
                                     int endRow) {
    std::vector<double> shares(static_cast<std::size_t>(std::max<std::int64_t>(plan.parts(), 0)),
                               0.0);
    const engine::TissueShares area(tissue.mask, tissue.scaleX, tissue.scaleY);
    for (int row = std::max(firstRow, 0); row < std::min(endRow, plan.rows); ++row) {
        for (int col = 0; col < plan.columns; ++col) {
            const TileInfo info = PlanTile(plan, col, row);
            shares[static_cast<std::size_t>(info.index)] = area.share(
                info.x, info.y, info.width - info.padRight, info.height - info.padBottom);
        }
    }
    return shares;
}

void WriteTissueMask(const TissueMask& mask, const QString& path) {
    std::vector<std::uint8_t> grey(mask.pixels.size());
    std::transform(mask.pixels.begin(), mask.pixels.end(), grey.begin(),
                   [](std::uint8_t v) { return static_cast<std::uint8_t>(v ? 255 : 0); });
    TileEncoder encoder(TileFormat::Png, EncoderSettings{});
    const auto bytes =
        encoder.encodeDeep({grey.data(), mask.width, mask.height, mask.width, PixelLayout::Grey8});
    WriteTileFile(path, bytes);
}

QString TissueMaskPath(const QString& outDir, const QString& picture) {
    const QString name = QFileInfo(picture).completeBaseName() + QStringLiteral(".tissue.png");
    const QString folder = ArchiveKindOf(outDir) ? QFileInfo(outDir).absolutePath() : outDir;
    return folder + u'/' + name;
}

}  // namespace parketon::engine

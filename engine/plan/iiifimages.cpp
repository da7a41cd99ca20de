#include "engine/plan/iiifimages.h"

#include <algorithm>
#include <cstdint>

namespace parketon::engine {

namespace {

int CeilShift(int size, int k) {
    return static_cast<int>(((std::int64_t{1} << k) - 1 + size) >> k);
}

}  // namespace

bool IiifFullCapped(const PyramidPlan& plan) {
    return std::max(plan.pictureWidth(), plan.pictureHeight()) > plan.iiifFullMax();
}

std::vector<IiifFullImage> IiifFullImages(const PyramidPlan& plan) {
    std::vector<IiifFullImage> images;
    if (plan.layout() != PyramidLayout::Iiif && plan.layout() != PyramidLayout::Iiif3) {
        return images;
    }
    const int w = plan.pictureWidth();
    const int h = plan.pictureHeight();
    const int cap = plan.iiifFullMax();
    const bool v2 = plan.layout() == PyramidLayout::Iiif;
    // Largest first, reversed at the end.
    std::vector<std::pair<int, int>> sizes;
    if (IiifFullCapped(plan)) {
        const auto scaled = [cap](int side, int longest) {
            return std::max(1, static_cast<int>((2 * std::int64_t{side} * cap + longest) /
                                                (2 * std::int64_t{longest})));
        };
        sizes.emplace_back(w >= h ? cap : scaled(w, h), w >= h ? scaled(h, w) : cap);
    }
    for (int k = 0;; ++k) {
        const int sw = CeilShift(w, k);
        const int sh = CeilShift(h, k);
        // API 2 names a size by its width alone: of the sizes of one width, the tallest.
        const bool named =
            sizes.empty() || (v2 ? sizes.back().first != sw : sizes.back() != std::pair{sw, sh});
        if (std::max(sw, sh) <= cap && named) sizes.emplace_back(sw, sh);
        // Down to a thumbnail, and at least to the smallest level: a viewer asks for a level
        // that fits in one tile as the whole picture, by its size.
        const bool thumbnail = std::max(sw, sh) <= kIiifThumbnail || (sw == 1 && sh == 1);
        if (thumbnail && k + 1 >= plan.levelCount()) break;
    }
    std::reverse(sizes.begin(), sizes.end());

    const QString tail = QStringLiteral("/0/default.") + plan.extension();
    const QString full = plan.baseName() + QStringLiteral("/full/");
    for (const auto& [sw, sh] : sizes) {
        IiifFullImage image{sw, sh, plan.levelCount() - 1, {}};
        for (int level = 0; level < plan.levelCount(); ++level) {
            if (plan.level(level).width >= sw && plan.level(level).height >= sh) {
                image.sourceLevel = level;
                break;
            }
        }
        image.paths.push_back(
            full + (v2 ? QStringLiteral("%1,").arg(sw) : QStringLiteral("%1,%2").arg(sw).arg(sh)) +
            tail);
        images.push_back(std::move(image));
    }
    // Viewers ask for the whole picture as "max", API 2's older ones as "full".
    images.back().paths.push_back(full + QStringLiteral("max") + tail);
    if (v2) images.back().paths.push_back(full + QStringLiteral("full") + tail);
    return images;
}

}  // namespace parketon::engine

#include "engine/crew/iiiffull.h"

#include "core/errors.h"

namespace parketon::engine {

IiifFullMaker::IiifFullMaker(const PyramidPlan& plan, PixelLayout layout)
    : images_(IiifFullImages(plan)) {
    for (const IiifFullImage& image : images_) {
        const PyramidLevel& from = plan.level(image.sourceLevel);
        shrinks_.push_back(std::make_unique<BoxShrink>(from.width, from.height, image.width,
                                                       image.height, layout));
    }
}

void IiifFullMaker::addRow(int level, const std::uint8_t* row) {
    for (std::size_t k = 0; k < images_.size(); ++k) {
        if (images_[k].sourceLevel == level) shrinks_[k]->addRow(row);
    }
}

std::vector<QByteArray> IiifFullMaker::encode(TileFormat format,
                                              const EncoderSettings& settings) const {
    TileEncoder encoder(format, settings);
    std::vector<QByteArray> files;
    for (const auto& shrink : shrinks_) {
        if (!shrink->done()) throw Error(QStringLiteral("a IIIF full image lacks source rows"));
        const auto stride =
            static_cast<std::ptrdiff_t>(BytesPerPixel(shrink->layout())) * shrink->width();
        const std::uint8_t* pixels = shrink->pixels().data();
        const std::span<const std::uint8_t> bytes =
            shrink->layout() == PixelLayout::Bgr8
                ? encoder.encode({pixels, shrink->width(), shrink->height(), stride})
                : encoder.encodeDeep(
                      {pixels, shrink->width(), shrink->height(), stride, shrink->layout()});
        files.emplace_back(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<qsizetype>(bytes.size()));
    }
    return files;
}

}  // namespace parketon::engine

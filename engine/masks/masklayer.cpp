#include "engine/masks/masklayer.h"

#include "core/errors.h"

#include <QFileInfo>

#include <algorithm>

namespace parketon::engine {

bool IsMaskName(const QString& name) {
    return !name.isEmpty() && name.size() <= 32 &&
           std::all_of(name.cbegin(), name.cend(), [](QChar c) {
               return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                      (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
           });
}

std::string MaskTileFile(const std::string& pictureFile, const QString& name) {
    const std::size_t slash = pictureFile.rfind('/');
    const std::size_t dot = pictureFile.rfind('.');
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (extension ? pictureFile.substr(0, dot) : pictureFile) + '.' + name.toStdString() +
           ".png";
}

std::vector<MaskLayer> MaskLayersFor(const std::vector<MaskRequest>& masks, std::uint32_t padding,
                                     const QString& picture, int pictureWidth, int pictureHeight) {
    std::vector<MaskLayer> layers;
    for (const MaskRequest& mask : masks) {
        MaskLayer layer;
        layer.name = mask.name;
        layer.header = ReadMaskHeader(mask.path);
        const MaskHeader& header = layer.header;
        const std::optional<MaskScale> scale =
            MaskScaleFor(pictureWidth, pictureHeight, header.width, header.height);
        if (!scale) {
            throw UsageError(QStringLiteral("mask \"%1\" is %2 x %3 pixels: neither the size of "
                                            "\"%4\" (%5 x %6) nor a whole fraction of it")
                                 .arg(QFileInfo(mask.path).absoluteFilePath())
                                 .arg(header.width)
                                 .arg(header.height)
                                 .arg(QFileInfo(picture).absoluteFilePath())
                                 .arg(pictureWidth)
                                 .arg(pictureHeight));
        }
        layer.scale = *scale;
        if (padding > header.format.mostValue()) {
            throw UsageError(QStringLiteral("--mask-padding %1 does not fit mask \"%2\" (of %3-bit "
                                            "values)")
                                 .arg(padding)
                                 .arg(QFileInfo(mask.path).absoluteFilePath())
                                 .arg(header.format.bitDepth));
        }
        layer.padding = padding;
        layers.push_back(std::move(layer));
    }
    return layers;
}

std::uint64_t MaskBandBytes(const std::vector<MaskLayer>& layers, int pictureWidth, int bandRows) {
    std::uint64_t bytes = 0;
    for (const MaskLayer& layer : layers) {
        const std::uint64_t value = layer.header.format.bytesPerValue();
        bytes += value * static_cast<std::uint64_t>(pictureWidth) * (2 * std::uint64_t(bandRows)) +
                 value * static_cast<std::uint64_t>(layer.header.width) * 2;
    }
    return bytes;
}

ForegroundRule ForegroundRuleFor(const ForegroundRequest& request,
                                 const std::vector<MaskLayer>& layers) {
    const auto it = std::find_if(layers.begin(), layers.end(), [&](const MaskLayer& layer) {
        return layer.name == request.mask;
    });
    if (it == layers.end()) {
        throw UsageError(QStringLiteral("--foreground names mask \"%1\", which no --mask gives")
                             .arg(request.mask));
    }
    for (const std::uint32_t value : request.values) {
        if (value > it->header.format.mostValue()) {
            throw UsageError(
                QStringLiteral("--foreground: %1 is not a value of mask \"%2\" (of %3-bit "
                               "values)")
                    .arg(value)
                    .arg(QFileInfo(it->header.path).absoluteFilePath())
                    .arg(it->header.format.bitDepth));
        }
    }
    ForegroundRule rule;
    rule.mask = static_cast<std::size_t>(it - layers.begin());
    rule.values = ValueSet(request.values);
    rule.least = request.least;
    return rule;
}

}  // namespace parketon::engine

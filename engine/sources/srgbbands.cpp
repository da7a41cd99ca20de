#include "engine/sources/srgbbands.h"

#include "engine/colour/colourtransform.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace parketon::engine {

namespace {

class SrgbRows final : public BandSource {
public:
    SrgbRows(std::unique_ptr<BandSource> inner, std::shared_ptr<const ColourTransform> transform)
        : inner_(std::move(inner)), transform_(std::move(transform)) {}

    int width() const override { return inner_->width(); }
    int height() const override { return inner_->height(); }
    PixelLayout layout() const override { return inner_->layout(); }
    int bandAlignment() const override { return inner_->bandAlignment(); }
    void verifyRest() override { inner_->verifyRest(); }
    void skipRows(int top, int count) override { inner_->skipRows(top, count); }
    void readOnlyForward() override { inner_->readOnlyForward(); }
    void decodeInParallel(RunInParallel run) override {
        run_ = run;
        inner_->decodeInParallel(std::move(run));
    }

    void readRows(int top, int count, unsigned char* dest, std::size_t stride) override {
        inner_->readRows(top, count, dest, stride);
        if (count <= 0) return;
        const int width = inner_->width();
        const auto convertRows = [&](int first, int end) {
            for (int k = first; k < end; ++k) {
                transform_->convert(dest + stride * static_cast<std::size_t>(k), width);
            }
        };
        // A band of many pixels is shared out a run of rows a thread.
        constexpr std::int64_t kLeastShared = 1 << 16;
        const int parts = std::min(count, 16);
        if (!run_ || parts < 2 || std::int64_t{width} * count < kLeastShared) {
            convertRows(0, count);
            return;
        }
        run_(parts,
             [&](int part) { convertRows(count * part / parts, count * (part + 1) / parts); });
    }

private:
    std::unique_ptr<BandSource> inner_;
    std::shared_ptr<const ColourTransform> transform_;
    RunInParallel run_;
};

}  // namespace

std::unique_ptr<BandSource> SrgbBands(std::unique_ptr<BandSource> inner, const QString& path,
                                      const QByteArray& profile) {
    auto transform = ColourTransform::ToSrgb(path, profile, inner->layout());
    return std::make_unique<SrgbRows>(std::move(inner), std::move(transform));
}

}  // namespace parketon::engine

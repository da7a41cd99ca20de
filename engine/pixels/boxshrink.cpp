#include "engine/pixels/boxshrink.h"

#include <algorithm>
#include <cstring>

namespace parketon::engine {

namespace {

// The output index holding source index `x`'s centre: output pixel k holds the centres in
// [k * from / to, (k + 1) * from / to).
int Holder(int x, int from, int to) {
    return static_cast<int>((2 * std::int64_t{x} + 1) * to / (2 * std::int64_t{from}));
}

}  // namespace

BoxShrink::BoxShrink(int fromWidth, int fromHeight, int toWidth, int toHeight, PixelLayout layout)
    : fromWidth_(fromWidth),
      fromHeight_(fromHeight),
      toWidth_(toWidth),
      toHeight_(toHeight),
      layout_(layout),
      channels_(Channels(layout)),
      wide_(IsWide(layout)),
      alpha_(HasAlpha(layout)),
      column_(static_cast<std::size_t>(fromWidth)),
      sum_(static_cast<std::size_t>(toWidth) * static_cast<std::size_t>(Channels(layout))),
      count_(static_cast<std::size_t>(toWidth)),
      out_(BytesPerPixel(layout) * static_cast<std::size_t>(toWidth) *
           static_cast<std::size_t>(toHeight)) {
    for (int x = 0; x < fromWidth; ++x) {
        column_[static_cast<std::size_t>(x)] = Holder(x, fromWidth, toWidth);
    }
}

void BoxShrink::addRow(const std::uint8_t* row) {
    if (fromWidth_ == toWidth_ && fromHeight_ == toHeight_) {
        // The same size: the pixels as they are, a transparent pixel's colour too.
        const std::size_t bytes = BytesPerPixel(layout_) * static_cast<std::size_t>(toWidth_);
        std::memcpy(out_.data() + static_cast<std::size_t>(rowsIn_++) * bytes, row, bytes);
        return;
    }
    if (Holder(rowsIn_, fromHeight_, toHeight_) != outRow_) finishRow();
    const auto channels = static_cast<std::size_t>(channels_);
    for (int x = 0; x < fromWidth_; ++x) {
        const auto to = static_cast<std::size_t>(column_[static_cast<std::size_t>(x)]);
        std::uint64_t* sum = sum_.data() + to * channels;
        std::uint32_t samples[4] = {};
        if (wide_) {
            std::uint16_t wide[4];
            std::memcpy(wide, row + 2 * channels * static_cast<std::size_t>(x), 2 * channels);
            std::copy(wide, wide + channels, samples);
        } else {
            std::copy(row + channels * static_cast<std::size_t>(x),
                      row + channels * static_cast<std::size_t>(x + 1), samples);
        }
        if (alpha_) {
            const std::uint32_t a = samples[channels - 1];
            for (std::size_t c = 0; c + 1 < channels; ++c) sum[c] += std::uint64_t{samples[c]} * a;
            sum[channels - 1] += a;
        } else {
            for (std::size_t c = 0; c < channels; ++c) sum[c] += samples[c];
        }
        ++count_[to];
    }
    ++rowsIn_;
    if (done()) finishRow();
}

void BoxShrink::finishRow() {
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t bytes = wide_ ? 2 : 1;
    std::uint8_t* row = out_.data() + static_cast<std::size_t>(outRow_) * channels * bytes *
                                          static_cast<std::size_t>(toWidth_);
    for (std::size_t x = 0; x < static_cast<std::size_t>(toWidth_); ++x) {
        const std::uint64_t* sum = sum_.data() + x * channels;
        const std::uint64_t n = count_[x];
        std::uint32_t samples[4] = {};
        if (alpha_) {
            const std::uint64_t weight = sum[channels - 1];
            samples[channels - 1] = static_cast<std::uint32_t>(weight / n);
            for (std::size_t c = 0; c + 1 < channels; ++c) {
                samples[c] = weight == 0 ? 0 : static_cast<std::uint32_t>(sum[c] / weight);
            }
        } else {
            for (std::size_t c = 0; c < channels; ++c) {
                samples[c] = static_cast<std::uint32_t>((sum[c] + n / 2) / n);
            }
        }
        for (std::size_t c = 0; c < channels; ++c) {
            if (wide_) {
                const auto sample = static_cast<std::uint16_t>(samples[c]);
                std::memcpy(row + 2 * (x * channels + c), &sample, 2);
            } else {
                row[x * channels + c] = static_cast<std::uint8_t>(samples[c]);
            }
        }
    }
    std::fill(sum_.begin(), sum_.end(), 0);
    std::fill(count_.begin(), count_.end(), 0);
    ++outRow_;
}

}  // namespace parketon::engine

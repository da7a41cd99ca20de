#include "engine/pixels/tissue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace parketon::engine {

namespace {

std::size_t Index(int x, int y, int width) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
}

std::uint8_t SaturationOf(unsigned a, unsigned b, unsigned c) {
    const unsigned high = std::max({a, b, c});
    if (high == 0) return 0;
    const unsigned low = std::min({a, b, c});
    return static_cast<std::uint8_t>(((high - low) * 255u + high / 2) / high);
}

/**
 * Sets every piece of `value` pixels (8-connected for tissue, 4-connected for background, so
 * that a diagonal gap in tissue does not join the holes on either side of it) that is smaller
 * than `limit` pixels to the other value; with `innerOnly`, only pieces that do not touch the
 * mask's edge (a hole, not the glass around the tissue).
 */
void RemoveSmallPieces(TissueMask& mask, std::uint8_t value, std::size_t limit, bool innerOnly) {
    const int width = mask.width;
    const int height = mask.height;
    std::vector<std::uint8_t> seen(mask.pixels.size(), 0);
    std::vector<std::size_t> piece;
    std::vector<std::size_t> stack;
    const bool eight = value == 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t start = Index(x, y, width);
            if (seen[start] || mask.pixels[start] != value) continue;
            piece.clear();
            stack.assign(1, start);
            seen[start] = 1;
            bool edge = false;
            while (!stack.empty()) {
                const std::size_t at = stack.back();
                stack.pop_back();
                piece.push_back(at);
                const int px = static_cast<int>(at % static_cast<std::size_t>(width));
                const int py = static_cast<int>(at / static_cast<std::size_t>(width));
                if (px == 0 || py == 0 || px == width - 1 || py == height - 1) edge = true;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
                        const int nx = px + dx;
                        const int ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                        const std::size_t next = Index(nx, ny, width);
                        if (seen[next] || mask.pixels[next] != value) continue;
                        seen[next] = 1;
                        stack.push_back(next);
                    }
                }
            }
            if (piece.size() < limit && !(innerOnly && edge)) {
                for (const std::size_t at : piece) mask.pixels[at] = value ^ 1u;
            }
        }
    }
}

}  // namespace

std::vector<std::uint8_t> Saturation(const std::uint8_t* top, std::ptrdiff_t stride, int width,
                                     int height, PixelLayout layout) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) *
                                  static_cast<std::size_t>(std::max(height, 0)));
    if (IsGrey(layout)) return out;  // no colour: saturation 0 everywhere
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = top + stride * y;
        std::uint8_t* to = out.data() + Index(0, y, width);
        switch (layout) {
            case PixelLayout::Bgr8:
                for (int x = 0; x < width; ++x, row += 3) {
                    to[x] = SaturationOf(row[0], row[1], row[2]);
                }
                break;
            case PixelLayout::Bgra8:
                for (int x = 0; x < width; ++x, row += 4) {
                    to[x] = row[3] == 0 ? 0 : SaturationOf(row[0], row[1], row[2]);
                }
                break;
            case PixelLayout::Rgb16:
            case PixelLayout::Rgba16: {
                const int channels = Channels(layout);
                for (int x = 0; x < width; ++x, row += 2 * channels) {
                    std::array<std::uint16_t, 4> v{};
                    std::memcpy(v.data(), row, 2 * static_cast<std::size_t>(channels));
                    to[x] = (channels == 4 && v[3] == 0) ? 0 : SaturationOf(v[0], v[1], v[2]);
                }
                break;
            }
            default:
                break;
        }
    }
    return out;
}

std::vector<std::uint8_t> MedianFilter(const std::vector<std::uint8_t>& values, int width,
                                       int height, int size) {
    if (size < 1 || size % 2 == 0) {
        throw std::invalid_argument("the median's window must be odd and at least 1");
    }
    if (size == 1 || width <= 0 || height <= 0) return values;
    const int reach = size / 2;
    const int half = size * size / 2;  // the median's place among the window's sorted values
    std::vector<std::uint8_t> out(values.size());
    const auto at = [&](int x, int y) {
        return values[Index(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1), width)];
    };
    for (int y = 0; y < height; ++y) {
        // A histogram of the window slides along the row; the median is walked to from the
        // last one, which moves little between neighbours (Huang's running median).
        std::array<int, 256> histogram{};
        for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) ++histogram[at(dx, y + dy)];
        }
        int median = 0;
        int below = 0;  // values in the window under `median`
        for (int x = 0; x < width; ++x) {
            if (x > 0) {
                for (int dy = -reach; dy <= reach; ++dy) {
                    const std::uint8_t gone = at(x - reach - 1, y + dy);
                    const std::uint8_t come = at(x + reach, y + dy);
                    --histogram[gone];
                    if (gone < median) --below;
                    ++histogram[come];
                    if (come < median) ++below;
                }
            }
            while (below > half) {
                --median;
                below -= histogram[median];
            }
            while (below + histogram[median] <= half) {
                below += histogram[median];
                ++median;
            }
            out[Index(x, y, width)] = static_cast<std::uint8_t>(median);
        }
    }
    return out;
}

int OtsuThreshold(const std::vector<std::uint8_t>& values) {
    std::array<std::uint64_t, 256> histogram{};
    for (const std::uint8_t v : values) ++histogram[v];
    const double total = static_cast<double>(values.size());
    double sumAll = 0;
    for (int v = 0; v < 256; ++v) sumAll += v * static_cast<double>(histogram[v]);
    double countBelow = 0;
    double sumBelow = 0;
    double best = -1;
    int threshold = 0;
    for (int t = 1; t < 256; ++t) {
        countBelow += static_cast<double>(histogram[t - 1]);
        sumBelow += (t - 1) * static_cast<double>(histogram[t - 1]);
        const double countAbove = total - countBelow;
        if (countBelow == 0 || countAbove == 0) continue;
        const double meanBelow = sumBelow / countBelow;
        const double meanAbove = (sumAll - sumBelow) / countAbove;
        const double between =
            countBelow * countAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    return threshold;
}

TissueMask FindTissue(const std::uint8_t* top, std::ptrdiff_t stride, int width, int height,
                      PixelLayout layout, const TissueOptions& options) {
    TissueMask mask;
    mask.width = std::max(width, 0);
    mask.height = std::max(height, 0);
    if (mask.width == 0 || mask.height == 0) return mask;
    const std::vector<std::uint8_t> smooth = MedianFilter(
        Saturation(top, stride, width, height, layout), width, height, options.medianSize);
    mask.threshold = std::max(OtsuThreshold(smooth), options.minThreshold);
    mask.pixels.resize(smooth.size());
    for (std::size_t i = 0; i < smooth.size(); ++i) {
        mask.pixels[i] = smooth[i] >= mask.threshold ? 1 : 0;
    }
    const double area = static_cast<double>(smooth.size());
    RemoveSmallPieces(mask, 1, static_cast<std::size_t>(std::ceil(area * options.minPieceShare)),
                      false);
    RemoveSmallPieces(mask, 0, static_cast<std::size_t>(std::ceil(area * options.maxHoleShare)),
                      true);
    return mask;
}

TissueShares::TissueShares(const TissueMask& mask, double scaleX, double scaleY)
    : width_(mask.width), height_(mask.height), scaleX_(scaleX), scaleY_(scaleY) {
    if (!(scaleX > 0) || !(scaleY > 0)) {
        throw std::invalid_argument("a tissue mask's scale must be positive");
    }
    const auto row = static_cast<std::size_t>(width_) + 1;
    sums_.assign(row * (static_cast<std::size_t>(height_) + 1), 0);
    for (int y = 0; y < height_; ++y) {
        std::uint64_t across = 0;
        for (int x = 0; x < width_; ++x) {
            across += mask.at(x, y);
            sums_[(static_cast<std::size_t>(y) + 1) * row + static_cast<std::size_t>(x) + 1] =
                sums_[static_cast<std::size_t>(y) * row + static_cast<std::size_t>(x) + 1] + across;
        }
    }
}

double TissueShares::areaTo(double mx, double my) const {
    mx = std::clamp(mx, 0.0, static_cast<double>(width_));
    my = std::clamp(my, 0.0, static_cast<double>(height_));
    auto i = static_cast<int>(std::floor(mx));
    auto j = static_cast<int>(std::floor(my));
    double fx = mx - i;
    double fy = my - j;
    if (i >= width_) {
        i = width_;
        fx = 0;
    }
    if (j >= height_) {
        j = height_;
        fy = 0;
    }
    const auto row = static_cast<std::size_t>(width_) + 1;
    const auto s = [&](int a, int b) {
        return static_cast<double>(
            sums_[static_cast<std::size_t>(b) * row + static_cast<std::size_t>(a)]);
    };
    // The area to a point inside a mask pixel grows linearly along each axis and by the
    // pixel's own value across both: the summed-area table interpolated bilinearly.
    const double base = s(i, j);
    const double alongX = fx > 0 ? s(i + 1, j) - base : 0;
    const double alongY = fy > 0 ? s(i, j + 1) - base : 0;
    const double cell = (fx > 0 && fy > 0) ? s(i + 1, j + 1) - s(i + 1, j) - s(i, j + 1) + base : 0;
    return base + fx * alongX + fy * alongY + fx * fy * cell;
}

double TissueShares::share(double x, double y, double width, double height) const {
    if (!(width > 0) || !(height > 0)) return 0;
    const double x0 = x / scaleX_;
    const double y0 = y / scaleY_;
    const double x1 = (x + width) / scaleX_;
    const double y1 = (y + height) / scaleY_;
    const double tissue = areaTo(x1, y1) - areaTo(x0, y1) - areaTo(x1, y0) + areaTo(x0, y0);
    return std::clamp(tissue / ((x1 - x0) * (y1 - y0)), 0.0, 1.0);
}

}  // namespace parketon::engine

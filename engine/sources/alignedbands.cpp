#include "engine/sources/alignedbands.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace parketon::engine {

AlignedBands::AlignedBands(BandSource& source)
    : source_(source),
      alignment_(std::max(1, source.bandAlignment())),
      rowBytes_(BytesPerPixel(source.layout()) * static_cast<std::size_t>(source.width())) {}

void AlignedBands::readRows(int top, int count, unsigned char* dest, std::size_t stride) {
    if (count <= 0) return;
    if (top < 0 || top > height() - count) throw std::out_of_range("rows outside the picture");
    const int end = top + count;
    int at = top;
    const auto into = [&](int row) { return dest + stride * static_cast<std::size_t>(row - top); };
    const auto copyKept = [&] {
        const int keptEnd = keptTop_ + keptCount_;
        if (keptCount_ == 0 || at < keptTop_ || at >= keptEnd) return;
        const int rows = std::min(end, keptEnd) - at;
        for (int k = 0; k < rows; ++k) {
            std::memcpy(into(at + k),
                        rows_.data() + rowBytes_ * static_cast<std::size_t>(at - keptTop_ + k),
                        rowBytes_);
        }
        at += rows;
    };
    copyKept();
    while (at < end) {
        const int runTop = at / alignment_ * alignment_;
        const int runEnd = std::min(height(), runTop + alignment_);
        if (runTop == at && runEnd <= end) {
            // The whole runs inside the band: straight into it, no copy, in one read, so that
            // a source that decodes the pieces of a read side by side has them all at once.
            const int wholeEnd = end == height() ? end : end / alignment_ * alignment_;
            source_.readRows(at, wholeEnd - at, into(at), stride);
            at = wholeEnd;
            continue;
        }
        // A run the band cuts through: decoded whole once and kept, for the rest of this
        // band and the start of the next.
        keptCount_ = 0;  // a failed read leaves nothing half kept
        rows_.resize(rowBytes_ * static_cast<std::size_t>(runEnd - runTop));
        source_.readRows(runTop, runEnd - runTop, rows_.data(), rowBytes_);
        keptTop_ = runTop;
        keptCount_ = runEnd - runTop;
        copyKept();
    }
}

void AlignedBands::readColumns(int top, int count, unsigned char* dest, std::size_t stride,
                               std::span<const std::pair<int, int>> columns) {
    const int end = top + count;
    const bool whole = top % alignment_ == 0 && (end % alignment_ == 0 || end == height());
    if (count > 0 && whole && keptCount_ == 0 && top >= 0 && end <= height()) {
        source_.readColumns(top, count, dest, stride, columns);
    } else {
        readRows(top, count, dest, stride);
    }
}

void AlignedBands::skipRows(int top, int count) {
    if (count <= 0) return;
    if (top < 0 || top > height() - count) throw std::out_of_range("rows outside the picture");
    const int keptEnd = keptTop_ + keptCount_;
    int from = top;
    if (keptCount_ > 0 && keptTop_ <= top && top < keptEnd) from = keptEnd;
    if (from < top + count) source_.skipRows(from, top + count - from);
}

}  // namespace parketon::engine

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
    const int keptEnd = keptTop_ + keptCount_;
    if (top < keptTop_ || top + count > keptEnd) {
        // From the band's top (or the end of the kept rows it starts in) down to where a run
        // ends below it; each read from the source ends where a run does.
        const int end =
            std::min(height(), (top + count + alignment_ - 1) / alignment_ * alignment_);
        int from = top;
        if (keptCount_ > 0 && keptTop_ <= top && top < keptEnd) {
            std::memmove(rows_.data(),
                         rows_.data() + rowBytes_ * static_cast<std::size_t>(top - keptTop_),
                         rowBytes_ * static_cast<std::size_t>(keptEnd - top));
            from = keptEnd;
        }
        keptCount_ = 0;  // a failed read leaves nothing half kept
        rows_.resize(rowBytes_ * static_cast<std::size_t>(end - top));
        // One read for the runs together: it ends where a run does, and a source that decodes
        // the pieces of a read side by side (decodeInParallel) has them all at once.
        if (from < end) {
            source_.readRows(from, end - from,
                             rows_.data() + rowBytes_ * static_cast<std::size_t>(from - top),
                             rowBytes_);
        }
        keptTop_ = top;
        keptCount_ = end - top;
    }
    for (int k = 0; k < count; ++k) {
        std::memcpy(dest + stride * static_cast<std::size_t>(k),
                    rows_.data() + rowBytes_ * static_cast<std::size_t>(top - keptTop_ + k),
                    rowBytes_);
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

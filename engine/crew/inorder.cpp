#include "engine/crew/inorder.h"

#include "core/errors.h"

namespace parketon::engine {

void InOrder::put(int writer, const TileRecord& record, std::span<const LayerBytes> bytes) {
    if (!sink_.ordered()) {
        sink_.put(writer, record, bytes);
        return;
    }
    const std::lock_guard lock(mutex_);
    if (record.order != next_) {
        Waiting& waiting = waiting_[record.order];
        waiting.record = record;
        for (const LayerBytes& layer : bytes)
            waiting.bytes.emplace_back(layer.begin(), layer.end());
        return;
    }
    sink_.put(writer, record, bytes);
    ++next_;
    putWaiting(writer);
}

void InOrder::putWaiting(int writer) {
    for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_;
         it = waiting_.erase(it)) {
        std::vector<LayerBytes> bytes(it->second.bytes.begin(), it->second.bytes.end());
        sink_.put(writer, it->second.record, bytes);
        ++next_;
    }
}

void InOrder::flush(int writer) {
    if (!sink_.ordered()) {
        sink_.flush(writer);
        return;
    }
    const std::lock_guard lock(mutex_);
    sink_.flush(writer);
}

void InOrder::putFile(std::string_view path, std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(mutex_);
    sink_.putFile(path, bytes);
}

void InOrder::commit() {
    {
        const std::lock_guard lock(mutex_);
        // A tile that never came would be a hole in the archive: the cut is not complete.
        if (!waiting_.empty()) {
            throw Error(QStringLiteral("the tiles of the archive are not complete"));
        }
    }
    sink_.commit();
}

}  // namespace parketon::engine

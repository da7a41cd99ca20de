#pragma once

#include "engine/output/tilesink.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace parketon::engine {

/**
 * Hands a sink that keeps an order (an archive) the tiles in plan order, one call at a time,
 * whatever the timing of the threads that make them: a tile whose turn has not come is kept
 * (its bytes copied) until the tiles before it are in. The crew's queue runs in plan order,
 * so only the few tiles that finish early wait here. A sink that keeps no order is called
 * straight through.
 */
class InOrder final : public TileSink {
public:
    explicit InOrder(TileSink& sink) : sink_(sink) {}

    bool ordered() const override { return false; }
    void prepare(int writers) override { sink_.prepare(writers); }
    void put(int writer, const TileRecord& record, std::span<const LayerBytes> bytes) override;
    void flush(int writer) override;
    void putFile(std::string_view path, std::span<const std::uint8_t> bytes) override;
    bool holds(int writer, const TileRecord& record) const override {
        return sink_.holds(writer, record);
    }
    void remove(const TileRecord& record) override { sink_.remove(record); }
    void commit() override;

private:
    struct Waiting {
        TileRecord record;
        std::vector<std::vector<std::uint8_t>> bytes;
    };
    void putWaiting(int writer);

    TileSink& sink_;
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, Waiting> waiting_;
};

}  // namespace parketon::engine

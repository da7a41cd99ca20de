#pragma once

#include "engine/output/archivesink.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace parketon::engine {

/**
 * Where a cut's files go: a folder, or one archive file. Each file has a place in the output,
 * `order` (0, 1, 2 ... in the order the cut makes them), so that an output that keeps an order
 * (an archive) is the same whatever the timing of the threads that call it. Calls may come
 * from several threads at once.
 */
class TileOutput {
public:
    virtual ~TileOutput() = default;

    /** Writes the file `relativePath` ("3-1.bmp", "3/1_0.png") whole. */
    virtual void write(std::uint64_t order, std::string_view relativePath,
                       std::span<const std::uint8_t> bytes) = 0;

    /** Gives up the place `order` without a file (a blank tile left out). */
    virtual void skip(std::uint64_t order) = 0;

    /** Completes the output; files written before it may be lost without it (an archive). */
    virtual void commit() = 0;
};

/**
 * One zip or tar file (ArchiveSink): the entries in the order of their places, the file
 * complete after commit() or absent.
 */
class ArchiveOutput : public TileOutput {
public:
    explicit ArchiveOutput(const QString& path) : sink_(path) {}

    void write(std::uint64_t order, std::string_view relativePath,
               std::span<const std::uint8_t> bytes) override {
        sink_.addInOrder(order, relativePath, bytes);
    }
    void skip(std::uint64_t order) override { sink_.passInOrder(order); }
    void commit() override { sink_.commit(); }

    const QString& path() const { return sink_.path(); }

private:
    ArchiveSink sink_;
};

/** The name under which an archive holds the manifest of the cut it holds. */
inline constexpr std::string_view kArchiveManifestName = "manifest.json";

}  // namespace parketon::engine

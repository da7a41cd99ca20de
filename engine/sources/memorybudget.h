#pragma once

#include "core/errors.h"
#include "engine/sources/pictureheader.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace parketon::engine {

/** A picture that would take more memory decoded whole than the budget allows. */
class EMemoryBudget : public Error {
public:
    using Error::Error;
};

/** How much memory a picture decoded whole may take. */
class MemoryBudget {
public:
    /** Half of the machine's physical memory. */
    MemoryBudget();
    explicit MemoryBudget(std::uint64_t bytes) : bytes_(bytes) {}

    std::uint64_t bytes() const { return bytes_; }

    /**
     * Reads a size as `--memory` takes it: a number of bytes, or a number (a fraction
     * allowed) followed by K, M, G or T (powers of 1024, either case, an optional B after):
     * "800000000", "512M", "1.5G". Nothing for text that is not a size, or a size of 0.
     */
    static std::optional<std::uint64_t> Parse(const QString& text);

    /** The machine's physical memory in bytes. */
    static std::uint64_t PhysicalMemory();

private:
    std::uint64_t bytes_;
};

/**
 * Bytes the picture takes decoded whole: width x height x the bytes of a decoded pixel, and
 * what the decoder holds beside it (a progressive JPEG's coefficients).
 */
std::uint64_t WholeDecodeBytes(const PictureHeader& header);

/**
 * Bytes a picture read band by band takes with bands of `bandRows` rows: the band being read
 * and the band the crew makes its tiles from, at the bytes of a decoded pixel (an upper bound
 * of every layout a band is read in; a grey picture read as grey at its grey layout's,
 * header.bandPixelBytes), and the decoder's own buffers.
 */
std::uint64_t StreamedBytes(const PictureHeader& header, int bandRows);

/** What reading a picture takes, as the dry run tells it. */
struct MemoryNeed {
    bool whole = false;  // decoded whole rather than band by band
    std::uint64_t bytes = 0;
};

/**
 * Throws EMemoryBudget, before anything is decoded or allocated, when the picture `path`
 * described by `header` needs more than `budget` decoded whole:
 * "Picture "<absolute path>" is W x H and needs N MB decoded whole; the memory budget is
 * M MB (--memory)" (N rounded up, M down, in units of 2^20 bytes).
 */
void CheckWholeDecode(const QString& path, const PictureHeader& header, const MemoryBudget& budget);

/**
 * Throws EMemoryBudget, before anything is allocated, when the picture `path`, read band by
 * band in bands of `bandRows` rows, needs more than `budget` (StreamedBytes):
 * "Picture "<absolute path>" is W x H and needs N MB read in bands of R rows; the memory
 * budget is M MB (--memory)".
 */
void CheckStreamed(const QString& path, const PictureHeader& header, int bandRows,
                   const MemoryBudget& budget);

/** Megabytes (2^20 bytes) rounded up, as the messages count them. */
std::uint64_t MegabytesUp(std::uint64_t bytes);

}  // namespace parketon::engine

// Arbitrary bytes read as a TIFF file band by band with its pieces decoded on three threads
// (decodeInParallel) and on one, some bands skipped: the same rows from both, or the same
// failure at the same band; no crash, no sanitizer report, no data race the threads can make.

#include "engine/sources/alignedbands.h"
#include "engine/sources/tiffbands.h"
#include "fuzzsupport.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace parketon;

namespace {

// task(0 .. count - 1) on two threads and the caller; the first exception thrown rethrown.
void RunOnThreads(int count, const std::function<void(int)>& task) {
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (int k = next++; k < count; k = next++) {
            try {
                task(k);
            } catch (...) {
                if (!failed.exchange(true)) failure = std::current_exception();
            }
        }
    };
    std::thread a(work), b(work);
    work();
    a.join();
    b.join();
    if (failure) std::rethrow_exception(failure);
}

struct Reading {
    std::unique_ptr<engine::BandSource> source;
    std::optional<QString> failure;
};

Reading Open(const QString& path, bool threads) {
    Reading reading;
    try {
        reading.source = engine::OpenTiffBands(path, 0xFF336699);
        if (threads) reading.source->decodeInParallel(RunOnThreads);
    } catch (const Error& e) {
        reading.failure = e.message();
    }
    return reading;
}

// Reads rows top .. top + count - 1 of both; their failures, which must be the same.
bool ReadBoth(engine::BandSource& one, engine::BandSource& many, int top, int count,
              std::size_t stride) {
    std::vector<unsigned char> a(stride * static_cast<std::size_t>(count));
    std::vector<unsigned char> b(a.size());
    std::optional<QString> failA, failB;
    try {
        one.readRows(top, count, a.data(), stride);
    } catch (const Error& e) {
        failA = e.message();
    }
    try {
        many.readRows(top, count, b.data(), stride);
    } catch (const Error& e) {
        failB = e.message();
    }
    PARKETON_REQUIRE(failA == failB, QStringLiteral("one thread: %1; three: %2")
                                         .arg(failA.value_or(QStringLiteral("none")),
                                              failB.value_or(QStringLiteral("none"))));
    if (failA) {
        PARKETON_REQUIRE(!failA->isEmpty() && !failA->contains(u'\n'), *failA);
        return false;
    }
    PARKETON_REQUIRE(a == b, QStringLiteral("rows %1 to %2 differ").arg(top).arg(top + count - 1));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile input("tif");
    const QString& path = input.Write(data, size);
    Reading one = Open(path, false);
    Reading many = Open(path, true);
    PARKETON_REQUIRE(one.failure == many.failure, one.failure.value_or(QString()));
    if (!one.source) return 0;
    const int width = one.source->width();
    const int height = one.source->height();
    if (width > (1 << 16)) return 0;  // its bands alone would be too large for the fuzzer
    const int rows = std::min(height, std::max(1, (4 << 20) / width));
    const auto stride = static_cast<std::size_t>(width) * 3;
    // Bands of a height the input picks, through the aligned bands the cutter reads by; the
    // three-thread source skips every third band, which the one-thread source reads.
    const int band = 1 + static_cast<int>(size % 23);
    engine::AlignedBands alignedOne(*one.source);
    engine::AlignedBands alignedMany(*many.source);
    for (int top = 0, k = 0; top < rows; top += band, ++k) {
        const int count = std::min(band, height - top);
        if (k % 3 == 1) {
            try {
                alignedMany.skipRows(top, count);
            } catch (const Error& e) {
                fuzz::Fail("a TIFF's skip failed", e.message());
            }
            continue;
        }
        if (!ReadBoth(alignedOne, alignedMany, top, count, stride)) break;
    }
    return 0;
}

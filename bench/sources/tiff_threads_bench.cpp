// Reads a TIFF whole through the TIFF band source, in bands of one row of tiles (256 rows for
// strips) as the cutter's aligned bands ask, once for each number of threads given (1 2 4 by
// default), the pieces of each band decoded on that many threads (decodeInParallel), and
// prints the wall and processor seconds of each read and a checksum of the rows, which must
// not change with the threads.

#include "engine/sources/alignedbands.h"
#include "engine/sources/tiffbands.h"

#include "core/errors.h"

#include <QString>

#include <sys/resource.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace parketon;

double ProcessorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The crew's way: task(0 .. count - 1) taken in turn by `threads` threads, the caller among them.
engine::RunInParallel Threads(int threads) {
    return [threads](int count, const std::function<void(int)>& task) {
        std::atomic<int> next{0};
        std::mutex lock;
        std::exception_ptr failure;
        const auto work = [&] {
            for (int k = next++; k < count; k = next++) {
                try {
                    task(k);
                } catch (...) {
                    const std::lock_guard<std::mutex> guard(lock);
                    if (!failure) failure = std::current_exception();
                }
            }
        };
        std::vector<std::thread> crew;
        for (int t = 1; t < std::min(threads, count); ++t) crew.emplace_back(work);
        work();
        for (std::thread& thread : crew) thread.join();
        if (failure) std::rethrow_exception(failure);
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PICTURE.tif [THREADS ...]\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    std::vector<int> counts;
    for (int k = 2; k < argc; ++k) counts.push_back(std::atoi(argv[k]));
    if (counts.empty()) counts = {1, 2, 4};
    try {
        for (const int threads : counts) {
            const auto source = engine::OpenTiffBands(path, 0xFFFFFFFF);
            if (threads > 1) source->decodeInParallel(Threads(threads));
            engine::AlignedBands aligned(*source);
            const int band = source->bandAlignment() > 1 ? source->bandAlignment() : 256;
            const auto stride = static_cast<std::size_t>(source->width()) * 3;
            std::vector<unsigned char> rows(stride * static_cast<std::size_t>(band));
            std::uint64_t sum = 0;
            const double cpu = ProcessorSeconds();
            const auto start = std::chrono::steady_clock::now();
            for (int top = 0; top < source->height(); top += band) {
                const int count = std::min(band, source->height() - top);
                aligned.readRows(top, count, rows.data(), stride);
                for (std::size_t k = 0; k < stride * static_cast<std::size_t>(count); k += 4093) {
                    sum = sum * 31 + rows[k];
                }
            }
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%d thread%s: %.2f s wall, %.2f s processor, checksum %016llx\n", threads,
                        threads == 1 ? "" : "s", wall, ProcessorSeconds() - cpu,
                        static_cast<unsigned long long>(sum));
        }
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.message().toUtf8().constData());
        return 1;
    }
    return 0;
}

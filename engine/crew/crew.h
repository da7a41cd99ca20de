#pragma once

#include "engine/sources/bandsource.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace parketon::engine {

/**
 * The one crew of threads under every cut: the flat grid, the pyramid and the window's
 * export hand it tasks (encode and write a tile, make the next tile) and wait for groups of
 * them (a band); a source decodes its independent pieces on it (parallel()).
 *
 * - The queue is bounded: add() waits while `mostQueued` tasks wait, so the thread that feeds
 *   the crew never runs far ahead of it.
 * - The first failure wins: a task that throws records its exception, the tasks queued after
 *   it are dropped, and rethrow() throws it once the caller has waited for what was running.
 * - A stop (the flag a signal sets) drops the queued tasks too, while the tasks in flight
 *   finish: a tile that was being written is whole.
 * - The pieces of parallel() always run, on the calling thread and on the workers that have no
 *   task queued: a read never comes back with pieces left out, and never takes a worker off a
 *   tile while there is one to make.
 *
 * Each worker has a number, 0 .. workers() - 1, passed to its tasks, so that encoders and
 * sinks can keep one state per thread.
 */
class Crew {
public:
    using Task = std::function<void(int worker)>;

    /** Tasks whose end can be waited for together: the tiles of one band, one tile ahead. */
    class Group {
    public:
        Group() = default;
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;

    private:
        friend class Crew;
        int pending_ = 0;  // guarded by the crew's mutex
        std::exception_ptr failure_;
    };

    /** Starts `workers` threads (at least 1). */
    explicit Crew(int workers, const std::atomic<bool>* stop = nullptr,
                  std::size_t mostQueued = 64);
    /** Lets the tasks in flight finish and drops those queued. */
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    int workers() const { return static_cast<int>(threads_.size()); }

    /** Queues a task of `group`; after a failure or a stop it is dropped instead. */
    void add(Group& group, Task task);

    /** Waits until every task of `group` has run or been dropped. */
    void wait(Group& group);

    /** Whether a task failed or the stop flag is set: nothing more is worth queueing. */
    bool stopping() const;
    bool failed() const { return failed_.load(std::memory_order_relaxed); }

    /** Throws the first failure of a task, if any. */
    void rethrow();

    /** A RunInParallel for a source's pieces, run by the workers and the calling thread. */
    RunInParallel parallel();

private:
    struct Entry {
        Group* group = nullptr;
        Task task;
        bool urgent = false;
    };

    void work(int worker);
    void run(Entry& entry, int worker);
    void runInParallel(int count, const std::function<void(int)>& task);

    const std::atomic<bool>* stop_;
    std::size_t mostQueued_;
    mutable std::mutex mutex_;
    std::condition_variable work_;  // a task came, or the crew is finishing
    std::condition_variable room_;  // the queue has room again
    std::condition_variable done_;  // a task ended
    std::deque<Entry> queue_;
    std::deque<Entry> urgent_;  // pieces of parallel(): never dropped
    bool finishing_ = false;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false};
    std::vector<std::thread> threads_;
};

}  // namespace parketon::engine

#include "engine/crew/crew.h"

#include <algorithm>
#include <utility>

namespace parketon::engine {

Crew::Crew(int workers, const std::atomic<bool>* stop, std::size_t mostQueued)
    : stop_(stop), mostQueued_(std::max<std::size_t>(mostQueued, 1)) {
    try {
        for (int k = 0; k < std::max(workers, 1); ++k) threads_.emplace_back(&Crew::work, this, k);
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        work_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        throw;
    }
}

Crew::~Crew() {
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    work_.notify_all();
    room_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

bool Crew::stopping() const {
    return failed() || (stop_ != nullptr && stop_->load(std::memory_order_relaxed));
}

void Crew::add(Group& group, Task task) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < mostQueued_ || stopping() || finishing_; });
    if (stopping() || finishing_) return;
    ++group.pending_;
    queue_.push_back({&group, std::move(task), false});
    lock.unlock();
    work_.notify_one();
}

void Crew::wait(Group& group) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return group.pending_ == 0; });
}

void Crew::rethrow() {
    std::exception_ptr failure;
    {
        const std::lock_guard lock(mutex_);
        failure = failure_;
    }
    if (failure) std::rethrow_exception(failure);
}

void Crew::run(Entry& entry, int worker) {
    // A queued task after a failure or a stop is dropped; a piece of a read always runs.
    if (entry.urgent || !stopping()) {
        try {
            entry.task(worker);
        } catch (...) {
            const std::lock_guard lock(mutex_);
            if (entry.urgent) {
                if (!entry.group->failure_) entry.group->failure_ = std::current_exception();
            } else if (!failure_) {
                failure_ = std::current_exception();
                failed_.store(true);
            }
        }
    }
    bool groupDone = false;
    {
        const std::lock_guard lock(mutex_);
        groupDone = --entry.group->pending_ == 0;
    }
    // Only the end of a group is waited for: a wake-up per task would cost the waiting thread
    // a switch per tile.
    if (groupDone) done_.notify_all();
}

void Crew::work(int worker) {
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [this] { return finishing_ || !urgent_.empty() || !queue_.empty(); });
            // Tiles first: the thread that reads decodes the pieces itself, and a worker helps
            // it only when it has no tile to make. An encoder-bound cut keeps its workers on
            // the tiles (as many as there are), a decoder-bound one gets every thread reading.
            if (!finishing_ && !queue_.empty()) {
                entry = std::move(queue_.front());
                queue_.pop_front();
            } else if (!urgent_.empty()) {
                entry = std::move(urgent_.front());
                urgent_.pop_front();
            } else {
                return;  // finishing: what is still queued is dropped
            }
        }
        if (!entry.urgent) room_.notify_one();
        run(entry, worker);
    }
}

void Crew::runInParallel(int count, const std::function<void(int)>& task) {
    if (count <= 0) return;
    if (count == 1) {
        task(0);
        return;
    }
    Group group;
    {
        const std::lock_guard lock(mutex_);
        for (int k = 0; k < count; ++k) {
            urgent_.push_back({&group, [&task, k](int) { task(k); }, true});
        }
        group.pending_ = count;
    }
    work_.notify_all();
    // The calling thread takes pieces too, so that a read never waits for a busy crew.
    for (;;) {
        Entry entry;
        {
            const std::lock_guard lock(mutex_);
            const auto mine = std::find_if(urgent_.begin(), urgent_.end(),
                                           [&](const Entry& e) { return e.group == &group; });
            if (mine == urgent_.end()) break;
            entry = std::move(*mine);
            urgent_.erase(mine);
        }
        run(entry, workers());
    }
    wait(group);
    if (group.failure_) std::rethrow_exception(group.failure_);
}

RunInParallel Crew::parallel() {
    return [this](int count, const std::function<void(int)>& task) { runInParallel(count, task); };
}

}  // namespace parketon::engine

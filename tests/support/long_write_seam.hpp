#pragma once

// Holds up the desk's long writes in a test. The desk has no such hook of its own: only this
// header sets one, on the writer's thread once its write is marked and the write lock taken.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "runtime/state.hpp"

namespace quillonda {

struct LongWriteSeam {
    // Runs `hook` in every long write of `write` from now on; an empty one ends that.
    static void on_begin(LongWrite& write, std::function<void(LongWriteKind)> hook) {
        std::lock_guard lock(write.mutex_);
        write.held_in_test_ = std::move(hook);
    }
};

namespace testing {

// Holds every long write of one kind until released; the others pass. Made after the desk whose
// write it holds, so that it goes first.
class LongWriteHold {
public:
    LongWriteHold(LongWrite& write, LongWriteKind kind) : write_(&write) {
        LongWriteSeam::on_begin(write, [this, kind](LongWriteKind began) {
            if (began != kind) return;
            std::unique_lock lock(mutex_);
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        });
    }
    ~LongWriteHold() {
        release();
        LongWriteSeam::on_begin(*write_, {});
    }
    LongWriteHold(const LongWriteHold&) = delete;
    LongWriteHold& operator=(const LongWriteHold&) = delete;

    // Until a write of the kind is held (false when none came within `limit`).
    bool wait_until_held(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return held_ > 0; });
    }
    // How many writes of the kind began so far.
    int held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // The held write goes on, and every later one passes.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    LongWrite* write_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
};

}  // namespace testing
}  // namespace quillonda

#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "records/sync_status.hpp"
#include "result.hpp"

namespace quillonda {

inline constexpr const char* kStateLockFailed = "State lock failed";
inline constexpr const char* kDatabaseNotInitialized = "Database is not initialized";

// A value behind a blocking lock, held only long enough to copy or replace it. An operation that
// fails abnormally while holding it marks it broken; every later access fails with
// "State lock failed".
template <class T>
class Locked {
public:
    explicit Locked(T initial = T{}) : value_(std::move(initial)) {}

    Result<T> get() const {
        std::lock_guard lock(mutex_);
        if (broken_) return fail(kStateLockFailed);
        try {
            return value_;
        } catch (...) {
            broken_ = true;
            throw;
        }
    }

    Result<void> set(T value) {
        std::lock_guard lock(mutex_);
        if (broken_) return fail(kStateLockFailed);
        try {
            value_ = std::move(value);
        } catch (...) {
            broken_ = true;
            throw;
        }
        return {};
    }

    void mark_broken() {
        std::lock_guard lock(mutex_);
        broken_ = true;
    }

private:
    mutable std::mutex mutex_;
    T value_;
    mutable bool broken_ = false;
};

// A one-permit lock whose waiters are served in the order they asked (ticket order).
class FifoLock {
public:
    class Guard {
    public:
        explicit Guard(FifoLock* lock) : lock_(lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_) lock_->release();
        }

    private:
        FifoLock* lock_;
    };

    // Blocks the calling thread until its turn comes.
    Guard acquire() { return wait_for(take_ticket()); }

    // Takes a ticket now and waits for it later; lets a caller fix its place in the queue
    // before handing the wait to another thread.
    std::uint64_t take_ticket() {
        std::lock_guard lock(mutex_);
        return next_ticket_++;
    }
    Guard wait_for(std::uint64_t ticket) {
        std::unique_lock lock(mutex_);
        turn_changed_.wait(lock, [&] { return serving_ == ticket; });
        return Guard(this);
    }

private:
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++serving_;
        }
        turn_changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

// A sync cycle that has asked for the sync lock and not started yet. Later requests join it
// instead of queuing a cycle of their own behind it, and take its outcome.
struct WaitingCycle {
    bool refresh_competitors = false;     // a refresh has joined
    std::optional<Result<void>> outcome;  // set once the cycle has ended
};

// Keeps the backlog of cycles to one that waits (the sync engine's rules).
struct SyncBacklog {
    std::mutex mutex;
    std::condition_variable ended;
    std::shared_ptr<WaitingCycle> waiting;  // empty when no cycle waits
};

// Keys of what has been logged once already, so a condition that every later cycle meets again
// adds no further line.
class LoggedOnce {
public:
    // True the first time the key is given.
    bool first_time(const std::string& key) {
        std::lock_guard lock(mutex_);
        return seen_.insert(key).second;
    }

private:
    std::mutex mutex_;
    std::set<std::string> seen_;
};

// What a long write is, for whoever holds it up in a test (support/long_write_seam.hpp).
enum class LongWriteKind { apply, index_build };

// A write that holds the store's write lock for as long as its work takes (the apply of a portal
// answer, a build of the register's index), marked from when it has the lock until it has let it
// go. The desk's other writes that find the lock taken meet it here: they wait for its end instead
// of giving up after the busy timeout, however long it runs.
class LongWrite {
public:
    // The mark, set when made and cleared when it goes: nothing else sets or clears it, so it
    // never outlives its write, whatever throws.
    class Held {
    public:
        explicit Held(const LongWrite* write) : write_(write) { write_->start(); }
        Held(Held&& other) noexcept : write_(std::exchange(other.write_, nullptr)) {}
        Held& operator=(Held&&) = delete;
        ~Held() {
            if (write_) write_->end();
        }

    private:
        const LongWrite* write_;
    };

    // Marks the calling thread's write as running, once it holds the lock, until the value goes.
    Held begin(LongWriteKind kind) const {
        Held held(this);
        std::function<void(LongWriteKind)> hold;
        {
            std::lock_guard lock(mutex_);
            hold = held_in_test_;
        }
        // A throw here ends the mark with `held`.
        if (hold) hold(kind);
        return held;
    }

    // On any other thread than the writer's: waits while the write runs. True when it waited.
    bool wait_for_end() const {
        std::unique_lock lock(mutex_);
        if (writer_ == std::thread::id() || writer_ == std::this_thread::get_id()) return false;
        ++waiting_;
        ended_.wait(lock, [&] { return writer_ == std::thread::id(); });
        --waiting_;
        return true;
    }

    // How many threads wait for the running write to end.
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    friend struct LongWriteSeam;

    void start() const {
        std::lock_guard lock(mutex_);
        writer_ = std::this_thread::get_id();
    }

    void end() const {
        {
            std::lock_guard lock(mutex_);
            writer_ = std::thread::id();
        }
        ended_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    mutable std::thread::id writer_;
    mutable std::size_t waiting_ = 0;
    // Runs on the writer's thread once marked, the lock held; set by tests alone.
    std::function<void(LongWriteKind)> held_in_test_;
};

// What the sync engine keeps from cycle to cycle for the life of the process, its own type
// (sync/engine_state.hpp), made and used by the engine alone while it holds the sync lock.
struct SyncEngineState;

// The one shared state value of the process.
struct AppState {
    Locked<SyncStatus> sync_status;
    Locked<std::optional<std::string>> db_path;
    FifoLock sync_lock;
    SyncBacklog sync_backlog;
    LoggedOnce logged_once;
    // The long write that holds the write lock: the apply of a portal answer or a build of the
    // register's index (never both: each runs under the sync lock).
    LongWrite long_write;
    std::shared_ptr<SyncEngineState> sync_engine;
};

}  // namespace quillonda

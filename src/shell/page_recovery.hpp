#pragma once

#include <chrono>
#include <deque>

namespace quillonda {

// What to do when the page's web process has ended unexpectedly.
enum class PageRecovery {
    reload,   // load the page again
    give_up,  // it keeps ending: stop trying
    given_up, // stopped already
};

// Loads the page again at most three times in any minute; once that is spent, never again, so
// a page that crashes at start cannot keep the desk busy for good.
class PageReloads {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPerMinute = 3;

    PageRecovery after_crash(Clock::time_point now);

private:
    std::deque<Clock::time_point> recent_;
    bool given_up_ = false;
};

}  // namespace quillonda

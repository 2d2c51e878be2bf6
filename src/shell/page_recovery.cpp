/*
 * Decides, per crash, whether to reload: crashes older than a minute are dropped, and a fourth
 * within it gives up for good.
 */
#include "shell/page_recovery.hpp"

namespace quillonda {

PageRecovery PageReloads::after_crash(Clock::time_point now) {
    if (given_up_) return PageRecovery::given_up;
    while (!recent_.empty() && recent_.front() <= now - std::chrono::minutes(1)) recent_.pop_front();
    if (static_cast<int>(recent_.size()) >= kPerMinute) {
        given_up_ = true;
        return PageRecovery::give_up;
    }
    recent_.push_back(now);
    return PageRecovery::reload;
}

}  // namespace quillonda

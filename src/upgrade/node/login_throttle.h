#pragma once
// The back-off of log-ins after failures, for each user id and for each peer address.
//
// An attempt counts as a failure from the moment it is admitted until it is reported a success,
// so attempts that run side by side are all counted. The first free_failures failures of a user id
// (or of an address) cost nothing; from then on an attempt is heard only first_wait after the last
// failure, the wait doubling with each further failure up to longest_wait. A success clears the
// counts of its user id and its address; failures are forgotten after forget_after without another.
// User ids are counted whether they are listed or not, so the answers never tell which are.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qelvaro::node {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    struct Policy {
        int free_failures = 5;
        std::chrono::milliseconds first_wait{1000};
        std::chrono::milliseconds longest_wait{std::chrono::minutes(5)};
        std::chrono::milliseconds forget_after{std::chrono::hours(1)};
        std::function<Clock::time_point()> now = [] { return Clock::now(); };  // tests turn a clock of their own
    };

    explicit LoginThrottle(Policy policy);

    // Zero when the attempt of `user` from `address` may be checked now (it then counts as failed
    // until Succeeded); otherwise how long the user id or the address must still wait, and the
    // attempt is not counted.
    std::chrono::milliseconds Admit(std::string_view user, std::string_view address);
    void Succeeded(std::string_view user, std::string_view address);

private:
    struct Record {
        int failures = 0;
        Clock::time_point last;     // of the last failure
        Clock::time_point open_at;  // the next attempt is heard from then
    };
    using Records = std::map<std::string, Record, std::less<>>;

    std::chrono::milliseconds WaitOf(Records& records, std::string_view key, Clock::time_point now) const;
    void Count(Records& records, std::string_view key, Clock::time_point now);

    Policy policy_;
    std::mutex mutex_;
    Records users_;
    Records addresses_;
};

}  // namespace qelvaro::node

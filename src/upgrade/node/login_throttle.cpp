/*
 * Throttles log-in attempts with two maps of failure records, one keyed by user id and one by peer
 * address, guarded by one mutex. Admit takes the longer wait of the two keys and, when there is
 * none, counts a failure against both. Succeeded erases both records. Stale records are dropped
 * lazily on lookup, and each map is capped in size by eviction in Count.
 */
#include "upgrade/node/login_throttle.h"

#include <algorithm>
#include <cstdint>

namespace qelvaro::node {
namespace {

// Each table holds at most this many records: guesses from many addresses at many made-up user
// ids cannot make it grow without end.
constexpr std::size_t kMaxRecords = 10000;

}  // namespace

LoginThrottle::LoginThrottle(Policy policy) : policy_(std::move(policy)) {}

// Takes the records by non-const reference because a record idle longer than forget_after is
// erased on lookup. Rounds up, so 0.3 ms still left reports 1 ms and never 0, which would mean
// admitted.
std::chrono::milliseconds LoginThrottle::WaitOf(Records& records, std::string_view key, Clock::time_point now) const {
    const auto found = records.find(key);
    if (found == records.end()) return {};
    if (now - found->second.last > policy_.forget_after) {
        records.erase(found);
        return {};
    }
    if (found->second.open_at <= now) return {};
    return std::chrono::ceil<std::chrono::milliseconds>(found->second.open_at - now);
}

void LoginThrottle::Count(Records& records, std::string_view key, Clock::time_point now) {
    auto found = records.find(key);
    if (found == records.end()) {
        if (records.size() >= kMaxRecords) {
            // Make room: first whatever is forgotten or under the free failures, else the oldest.
            std::erase_if(records, [&](const auto& entry) {
                return now - entry.second.last > policy_.forget_after || entry.second.failures < policy_.free_failures;
            });
            if (records.size() >= kMaxRecords) {
                // Only when nothing could be evicted above does the record with the oldest last
                // failure go, freeing exactly one slot.
                records.erase(std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
                    return a.second.last < b.second.last;
                }));
            }
        }
        found = records.emplace(std::string(key), Record{}).first;
    }
    Record& record = found->second;
    ++record.failures;
    record.last = now;
    // With the default policy, failures 1 to 4 set no wait. The 5th waits 1 s, the 6th 2 s and the
    // 13th 256 s; the 14th would be 512 s and is capped at 300 s. Clamping the doublings at 30
    // keeps the shift and the product inside int64.
    if (record.failures >= policy_.free_failures) {
        const int doublings = std::min(record.failures - policy_.free_failures, 30);
        const auto wait = std::min<std::chrono::milliseconds>(policy_.first_wait * (std::int64_t{1} << doublings),
                                                              policy_.longest_wait);
        record.open_at = now + wait;
    }
}

std::chrono::milliseconds LoginThrottle::Admit(std::string_view user, std::string_view address) {
    const Clock::time_point now = policy_.now();
    std::lock_guard lock(mutex_);
    // A wait on either key blocks the attempt. A blocked attempt is not counted, so retrying while
    // blocked does not lengthen the wait.
    const auto wait = std::max(WaitOf(users_, user, now), WaitOf(addresses_, address, now));
    if (wait.count() > 0) return wait;
    Count(users_, user, now);
    Count(addresses_, address, now);
    return {};
}

// Erases the records outright, so the next failure of this user or address starts again from one.
void LoginThrottle::Succeeded(std::string_view user, std::string_view address) {
    std::lock_guard lock(mutex_);
    if (const auto found = users_.find(user); found != users_.end()) users_.erase(found);
    if (const auto found = addresses_.find(address); found != addresses_.end()) addresses_.erase(found);
}

}  // namespace qelvaro::node

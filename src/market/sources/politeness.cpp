/*
 * Hands out per-host permits under one mutex. Enter waits for a free connection place, reserves
 * the host's next start time (rate gap plus random jitter and periodic pauses), then sleeps until
 * that time. The Permit's destructor gives the place back through Leave, and Ban wakes every
 * waiter so that it throws HostBanned instead of waiting on.
 */
#include "market/sources/politeness.h"

#include "market/http.h"

namespace qelvaro::sources {
namespace {

// The longest extra share of a gap drawn at random: the mean rate stays within 3 % of the bound.
constexpr double kMostJitter = 0.06;

}  // namespace

HostGates::HostGates(const SourceSettings& settings, std::function<void(Host)> on_ban, std::uint64_t seed)
    : on_ban_(std::move(on_ban)), random_(seed | 1) {
    for (std::size_t i = 0; i < kHostCount; ++i) gates_[i].politeness = settings.politeness[i];
}

HostGates::Permit::~Permit() {
    if (gates_ != nullptr) gates_->Leave(host_);
}

HostGates::Permit HostGates::Enter(Host host, std::stop_token stop) {
    Gate& gate = gates_[static_cast<std::size_t>(host)];
    const auto banned = [&] { return HostBanned(host, std::string(HostTitle(host)) + "已限制访问"); };
    std::unique_lock lock(mutex_);
    // A connection setting of 0 or below still lets one request through at a time.
    const int most = std::max(1, gate.politeness.connections);
    if (!changed_.wait(lock, stop, [&] { return gate.banned || gate.in_use < most; })) {
        throw RequestCancelled("请求已取消");
    }
    if (gate.banned) throw banned();
    ++gate.in_use;

    // The connection place is already held here, and the start time is reserved before sleeping,
    // so callers are spaced one gap apart in the order they entered.
    const auto now = std::chrono::steady_clock::now();
    const auto at = std::max(now, gate.next);
    ++gate.requests;
    if (gate.politeness.per_second > 0) {
        random_ ^= random_ << 13;
        random_ ^= random_ >> 7;
        random_ ^= random_ << 17;
        // The top 53 bits divided by 2^53 give a fraction in [0, 1), so jitter lies in [0, 0.06).
        // At 2 requests a second and jitter 0.03, the gap is 1.03 / 2 = 0.515 s.
        const double jitter = static_cast<double>(random_ >> 11) / static_cast<double>(1ULL << 53) * kMostJitter;
        double gap = (1.0 + jitter) / gate.politeness.per_second;
        // With pause_every 50, the 50th, 100th, … request also adds pause_seconds to the gap that
        // follows it.
        if (gate.politeness.pause_every > 0 && gate.requests % gate.politeness.pause_every == 0) {
            gap += gate.politeness.pause_seconds;
        }
        gate.next = at + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(gap));
    }
    // The sleep ends early only on a ban or a stop; a true result means the ban came, but a stop
    // requested meanwhile still wins and throws RequestCancelled.
    const bool ended = at > now && changed_.wait_until(lock, stop, at, [&] { return gate.banned; });
    if (ended || stop.stop_requested()) {
        --gate.in_use;  // the place goes back at once
        lock.unlock();
        changed_.notify_all();
        if (ended && !stop.stop_requested()) throw banned();
        throw RequestCancelled("请求已取消");
    }
    return Permit(this, host);
}

void HostGates::Leave(Host host) {
    {
        std::lock_guard lock(mutex_);
        --gates_[static_cast<std::size_t>(host)].in_use;
    }
    changed_.notify_all();
}

bool HostGates::Ban(Host host) {
    {
        std::lock_guard lock(mutex_);
        Gate& gate = gates_[static_cast<std::size_t>(host)];
        if (gate.banned) return false;
        gate.banned = true;
    }
    changed_.notify_all();
    // This runs outside the lock and only on a host's first Ban, so the callback may itself call
    // Banned or Requests.
    if (on_ban_) on_ban_(host);
    return true;
}

bool HostGates::Banned(Host host) const {
    std::lock_guard lock(mutex_);
    return gates_[static_cast<std::size_t>(host)].banned;
}

std::int64_t HostGates::Requests(Host host) const {
    std::lock_guard lock(mutex_);
    return gates_[static_cast<std::size_t>(host)].requests;
}

}  // namespace qelvaro::sources

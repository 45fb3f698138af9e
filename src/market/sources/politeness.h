#pragma once
// Politeness towards the quote hosts, shared by every thread of a run: each host has at most
// its connections under way, begins at most its rate of requests a second (each gap a little
// longer at random, so that the requests do not tick like a machine's), pauses after so many
// requests, and, once it showed a sign of a ban, gets no more requests for the rest of the run.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/error.h"
#include "market/sources/source_settings.h"

namespace qelvaro::sources {

// A request not sent, or an answer not used, because its host showed a sign of a ban in this run.
class HostBanned : public Error {
public:
    HostBanned(Host host, const std::string& message) : Error(message), host_(host) {}
    Host host() const { return host_; }

private:
    Host host_;
};

class HostGates {
public:
    // `on_ban` is told once per host, from the thread that met the ban.
    explicit HostGates(const SourceSettings& settings, std::function<void(Host)> on_ban = {},
                       std::uint64_t seed = 0x5eed);

    // A place among a host's connections, held until destroyed.
    class Permit {
    public:
        Permit(Permit&& other) noexcept : gates_(other.gates_), host_(other.host_) { other.gates_ = nullptr; }
        Permit& operator=(Permit&&) = delete;
        ~Permit();

    private:
        friend class HostGates;
        Permit(HostGates* gates, Host host) : gates_(gates), host_(host) {}
        HostGates* gates_;
        Host host_;
    };

    // Waits for a connection place and the host's next request time. Throws RequestCancelled
    // when `stop` is requested meanwhile, and HostBanned when the host is banned.
    Permit Enter(Host host, std::stop_token stop);

    // Marks the host banned for the rest of the run; true the first time.
    bool Ban(Host host);
    bool Banned(Host host) const;
    // The requests let through to the host so far.
    std::int64_t Requests(Host host) const;

private:
    struct Gate {
        Politeness politeness;
        int in_use = 0;
        std::int64_t requests = 0;
        bool banned = false;
        std::chrono::steady_clock::time_point next{};
    };
    void Leave(Host host);

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::array<Gate, kHostCount> gates_{};
    std::function<void(Host)> on_ban_;
    std::uint64_t random_;
};

}  // namespace qelvaro::sources

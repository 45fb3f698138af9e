#pragma once
// Shared by the update-node fuzz targets: their transfer key, and the raw bytes a peer sends,
// through a local socket pair into one side of SecureChannel (the hello, then frames until the
// bytes end or a frame fails).
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "core/error.h"
#include "upgrade/channel.h"
#include "upgrade/net.h"

namespace qelvaro::fuzz {

// The transfer key of the node and the client under fuzzing.
inline constexpr const char* kTransferKey = "fuzzing transfer key, not secret";

// `bytes` as what the peer sent before it closed its side; `open` performs the key exchange on
// the other side (SecureChannel::Open or Accept) and returns the channel.
template <typename OpenChannel>
void FeedChannel(std::string_view bytes, OpenChannel open) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    upgrade::Socket ours(fds[0]);
    upgrade::Socket peer(fds[1]);
    // The pair holds far more than the largest input the run allows (-max_len).
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(peer.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) std::abort();
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(peer.fd(), SHUT_WR);
    const auto deadline = upgrade::DeadlineAfter(std::chrono::seconds(5));
    try {
        upgrade::SecureChannel channel = open(std::move(ours), deadline);
        for (;;) (void)channel.Receive(deadline);
    } catch (const Error&) {
        // The bytes ended or were refused: the channel is dead, as it must be.
    }
}

}  // namespace qelvaro::fuzz

#pragma once
// TCP sockets with deadlines: every wait is bounded, and another thread may cut a socket's
// waits short with Shutdown. All descriptors are close-on-exec, so a restart never inherits one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"

namespace qelvaro::upgrade {

// The peer closed the connection before the first byte of a read: an orderly end.
class PeerClosed : public Error {
public:
    PeerClosed() : Error("网络连接已断开") {}
};

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline DeadlineAfter(std::chrono::milliseconds span) { return Clock::now() + span; }

// One socket descriptor, closed with the object.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void Close();
    // Ends both directions: a send or receive that waits on this socket in another thread returns.
    void Shutdown() const;

    // Sends all bytes or throws Error (peer gone, deadline passed).
    void SendAll(const void* data, std::size_t size, Deadline deadline) const;
    // Receives exactly `size` bytes or throws Error (peer gone, deadline passed); PeerClosed when
    // the peer closed before the first byte.
    void ReceiveAll(void* data, std::size_t size, Deadline deadline) const;

private:
    int fd_ = -1;
};

// Connects to host:port (an IPv4 or IPv6 address or a host name), trying each address of the
// name until one answers; throws Error when none does before the deadline. Looking up a host
// name is bounded by the system resolver's own time limits.
Socket ConnectTcp(const std::string& host, int port, Deadline deadline);

// A listening socket on address:port (port 0: a free port chosen by the system).
Socket ListenTcp(const std::string& address, int port);

// The local port a socket is bound to.
int LocalPort(const Socket& socket);

// The address and port a socket is bound to, as text: "0.0.0.0:5880", "[::1]:5880" ("?" when unknown).
std::string LocalAddress(const Socket& socket);

// The peer's address as text ("?" when unknown), for the node's messages.
std::string PeerAddress(const Socket& socket);

// Waits until the socket has a connection to accept or `timeout` passes; true when one waits.
bool WaitReadable(const Socket& socket, std::chrono::milliseconds timeout);

}  // namespace qelvaro::upgrade

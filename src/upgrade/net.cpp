/*
 * Wraps POSIX TCP sockets so that no step can block past a steady-clock deadline. Each send,
 * receive and connect first waits in poll for the time still left, then calls the kernel without
 * blocking and goes back to poll when nothing moved. Socket is a move-only owner of one
 * descriptor. ConnectTcp and ListenTcp resolve with getaddrinfo and try the returned addresses in
 * order. The address helpers turn getsockname and getpeername results into text.
 */
#include "upgrade/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "core/error.h"

namespace qelvaro::upgrade {
namespace {

// Clamped to the range 0 to one hour so that the value fits poll's int timeout. A deadline already
// past gives 0, so poll returns at once.
int MillisecondsLeft(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000 * 60 * 60));
}

// Waits for `events` on fd until the deadline; false when the deadline passed first.
bool WaitFor(int fd, short events, Deadline deadline) {
    // Repeats poll after EINTR with the time left worked out again, so a signal never stretches
    // the deadline.
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, MillisecondsLeft(deadline));
        // Any returned event counts, including an error or hang-up. The send or recv that follows
        // then reports that error.
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) throw Error(std::string("网络等待失败：") + std::strerror(errno));
    }
}

}  // namespace

// The self-move guard keeps Close from shutting the descriptor that is about to be kept.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void Socket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting to -1 makes a second Close, or the destructor after Close, a no-op. Without
        // it, a descriptor number the system has since reused could be closed.
        fd_ = -1;
    }
}

void Socket::Shutdown() const {
    // The descriptor stays open until Close, so a thread still polling it wakes on a valid
    // descriptor instead of a reused one.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Socket::SendAll(const void* data, std::size_t size, Deadline deadline) const {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (!WaitFor(fd_, POLLOUT, deadline)) throw Error("网络发送超时");
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. A partial send
        // moves the window forward: with 10000 bytes and 6000 sent, the next round sends the
        // remaining 4000.
        const ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            // Readiness that turns out to be spurious loops back to WaitFor, which still enforces
            // the deadline.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            throw Error("网络连接已断开");
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

void Socket::ReceiveAll(void* data, std::size_t size, Deadline deadline) const {
    auto* bytes = static_cast<unsigned char*>(data);
    const auto* first = bytes;
    while (size > 0) {
        if (!WaitFor(fd_, POLLIN, deadline)) throw Error("网络接收超时");
        const ssize_t n = ::recv(fd_, bytes, size, MSG_DONTWAIT);
        // `bytes == first` only holds before any byte arrived. Reading a 4-byte header from a peer
        // that closed at once gives PeerClosed, while a close after 2 bytes is a broken message
        // and gives plain Error.
        if (n == 0 && bytes == first) throw PeerClosed();
        if (n == 0) throw Error("网络连接已断开");
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            throw Error("网络连接已断开");
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

Socket ConnectTcp(const std::string& host, int port, Deadline deadline) {
    if (host.empty()) throw Error("未设置节点地址");
    if (port < 1 || port > 65535) throw Error("节点端口无效：" + std::to_string(port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        throw Error("无法解析节点地址：" + host);
    }
    // Frees the address list on every exit from here on, including each throw.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
    std::string failure = "无法连接节点 " + host + ":" + service;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // Non-blocking, so connect returns EINPROGRESS instead of waiting. A socket left over from
        // a failed address is closed when `s` goes out of scope at the end of the iteration.
        Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!s.valid()) continue;
        int rc = ::connect(s.fd(), a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno != EINPROGRESS) continue;
        if (rc != 0) {
            // The deadline is shared by all addresses, so a timeout here ends the whole attempt
            // and later addresses are not tried.
            if (!WaitFor(s.fd(), POLLOUT, deadline)) throw Error(failure + "（超时）");
            int error = 0;
            socklen_t len = sizeof error;
            // SO_ERROR holds the outcome of the pending connect. A nonzero value moves on to the
            // next address.
            if (getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) continue;
        }
        const int one = 1;
        // Turns off Nagle delays for small messages. A failure here is ignored.
        setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return s;
    }
    throw Error(failure);
}

Socket ListenTcp(const std::string& address, int port) {
    if (port < 0 || port > 65535) throw Error("端口无效：" + std::to_string(port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // An empty address passes null with AI_PASSIVE, which asks for the wildcard addresses.
    if (getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        throw Error("无法解析监听地址：" + address);
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!s.valid()) continue;
        const int one = 1;
        // Lets a restarted node bind again at once to a port whose old connections are still in
        // TIME_WAIT.
        setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The first address that both binds and listens wins, with a backlog of 64.
        if (::bind(s.fd(), a->ai_addr, a->ai_addrlen) == 0 && ::listen(s.fd(), 64) == 0) return s;
    }
    throw Error("无法在 " + address + ":" + service + " 上监听：" + std::strerror(errno));
}

int LocalPort(const Socket& socket) {
    sockaddr_storage address{};
    socklen_t len = sizeof address;
    // Returns 0 when the socket has no name. For a socket from ListenTcp with port 0, this reads
    // back the port the system chose.
    if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &len) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

namespace {

// An IPv4 or IPv6 address as text; "?" for anything else.
std::string AddressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    // The pointer is computed for both families, but it is only used after the check below
    // confirms AF_INET or AF_INET6.
    const void* raw = address.ss_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr);
    if ((address.ss_family != AF_INET && address.ss_family != AF_INET6) ||
        inet_ntop(address.ss_family, raw, text, sizeof text) == nullptr) {
        return "?";
    }
    return text;
}

}  // namespace

std::string LocalAddress(const Socket& socket) {
    sockaddr_storage address{};
    socklen_t len = sizeof address;
    if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &len) != 0) return "?";
    const std::string host = AddressText(address);
    const std::string port = std::to_string(LocalPort(socket));
    // Brackets keep the colons of an IPv6 host apart from the port separator, as in "[::1]:5880".
    return address.ss_family == AF_INET6 ? "[" + host + "]:" + port : host + ":" + port;
}

std::string PeerAddress(const Socket& socket) {
    sockaddr_storage address{};
    socklen_t len = sizeof address;
    if (getpeername(socket.fd(), reinterpret_cast<sockaddr*>(&address), &len) != 0) return "?";
    return AddressText(address);
}

bool WaitReadable(const Socket& socket, std::chrono::milliseconds timeout) {
    pollfd p{socket.fd(), POLLIN, 0};
    // One poll with no retry: a signal, an error or the timeout all give false.
    return poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace qelvaro::upgrade

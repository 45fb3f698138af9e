/*
 * Runs the update node: the constructor checks the folder, user list and node id, derives the
 * channel key and the node's public key, and Start opens three listeners with one accept thread
 * each. Every accepted connection gets its own thread running Serve, which completes the
 * enciphered handshake and hands the channel to the loop for its port; those loops call the Answer
 * methods. The message port puts tokens into sessions_, and the task port serves only requests
 * whose token is found there. The connection list and counters are guarded by connections_mutex_,
 * and the sessions by sessions_mutex_; Stop unwinds all of it.
 */
#include "upgrade/node/node_server.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/error.h"
#include "upgrade/node/served_folder.h"
#include "upgrade/protocol.h"
#include "upgrade/signature.h"
#include "upgrade/sodium_init.h"

namespace qelvaro::node {
namespace fs = std::filesystem;
using upgrade::DeadlineAfter;
using upgrade::MessageReader;
using upgrade::MessageType;
using upgrade::MessageWriter;
using upgrade::SecureChannel;
using upgrade::Socket;

namespace {

// The index into kRoles is the same index used for listeners_, ports_ and AcceptLoop's `which`: 0
// addressing, 1 task, 2 message.
constexpr upgrade::PortRole kRoles[3] = {upgrade::PortRole::Addressing, upgrade::PortRole::Task,
                                          upgrade::PortRole::Message};
// The same text answers a name that opens to nothing and an open descriptor that is no regular
// file.
constexpr const char* kUnknownFile = "文件不存在";

// A user id as it may appear in the node's messages: printable, short.
std::string Printable(std::string_view text) {
    std::string out;
    // Only the first 64 bytes are kept, and control bytes and DEL become '?'. So "a\nb" is logged
    // as "a?b" and cannot split a log line.
    for (const char c : text.substr(0, 64)) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u < 32 || u == 127 ? '?' : c);
    }
    return out;
}

void Wipe(std::string& secret) {
    // clear() alone would only reset the size and leave the secret's bytes in the buffer, so they
    // are zeroed first.
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

// One block of an open file: its size now and the bytes of block `index`.
std::string ReadFileBlock(const FileDescriptor& file, std::uint64_t index, std::uint32_t block_size,
                          std::uint64_t& file_size) {
    const int fd = file.fd();
    struct stat st {};
    // The size comes from the open descriptor at the time of each request, so every answer carries
    // the file's current size.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Error(kUnknownFile);
    file_size = static_cast<std::uint64_t>(st.st_size);
    // A block size of 0 is how Stat asks for the size alone; no range check applies, even to an
    // empty file.
    if (block_size == 0) return {};
    const std::uint64_t offset = index * block_size;
    // The division catches a wrapped product: with block_size 65536 and index 2^60 the
    // multiplication overflows, and dividing back no longer gives index. The test offset >=
    // file_size refuses every block of an empty file.
    if (offset / block_size != index || offset >= file_size) throw Error("块号超出文件范围");
    // The last block is short: for a 100000-byte file and block_size 65536, index 0 gives 65536
    // bytes and index 1 gives 34464.
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(block_size, file_size - offset)), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A short read loops and EINTR retries. A return of 0, meaning the file ended early, or an
        // error throws.
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Error("文件读取失败");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace

NodeServer::NodeServer(NodeOptions options, std::string_view transfer_key, std::string_view node_secret_key, Log log)
    : options_(std::move(options)), throttle_(options_.login_backoff), log_(std::move(log)) {
    std::error_code ec;
    root_ = fs::canonical(options_.folder, ec);
    if (ec || !fs::is_directory(root_)) throw Error("找不到发布目录 " + options_.folder.string());
    // Every served name is later opened beneath this descriptor, never by a path built from root_.
    root_folder_ = OpenServedFolder(root_);
    if (!root_folder_.valid()) throw Error("找不到发布目录 " + options_.folder.string());
    if (IsInsideFolder(root_, options_.users_file)) throw Error("用户列表不能放在发布目录中");
    // A Locate request reads ids of at most kMaxUserIdBytes, so a longer node id could never match
    // one.
    if (options_.node_id.empty() || options_.node_id.size() > upgrade::kMaxUserIdBytes) {
        throw Error("节点标识无效");
    }
    users_ = UserList::Load(options_.users_file);
    if (users_.size() == 0) throw Error("用户列表为空：" + options_.users_file.string());
    key_ = upgrade::MasterKey::Derive(transfer_key);
    // The public key is derived from the secret key, so any malformed secret key ends up as this
    // one message.
    try {
        node_public_key_ = upgrade::PublicKeyOfSecret(node_secret_key);
    } catch (const Error&) {
        throw Error("节点私钥无效：应为 128 位十六进制数字");
    }
    node_secret_key_ = node_secret_key;
}

NodeServer::~NodeServer() {
    // Stop joins the connection threads first, so no AnswerIdentify is still signing with
    // node_secret_key_ while it is zeroed.
    Stop();
    Wipe(node_secret_key_);
}

void NodeServer::Say(const std::string& line) const {
    if (log_) log_(line);
}

void NodeServer::Start() {
    if (started_) return;
    const int wanted[3] = {options_.addressing_port, options_.task_port, options_.message_port};
    for (int i = 0; i < 3; ++i) {
        // All three listeners are bound before any acceptor thread starts, so a port that cannot
        // be had throws while nothing is running. ports_ records the port actually bound, which
        // matters for a configured 0.
        listeners_[i] = upgrade::ListenTcp(options_.address, wanted[i]);
        ports_[i] = upgrade::LocalPort(listeners_[i]);
    }
    started_ = true;
    stopping_ = false;
    for (int i = 0; i < 3; ++i) acceptors_.emplace_back([this, i] { AcceptLoop(i); });
}

void NodeServer::Stop() {
    if (!started_) return;
    // The order matters. stopping_ lets each accept loop leave within its 100 ms wait. Acceptors
    // are joined before the listeners close. Shutting down each control descriptor makes a blocked
    // Receive fail, so Reap(true) can join every thread.
    stopping_ = true;
    for (auto& acceptor : acceptors_) acceptor.join();
    acceptors_.clear();
    for (auto& listener : listeners_) listener.Close();
    {
        std::lock_guard lock(connections_mutex_);
        for (auto& connection : connections_) connection->control.Shutdown();
    }
    Reap(true);
    started_ = false;
}

std::string NodeServer::ListeningOn() const {
    return "addressing=" + upgrade::LocalAddress(listeners_[0]) + " task=" + upgrade::LocalAddress(listeners_[1]) +
           " message=" + upgrade::LocalAddress(listeners_[2]);
}

std::size_t NodeServer::SessionCount() const {
    std::lock_guard lock(sessions_mutex_);
    return sessions_.size();
}

// Connections are moved out under the lock and joined outside it. A connection thread takes
// connections_mutex_ before it finishes, so joining under the lock could wait forever.
void NodeServer::Reap(bool all) {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(connections_mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : finished) connection->thread.join();
}

void NodeServer::AcceptLoop(int which) {
    while (!stopping_) {
        Reap(false);
        // The 100 ms wait bounds how long this loop takes to notice stopping_, and when it runs
        // Reap.
        if (!upgrade::WaitReadable(listeners_[which], std::chrono::milliseconds(100))) continue;
        Socket socket(::accept4(listeners_[which].fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket.valid()) continue;
        std::string peer = upgrade::PeerAddress(socket);
        // The lock is held from the limit check to push_back. The counters and the list therefore
        // change together, in step with the decrements made by finishing threads.
        std::lock_guard lock(connections_mutex_);
        // Over either limit the connection is closed at once. The limit of one address lies well
        // below the node's, so no single address can take every place.
        const auto from_peer = per_address_.find(peer);
        if (open_connections_ >= options_.max_connections ||
            (from_peer != per_address_.end() && from_peer->second >= options_.max_connections_per_address)) {
            continue;
        }
        // These counts are undone by the connection's own thread after Serve returns. A peer's
        // entry is erased at zero, so per_address_ holds only addresses with open connections.
        ++per_address_[peer];
        ++open_connections_;
        auto connection = std::make_unique<Connection>();
        // The duplicate is taken before the socket moves into the thread, so Stop can cut the
        // connection short without touching the thread's channel.
        connection->control = Socket(::fcntl(socket.fd(), F_DUPFD_CLOEXEC, 0));
        // The raw pointer stays valid: connections_ owns the Connection, and Reap frees it only
        // after joining its thread.
        Connection* raw = connection.get();
        connection->thread = std::thread([this, which, raw, peer = std::move(peer), s = std::move(socket)]() mutable {
            Serve(which, std::move(s), peer);
            {
                std::lock_guard done_lock(connections_mutex_);
                --open_connections_;
                if (--per_address_[peer] == 0) per_address_.erase(peer);
            }
            // done is set last, after the counters are released, so Reap picks up only threads
            // that have finished their bookkeeping.
            raw->done = true;
        });
        connections_.push_back(std::move(connection));
    }
}

std::size_t NodeServer::ConnectionCount() const {
    std::lock_guard lock(connections_mutex_);
    return static_cast<std::size_t>(open_connections_);
}

void NodeServer::Serve(int which, Socket socket, const std::string& peer) {
    try {
        // A connection that does not get as far as its first request soon is let go: an idle
        // socket holds its place only that long.
        const upgrade::Deadline first_request = DeadlineAfter(options_.hello_wait);
        // first_request bounds the key exchange and also the first Receive inside each Serve
        // function.
        SecureChannel channel = SecureChannel::Accept(std::move(socket), *key_, kRoles[which], first_request);
        switch (kRoles[which]) {
            case upgrade::PortRole::Addressing: ServeAddressing(channel, first_request); break;
            case upgrade::PortRole::Task: ServeTasks(channel, first_request); break;
            case upgrade::PortRole::Message: ServeMessages(channel, peer, first_request); break;
        }
    } catch (const upgrade::PeerClosed&) {
        // The client went away between two messages: the usual end of a connection.
    } catch (const std::exception& error) {
        // Errors raised while stopping, such as those caused by the shutdown, are not logged.
        if (!stopping_) Say("连接结束（" + peer + "）：" + error.what());
    }
}

std::string NodeServer::AnswerAddressing(std::string message) const {
    MessageReader request(std::move(message));
    if (request.type() != MessageType::Locate) throw Error("寻址端口收到无效请求");
    const std::string root_id = request.Bytes(upgrade::kMaxUserIdBytes);
    const std::string node_id = request.Bytes(upgrade::kMaxUserIdBytes);
    request.End();
    // Both ids must equal the node's own. The answer carries the bound task and message ports,
    // which is the real port even when 0 was configured.
    if (root_id != options_.node_id || node_id != options_.node_id) {
        return upgrade::FailureMessage("节点不存在：" + Printable(node_id));
    }
    return MessageWriter(MessageType::Located)
        .Bytes(options_.node_id)
        .U32(static_cast<std::uint32_t>(ports_[1]))
        .U32(static_cast<std::uint32_t>(ports_[2]))
        .message();
}

void NodeServer::ServeAddressing(SecureChannel& channel, upgrade::Deadline first_request) {
    // An addressing connection answers exactly one request and then ends.
    channel.Send(AnswerAddressing(channel.Receive(first_request)), DeadlineAfter(options_.handshake));
}

std::string NodeServer::AnswerIdentify(std::string message, std::string_view handshake) const {
    MessageReader request(std::move(message));
    if (request.type() != MessageType::Identify) throw Error("消息端口收到无效请求");
    const std::string challenge = request.Bytes(upgrade::kChallengeBytes);
    request.End();
    // Bytes takes at most kChallengeBytes, and this check refuses a shorter challenge. The
    // signature covers the handshake digest as well, which ties the proof to this connection.
    if (challenge.size() != upgrade::kChallengeBytes) throw Error("消息端口收到无效请求");
    return MessageWriter(MessageType::Identity)
        .Bytes(upgrade::SignBytes(upgrade::NodeProofBytes(handshake, challenge), node_secret_key_))
        .message();
}

void NodeServer::ReadLogin(std::string message, std::string& user, std::string& password) {
    MessageReader request(std::move(message));
    // The destructor runs on every exit, including a throw. The request's buffer is always wiped,
    // and a password read before a later parse failure is wiped too.
    struct WipeRequest {
        MessageReader& request;
        std::string& password;
        bool done = false;
        ~WipeRequest() {
            request.Wipe();
            if (!done) Wipe(password);
        }
    } wipe_request{request, password};
    if (request.type() != MessageType::Login) throw Error("消息端口收到无效请求");
    user = request.Bytes(upgrade::kMaxUserIdBytes);
    password = request.Bytes(upgrade::kMaxPasswordBytes);
    request.End();
    wipe_request.done = true;
}

std::string NodeServer::AnswerSessionRequest(std::string message, bool& logged_out) {
    MessageReader request(std::move(message));
    // Neither Heartbeat nor Logout reads a field before End.
    request.End();
    if (request.type() == MessageType::Heartbeat) return MessageWriter(MessageType::HeartbeatAck).message();
    if (request.type() == MessageType::Logout) {
        logged_out = true;
        return MessageWriter(MessageType::LoggedOut).message();
    }
    throw Error("消息端口收到无效请求");
}

std::string NodeServer::BeginSession(const std::string& user) {
    // The random token is the sessions_ key that SessionLive looks up for each task request.
    std::string token(upgrade::kSessionTokenBytes, '\0');
    randombytes_buf(token.data(), token.size());
    std::lock_guard lock(sessions_mutex_);
    sessions_[token] = user;
    return token;
}

void NodeServer::EndSession(std::string& token) {
    {
        std::lock_guard lock(sessions_mutex_);
        sessions_.erase(token);
    }
    Wipe(token);
}

void NodeServer::ServeMessages(SecureChannel& channel, const std::string& peer, upgrade::Deadline first_request) {
    std::string user;
    {
        std::string password;
        std::string request = channel.Receive(first_request);
        // Identify is optional. When it comes first, the proof is sent and the log-in must follow
        // within handshake; otherwise the first message itself is read as the log-in.
        if (!request.empty() && static_cast<unsigned char>(request.front()) ==
                                    static_cast<unsigned char>(MessageType::Identify)) {
            channel.Send(AnswerIdentify(std::move(request), channel.handshake_digest()), DeadlineAfter(options_.handshake));
            request = channel.Receive(DeadlineAfter(options_.handshake));
        }
        ReadLogin(std::move(request), user, password);
        // A user id or an address with too many failures just now is not even checked.
        const auto wait = throttle_.Admit(user, peer);
        if (wait.count() > 0) {
            Wipe(password);
            Say("登录暂缓（失败次数过多）：" + Printable(user) + "（" + peer + "）");
            // The wait is rounded up to whole seconds: 1500 ms is shown as 2.
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
            channel.Send(upgrade::FailureMessage("登录失败次数过多，请 " + std::to_string(seconds) + " 秒后再试"),
                         DeadlineAfter(options_.handshake));
            return;
        }
        const bool accepted = users_.Verify(user, password);
        Wipe(password);
        if (!accepted) {
            Say("登录被拒绝：" + Printable(user) + "（" + peer + "）");
            channel.Send(upgrade::FailureMessage("用户名或密码错误"), DeadlineAfter(options_.handshake));
            return;
        }
        throttle_.Succeeded(user, peer);
    }
    std::string token = BeginSession(user);
    // The destructor ends the session on every exit, including a Receive that times out or is cut
    // by Stop. A token therefore lives exactly as long as its message connection.
    struct SessionEnd {
        NodeServer& node;
        std::string& token;
        ~SessionEnd() { node.EndSession(token); }
    } end_session{*this, token};
    Say("登录：" + Printable(user) + "（" + peer + "）");

    // session_idle is clamped to UINT32_MAX seconds so it fits the U32 sent to the client.
    const auto idle = static_cast<std::uint32_t>(std::min<long long>(options_.session_idle.count(), UINT32_MAX));
    channel.Send(MessageWriter(MessageType::LoggedIn).Bytes(token).U32(idle).message(),
                 DeadlineAfter(options_.handshake));
    while (!stopping_) {
        bool logged_out = false;
        const std::string answer =
            AnswerSessionRequest(channel.Receive(DeadlineAfter(options_.session_idle)), logged_out);
        if (logged_out) Say("注销：" + Printable(user) + "（" + peer + "）");
        channel.Send(answer, DeadlineAfter(options_.handshake));
        if (logged_out) return;
    }
}

bool NodeServer::SessionLive(std::string_view token) const {
    std::lock_guard lock(sessions_mutex_);
    // A token of the wrong length is refused by the size check whatever the map holds.
    return token.size() == upgrade::kSessionTokenBytes && sessions_.find(token) != sessions_.end();
}

std::string NodeServer::AnswerTask(const std::string& message, bool& keep_open) {
    MessageReader request(message);
    if (request.type() != MessageType::Stat && request.type() != MessageType::ReadBlock) {
        throw Error("任务端口收到无效请求");
    }
    const std::string token = request.Bytes(upgrade::kSessionTokenBytes);
    const std::string name = request.Bytes(upgrade::kMaxNameBytes);
    std::uint64_t index = 0;
    std::uint32_t block_size = 0;
    if (request.type() == MessageType::ReadBlock) {
        index = request.U64();
        block_size = request.U32();
    }
    request.End();
    // The token is checked only after the whole request has parsed. For a dead session the failure
    // is sent and the task loop then closes.
    if (!SessionLive(token)) {
        keep_open = false;
        return upgrade::FailureMessage("会话无效，请重新登录");
    }
    // The file is opened anew for each request, so a file replaced between requests is served as
    // it is now.
    const FileDescriptor file = OpenServedFile(root_folder_.fd(), name);
    if (!file.valid()) return upgrade::FailureMessage(kUnknownFile);
    try {
        std::uint64_t size = 0;
        if (request.type() == MessageType::Stat) {
            ReadFileBlock(file, 0, 0, size);
            return MessageWriter(MessageType::FileSize).U64(size).message();
        }
        if (block_size == 0 || block_size > upgrade::kMaxBlockSize) return upgrade::FailureMessage("块大小无效");
        const std::string bytes = ReadFileBlock(file, index, block_size, size);
        return MessageWriter(MessageType::BlockData).U64(size).U64(index).Bytes(bytes).message();
    } catch (const Error& error) {
        return upgrade::FailureMessage(error.what());
    }
}

void NodeServer::ServeTasks(SecureChannel& channel, upgrade::Deadline first_request) {
    bool keep_open = true;
    auto deadline = first_request;
    while (keep_open && !stopping_) {
        const std::string request = channel.Receive(deadline);
        channel.Send(AnswerTask(request, keep_open), DeadlineAfter(options_.handshake));
        // Only the first request is held to hello_wait; every later request may take up to
        // task_idle.
        deadline = DeadlineAfter(options_.task_idle);
    }
}

}  // namespace qelvaro::node

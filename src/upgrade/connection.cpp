/*
 * Implements the client side of the update node. Reader functions parse and check each node
 * answer. Session owns the logged-in message connection and its heartbeat thread, TaskLink carries
 * file requests over a task-port connection, and NodeConnection ties these together for the GUI
 * thread. Connect derives or reuses the master key, locates the ports, has the node sign the
 * handshake digest and a fresh challenge before the credentials go out, and then builds a Session
 * and starts its beat. The Session is shared through a shared_ptr under mutex_: OpenTask copies it
 * out on any thread, while Disconnect swaps it away and stops it.
 */
#include "upgrade/connection.h"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "core/error.h"
#include "core/text.h"
#include "upgrade/protocol.h"
#include "upgrade/sodium_init.h"

namespace qelvaro::upgrade {
namespace {

// Logout waits at most this long for LoggedOut; the connection is dropped afterwards either way.
constexpr auto kLogoutWait = std::chrono::seconds(10);
// Each beat must get its HeartbeatAck within this time, or the heartbeat thread marks the session
// dead and shuts the channel.
constexpr auto kHeartbeatAnswerWait = std::chrono::seconds(30);

// The bytes are zeroed through sodium_memzero before clear(), because clear() alone leaves the old
// bytes in the string's buffer.
void Wipe(std::string& secret) {
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

// A digest of the key text, so the cache can tell a changed key without keeping the text.
std::string KeyTag(std::string_view text) {
    // libsodium must be initialised before crypto_generichash is called.
    EnsureSodium();
    // A 32-byte digest computed with no key (the nullptr, 0 arguments).
    std::string tag(32, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(tag.data()), tag.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
    return tag;
}

}  // namespace

// The Located answer starts with a user id field, which is read up to kMaxUserIdBytes and dropped;
// then come the task port and the message port as 32-bit values, and End() refuses trailing bytes.
LocatedPorts ReadLocated(std::string answer) {
    MessageReader located = ExpectAnswer(std::move(answer), MessageType::Located);
    located.Bytes(kMaxUserIdBytes);
    LocatedPorts ports;
    ports.task_port = static_cast<int>(located.U32());
    ports.message_port = static_cast<int>(located.U32());
    located.End();
    return ports;
}

void ReadIdentity(std::string answer, std::string_view handshake, std::string_view challenge,
                  const PublicKey& node_key) {
    // The hex text must decode to exactly crypto_sign_BYTES bytes; the length test below rejects a
    // shorter text that decodes without error.
    unsigned char signature[crypto_sign_BYTES];
    bool proven = false;
    try {
        MessageReader identity = ExpectAnswer(std::move(answer), MessageType::Identity);
        const std::string text = identity.Bytes(kSignatureTextBytes);
        identity.End();
        std::size_t length = 0;
        const std::string proof = NodeProofBytes(handshake, challenge);
        proven = sodium_hex2bin(signature, sizeof signature, text.data(), text.size(), nullptr, &length, nullptr) == 0 &&
                 length == sizeof signature &&
                 crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(proof.data()),
                                             proof.size(), node_key.data()) == 0;
    } catch (const Error&) {
        // A node that does not answer as one: the same refusal.
    }
    // Only a decoded, full-length, verified signature sets proven. An Error from the readers is
    // swallowed above and so also ends here, while exceptions not derived from Error pass through.
    if (!proven) throw Error(kNodeIdentityFailed);
}

std::uint32_t ReadLoggedIn(std::string answer, std::string& token) {
    MessageReader logged_in = ExpectAnswer(std::move(answer), MessageType::LoggedIn);
    // The token is written into the caller's string before the length check below.
    token = logged_in.Bytes(kSessionTokenBytes);
    const std::uint32_t idle_limit = logged_in.U32();
    logged_in.End();
    // A token of any length other than kSessionTokenBytes is refused.
    if (token.size() != kSessionTokenBytes) throw Error("节点应答无法识别");
    return idle_limit;
}

void ReadEmptyAnswer(std::string answer, MessageType expected) { ExpectAnswer(std::move(answer), expected).End(); }

std::uint64_t ReadFileSize(std::string answer) {
    MessageReader reader = ExpectAnswer(std::move(answer), MessageType::FileSize);
    const std::uint64_t size = reader.U64();
    reader.End();
    return size;
}

// The answer echoes the current file size and the block index. A size different from the one the
// caller got from Stat means the file changed during the download.
std::string ReadBlockData(std::string answer, std::uint64_t index, std::uint32_t block_size, std::uint64_t file_size) {
    MessageReader reader = ExpectAnswer(std::move(answer), MessageType::BlockData);
    const std::uint64_t size_now = reader.U64();
    const std::uint64_t index_back = reader.U64();
    std::string bytes = reader.Bytes(block_size);
    reader.End();
    if (size_now != file_size) throw Error("文件在下载过程中发生了变化");
    const std::uint64_t offset = index * block_size;
    // The expected length is block_size except for the last block. Example: file_size 150000,
    // block_size 65536, index 2 gives offset 131072, so exactly 18928 bytes must arrive.
    if (index_back != index || bytes.size() != std::min<std::uint64_t>(block_size, file_size - offset)) {
        throw Error("节点返回的数据块不符");
    }
    return bytes;
}

// A logged-in session: the message-port connection, its token and its heartbeat.
class Session {
public:
    // Takes ownership of the already logged-in message channel. The key, task address and task
    // port are kept only so OpenTask can open task connections with the same key and token.
    Session(SecureChannel channel, std::string token, std::shared_ptr<const MasterKey> key, std::string task_address,
            int task_port)
        : channel_(std::move(channel)),
          token_(std::move(token)),
          key_(std::move(key)),
          task_address_(std::move(task_address)),
          task_port_(task_port) {}

    // Stop joins the heartbeat thread before the token is wiped, so no beat is running while the
    // members go away.
    ~Session() {
        Stop();
        Wipe(token_);
    }

    void StartHeartbeat(std::chrono::seconds interval) {
        // A zero or negative interval starts no thread, and the session then lives without beats.
        if (interval.count() <= 0) return;
        heartbeat_ = std::thread([this, interval] { BeatUntilStopped(interval); });
    }

    // Stops the heartbeat and cuts the connection; the node ends the session when it sees the cut.
    void Stop() {
        {
            // stopping_ is set under stop_mutex_ so the heartbeat's wait_for predicate cannot miss
            // it between its check and its sleep.
            std::lock_guard lock(stop_mutex_);
            stopping_ = true;
        }
        // Wakes a heartbeat sleeping in wait_for, so it sees stopping_ and returns.
        stop_signal_.notify_all();
        alive_ = false;
        channel_.Shutdown();
        // joinable() is false when no heartbeat was started or a previous Stop already joined it,
        // so Logout followed by the destructor joins only once.
        if (heartbeat_.joinable()) heartbeat_.join();
    }

    bool alive() const { return alive_; }

    // One request and its answer on the message connection, waiting for a beat in progress
    // within the same deadline.
    std::string Exchange(const std::string& request, Deadline deadline) {
        {
            std::unique_lock lock(channel_mutex_);
            // channel_busy_ lets only one of the heartbeat and Logout use the channel at a time.
            // If the deadline passes while the other holds it, this throws without sending
            // anything.
            if (!channel_free_.wait_until(lock, deadline, [this] { return !channel_busy_; })) {
                throw Error("等待节点应答超时");
            }
            channel_busy_ = true;
        }
        // Release frees the channel in its destructor, so a throwing Send or Receive still lets
        // the next waiter go.
        struct Release {
            Session& session;
            ~Release() {
                {
                    std::lock_guard lock(session.channel_mutex_);
                    session.channel_busy_ = false;
                }
                session.channel_free_.notify_one();
            }
        } release{*this};
        try {
            channel_.Send(request, deadline);
            return channel_.Receive(deadline);
        } catch (...) {
            alive_ = false;
            throw;
        }
    }

    // Callable from any thread: it only reads members set in the constructor and opens a new TCP
    // connection in the Task role, carrying the session token.
    TaskLink OpenTask(Deadline deadline) const {
        Socket socket = ConnectTcp(task_address_, task_port_, deadline);
        return TaskLink(SecureChannel::Open(std::move(socket), *key_, PortRole::Task, deadline), token_);
    }

private:
    void BeatUntilStopped(std::chrono::seconds interval) {
        std::unique_lock lock(stop_mutex_);
        // wait_for returns true only once stopping_ is set; a timeout means one interval has
        // passed and a beat is due.
        while (!stop_signal_.wait_for(lock, interval, [this] { return stopping_; })) {
            // The stop lock is released during the exchange, so Stop need not wait up to
            // kHeartbeatAnswerWait to set stopping_.
            lock.unlock();
            try {
                ReadEmptyAnswer(
                    Exchange(MessageWriter(MessageType::Heartbeat).message(), DeadlineAfter(kHeartbeatAnswerWait)),
                    MessageType::HeartbeatAck);
            } catch (...) {
                // A failed or unanswered beat ends the session: the channel is shut and the thread
                // exits without waiting for Stop.
                alive_ = false;
                channel_.Shutdown();
                return;
            }
            lock.lock();
        }
    }

    SecureChannel channel_;
    // One exchange at a time on the message connection (a beat, a logout).
    std::mutex channel_mutex_;
    std::condition_variable channel_free_;
    // True while an Exchange owns the channel; guarded by channel_mutex_.
    bool channel_busy_ = false;
    std::string token_;
    std::shared_ptr<const MasterKey> key_;
    std::string task_address_;
    int task_port_;
    // Atomic because Connected reads it on the GUI thread while Exchange and the heartbeat clear
    // it on others.
    std::atomic<bool> alive_{true};
    std::mutex stop_mutex_;
    std::condition_variable stop_signal_;
    // Guarded by stop_mutex_; once set, it is never reset.
    bool stopping_ = false;
    std::thread heartbeat_;
};

TaskLink::TaskLink(SecureChannel channel, std::string token) : channel_(std::move(channel)), token_(std::move(token)) {}

// Each request carries the session token ahead of the file name.
std::uint64_t TaskLink::Stat(const std::string& name, Deadline deadline) {
    channel_.Send(MessageWriter(MessageType::Stat).Bytes(token_).Bytes(name).message(), deadline);
    return ReadFileSize(channel_.Receive(deadline));
}

std::string TaskLink::ReadBlock(const std::string& name, std::uint64_t index, std::uint32_t block_size,
                                std::uint64_t file_size, Deadline deadline) {
    // block_size 0 would divide by zero in the range check below.
    if (block_size == 0 || block_size > kMaxBlockSize) throw Error("块大小无效");
    const std::uint64_t offset = index * block_size;
    // The division undoes the multiplication to catch a 64-bit wrap. Blocks starting at or beyond
    // file_size are refused, so an empty file has no readable block.
    if (offset / block_size != index || offset >= file_size) throw Error("块号超出文件范围");
    channel_.Send(
        MessageWriter(MessageType::ReadBlock).Bytes(token_).Bytes(name).U64(index).U32(block_size).message(),
        deadline);
    return ReadBlockData(channel_.Receive(deadline), index, block_size, file_size);
}

std::string TaskLink::ReadWhole(const std::string& name, std::uint64_t max_bytes, Deadline deadline) {
    constexpr std::uint32_t kPiece = 1 << 16;
    const std::uint64_t size = Stat(name, deadline);
    // The size is checked before any block is read.
    if (size > max_bytes) throw Error("文件过大：" + name);
    std::string content;
    // Runs ceil(size / 65536) times under the one deadline. Example: size 150000 reads indexes 0,
    // 1 and 2, and size 0 reads nothing and returns an empty string.
    for (std::uint64_t index = 0; index * kPiece < size; ++index) {
        content += ReadBlock(name, index, kPiece, size, deadline);
    }
    return content;
}

NodeConnection::NodeConnection(EventQueue& events) : events_(events) {}

NodeConnection::~NodeConnection() { Disconnect(); }

bool NodeConnection::Connect() {
    // Already connected: returns true without reading the settings or touching last_error_.
    if (Connected()) return true;
    // busy_ is only used on the GUI thread; it catches a Connect or Logout re-entered from an
    // event processed while RunServiced waits.
    if (busy_) {
        std::lock_guard lock(mutex_);
        last_error_ = "连接正在进行中";
        return false;
    }
    Disconnect();  // a session that died on its own is cleared first

    // The settings as they are now; the GUI may change the members while the attempt runs.
    struct Attempt {
        std::string transfer_key, node_key, node_id, address, user, password;
        int addressing_port = 0, message_port = 0, task_port = 0, heartbeat_seconds = 0, timeout_seconds = 0;
        // The copies of the transfer key and password are wiped when Attempt leaves scope, on
        // success and on every exception.
        ~Attempt() {
            Wipe(transfer_key);
            Wipe(password);
        }
    } a;
    a.transfer_key = transfer_key;
    a.node_key = node_key;
    a.node_id = node_id;
    a.address = node_address;
    a.user = user_id;
    a.password = password;
    a.addressing_port = addressing_port;
    a.message_port = message_port;
    a.task_port = task_port;
    a.heartbeat_seconds = heartbeat_seconds;
    a.timeout_seconds = connect_timeout_seconds;

    std::shared_ptr<Session> session;
    std::string failure;
    busy_ = true;
    try {
        // Runs on RunServiced's helper thread and stores its own failures in `failure`, so the
        // outer catch sees only errors of RunServiced itself.
        RunServiced(events_, [&] {
            try {
                if (!IsAcceptableTransferKey(a.transfer_key)) {
                    throw Error("未设置传输密钥或密钥过短（至少 20 个可打印字符），不连接节点");
                }
                if (a.address.empty()) throw Error("未设置节点地址，不连接节点");
                if (TrimBlanks(a.node_key).empty()) throw Error("未设置升级节点公钥（[UPGRADE] NODEKEY），不连接节点");
                const std::optional<PublicKey> pinned_node_key = ParsePublicKey(a.node_key);
                if (!pinned_node_key) {
                    throw Error("升级节点公钥（[UPGRADE] NODEKEY）无效：应为 64 位十六进制数字，不连接节点");
                }
                // One deadline covers every step of the attempt; a timeout of 0 or less is raised
                // to 1 second.
                const Deadline deadline = DeadlineAfter(std::chrono::seconds(std::max(a.timeout_seconds, 1)));

                std::shared_ptr<const MasterKey> key;
                // The cached key is reused when the digest of the key text matches, so only a
                // changed transfer key is derived again.
                const std::string tag = KeyTag(a.transfer_key);
                {
                    std::lock_guard lock(mutex_);
                    if (cached_key_ && cached_key_tag_ == tag) key = cached_key_;
                }
                if (!key) {
                    // Derivation runs without mutex_ held, so Connected and LastError are not
                    // blocked meanwhile.
                    key = MasterKey::Derive(a.transfer_key);
                    std::lock_guard lock(mutex_);
                    cached_key_ = key;
                    cached_key_tag_ = tag;
                }

                // Where the node's message and task ports are.
                SecureChannel addressing = SecureChannel::Open(
                    ConnectTcp(a.address, a.addressing_port, deadline), *key, PortRole::Addressing, deadline);
                addressing.Send(
                    MessageWriter(MessageType::Locate).Bytes(a.node_id).Bytes(a.node_id).message(), deadline);
                const LocatedPorts located = ReadLocated(addressing.Receive(deadline));
                // A configured port above 0 wins; otherwise the port the node named is used.
                const int chosen_message_port = a.message_port > 0 ? a.message_port : located.message_port;
                const int chosen_task_port = a.task_port > 0 ? a.task_port : located.task_port;

                // Log-in on the message port; this connection is the session.
                SecureChannel message = SecureChannel::Open(ConnectTcp(a.address, chosen_message_port, deadline), *key,
                                                            PortRole::Message, deadline);
                // The node proves who it is before it hears the user id and password.
                std::string challenge(kChallengeBytes, '\0');
                // A new random challenge for each connection, signed together with this channel's
                // handshake digest.
                randombytes_buf(challenge.data(), challenge.size());
                message.Send(MessageWriter(MessageType::Identify).Bytes(challenge).message(), deadline);
                // Throws before the Login message is built, so no credentials are sent after a
                // failed proof.
                ReadIdentity(message.Receive(deadline), message.handshake_digest(), challenge, *pinned_node_key);
                MessageWriter login(MessageType::Login);
                login.Bytes(a.user).Bytes(a.password);
                try {
                    message.Send(login.message(), deadline);
                } catch (...) {
                    // The message holding the password is wiped on both paths: when Send throws
                    // and after it succeeds.
                    login.Wipe();
                    throw;
                }
                login.Wipe();
                std::string token;
                const std::uint32_t idle_limit = ReadLoggedIn(message.Receive(deadline), token);

                // Beat often enough that the node never finds the session idle.
                long long interval = a.heartbeat_seconds;
                // The interval is capped at half the node's idle limit, and at least 1 second.
                // Example: idle limit 120 with heartbeat_seconds 150 gives 60, and
                // heartbeat_seconds 0 also gives 60; an idle limit of 0 keeps heartbeat_seconds as
                // set.
                if (idle_limit > 0) {
                    const long long most = std::max<long long>(idle_limit / 2, 1);
                    interval = interval > 0 ? std::min(interval, most) : most;
                }
                // The message channel moves into the Session, and from here on its lifetime is the
                // session's.
                session = std::make_shared<Session>(std::move(message), std::move(token), key, a.address,
                                                    chosen_task_port);
                session->StartHeartbeat(std::chrono::seconds(interval));
            } catch (const std::exception& error) {
                failure = error.what();
                // Drops a session made before the failure; its destructor stops and joins anything
                // it started.
                session.reset();
            }
        });
    } catch (const std::exception& error) {
        failure = error.what();
    }
    busy_ = false;
    std::lock_guard lock(mutex_);
    // An empty failure text falls back to a generic message, so LastError is not empty after a
    // failed Connect.
    if (!session) {
        last_error_ = failure.empty() ? std::string("连接失败") : failure;
        return false;
    }
    session_ = std::move(session);
    last_error_.clear();
    return true;
}

bool NodeConnection::Connected() const {
    std::lock_guard lock(mutex_);
    return session_ && session_->alive();
}

bool NodeConnection::Logout() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        // The copied shared pointer keeps the Session alive through the exchange even if
        // Disconnect runs meanwhile.
        session = session_;
    }
    // Refused when there is no session or while another Connect or Logout waits on the GUI thread.
    if (!session || busy_) return false;
    bool confirmed = false;
    std::string failure;
    busy_ = true;
    try {
        RunServiced(events_, [&] {
            try {
                // Exchange first waits for any beat in progress, within the same 10-second
                // deadline.
                ReadEmptyAnswer(
                    session->Exchange(MessageWriter(MessageType::Logout).message(), DeadlineAfter(kLogoutWait)),
                    MessageType::LoggedOut);
                confirmed = true;
            } catch (const std::exception& error) {
                failure = error.what();
            }
        });
    } catch (const std::exception& error) {
        failure = error.what();
    }
    busy_ = false;
    session.reset();
    // Runs whether or not the node confirmed, so Logout always ends with no session.
    Disconnect();
    std::lock_guard lock(mutex_);
    last_error_ = confirmed ? std::string() : failure;
    return confirmed;
}

void NodeConnection::Disconnect() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        // The swap happens under the lock and Stop runs outside it, so mutex_ is free while Stop
        // joins the heartbeat and other threads' Connected or OpenTask do not wait on that join.
        session.swap(session_);
    }
    if (session) session->Stop();
}

TaskLink NodeConnection::OpenTask(Deadline deadline) const {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (!session || !session->alive()) throw Error("未连接节点");
    return session->OpenTask(deadline);
}

std::string NodeConnection::LastError() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

}  // namespace qelvaro::upgrade

#pragma once
// NodeConnection: the connection to the update node, with log-in, heartbeat, logout and
// disconnect.
//
// Connect finds the node through its addressing port, has the node prove on its message port that
// it holds the secret key of the pinned node key (node_key, the setting [UPGRADE] NODEKEY) and only
// then logs in there, sending the user id and password; it keeps
// that connection as the session: a heartbeat thread sends a beat every heartbeat_seconds
// seconds, and the session ends when the connection ends. Requests for files go over separate
// connections to the task port (TaskLink), one per download thread, each carrying the session's
// token. Every connection is enciphered with the key derived from transfer_key (channel.h).
//
// The settings are plain members, read at each Connect. Connect, Logout and Disconnect are
// called on the GUI thread; OpenTask may be called from any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "upgrade/channel.h"
#include "upgrade/events.h"
#include "upgrade/protocol.h"
#include "upgrade/signature.h"

namespace qelvaro::upgrade {

class Session;

// The client's reading of the node's answers, without the connection that carries them: each
// throws Error for an answer that is not the expected one (a Failure with the node's text).
// Connect, the heartbeat, Logout and TaskLink use them; tests and the fuzzing harness call them.
struct LocatedPorts {
    int task_port = 0;
    int message_port = 0;
};
LocatedPorts ReadLocated(std::string answer);
// Checks the node's proof of identity: the signature, with the secret key of `node_key`, of the
// proof bytes of the connection (its handshake digest) and the client's challenge. Throws Error
// with kNodeIdentityFailed for anything else, a Failure answer included.
inline constexpr const char* kNodeIdentityFailed = "升级节点身份验证失败：节点未能证明持有 [UPGRADE] NODEKEY 对应的私钥，未发送用户名和口令";
void ReadIdentity(std::string answer, std::string_view handshake, std::string_view challenge,
                  const PublicKey& node_key);
// The session token (checked to have its length) and the node's idle limit in seconds.
std::uint32_t ReadLoggedIn(std::string answer, std::string& token);
// An answer without fields: HeartbeatAck, LoggedOut.
void ReadEmptyAnswer(std::string answer, MessageType expected);
std::uint64_t ReadFileSize(std::string answer);
// The bytes of block `index` of `block_size` bytes of a file of `file_size` bytes, checked against
// that request (the block must begin inside the file).
std::string ReadBlockData(std::string answer, std::uint64_t index, std::uint32_t block_size, std::uint64_t file_size);

// One task-port connection of a logged-in session.
class TaskLink {
public:
    TaskLink(SecureChannel channel, std::string token);
    // The size of a file in the node's folder; throws Error.
    std::uint64_t Stat(const std::string& name, Deadline deadline);
    // Block `index` of `block_size` bytes (the last block may be shorter); the node's answer is
    // checked against the request and against `file_size`. Throws Error.
    std::string ReadBlock(const std::string& name, std::uint64_t index, std::uint32_t block_size,
                          std::uint64_t file_size, Deadline deadline);
    // A whole small file (at most `max_bytes`), read block by block; throws Error.
    std::string ReadWhole(const std::string& name, std::uint64_t max_bytes, Deadline deadline);
    void Shutdown() const { channel_.Shutdown(); }

private:
    SecureChannel channel_;
    std::string token_;
};

class NodeConnection {
public:
    explicit NodeConnection(EventQueue& events);
    ~NodeConnection();
    NodeConnection(const NodeConnection&) = delete;
    NodeConnection& operator=(const NodeConnection&) = delete;

    // Settings.
    std::string transfer_key;
    // The node's Ed25519 public key, 64 hexadecimal digits; without it Connect refuses.
    std::string node_key;
    // The node asked for: the addressing port answers only to its own id, and a single node is
    // its own root, so the id goes into both id fields of the Locate request.
    std::string node_id = "china";
    std::string node_address;
    int addressing_port = 5880;
    int message_port = 5882;  // 0: the port the addressing port names
    int task_port = 5881;     // 0: the port the addressing port names
    int heartbeat_seconds = 150;
    std::string user_id = "admin";
    std::string password;
    int connect_timeout_seconds = 30;  // for the whole attempt

    // True when connected and logged in (at once when already so). Keeps the GUI's events
    // processed while it waits. Never throws; LastError tells why it failed.
    bool Connect();
    bool Connected() const;
    // Tells the node that the user leaves, waits at most 10 seconds for its answer (GUI events
    // processed), then disconnects. True when the node confirmed.
    bool Logout();
    // Drops the connection at once; the node ends the session.
    void Disconnect();

    // Any thread: a new task-port connection of the current session; throws Error when not connected.
    TaskLink OpenTask(Deadline deadline) const;

    // Why the last Connect or Logout failed; never holds a password or key.
    std::string LastError() const;

private:
    EventQueue& events_;
    mutable std::mutex mutex_;  // guards session_, last_error_ and the key cache
    std::shared_ptr<Session> session_;
    std::string last_error_;
    std::string cached_key_tag_;  // a keyed digest of the text the cached key was derived from
    std::shared_ptr<const MasterKey> cached_key_;
    bool busy_ = false;  // a Connect or Logout is waiting on the GUI thread
};

}  // namespace qelvaro::upgrade

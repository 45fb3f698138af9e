#pragma once
// The update node: serves the module list and the module files of one folder to logged-in users.
//
// Failures: setting up (the constructor, Start) throws Error; a request the node cannot read
// throws Error, which ends that connection alone and goes to the log; a request it reads but
// refuses (a wrong password, an unknown file, a dead session) is answered with a Failure message
// that carries the reason to the client. Nothing escapes a connection's thread.
//
// Three ports: the addressing port answers where the node's task and message ports are; the
// message port takes log-ins and keeps each session for as long as its connection lasts
// (heartbeats, logout); the task port serves file sizes and blocks to the holders of a live
// session's token. Every connection is enciphered with the key derived from the transfer key.
// The node has an Ed25519 key pair of its own: on the message port it proves that it holds the
// secret key before a client sends its user id and password (the client knows the public key).
//
// Places: the node keeps at most max_connections connections open, at most
// max_connections_per_address of them from one peer address, and lets go of a connection that has
// not finished its key exchange and sent its first request within hello_wait. Connections that
// never say a word, from one address, thus never lock others out.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "upgrade/channel.h"
#include "upgrade/net.h"
#include "upgrade/node/login_throttle.h"
#include "upgrade/node/served_folder.h"
#include "upgrade/node/user_list.h"

namespace qelvaro::node {

struct NodeOptions {
    std::filesystem::path folder;      // the files it serves
    std::filesystem::path users_file;  // its user list (never inside the folder)
    std::string node_id = "china";
    std::string address = "0.0.0.0";
    int addressing_port = 5880;  // 0: any free port
    int task_port = 5881;
    int message_port = 5882;
    std::chrono::seconds session_idle{600};  // a session without a message for this long ends
    std::chrono::seconds task_idle{60};      // a task connection without a request for this long ends
    // A new connection's key exchange and first request must both have arrived this soon.
    std::chrono::milliseconds hello_wait{3000};
    std::chrono::seconds handshake{10};  // for each answer, and the log-in that follows the node's proof
    int max_connections = 64;            // open at once, over the three ports
    int max_connections_per_address = 8; // open at once from one peer address
    LoginThrottle::Policy login_backoff;  // after failed log-ins, per user id and per peer address
};

class NodeServer {
public:
    using Log = std::function<void(const std::string& line)>;
    // Loads the user list and derives the key (the text is not kept); `node_secret_key` is the
    // node's own secret key (128 hexadecimal digits, the format of signature.h). Throws Error for a
    // missing folder or user list, an unusable transfer key or node key, or a user list inside the
    // folder.
    NodeServer(NodeOptions options, std::string_view transfer_key, std::string_view node_secret_key, Log log = {});
    ~NodeServer();
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    // Listens on the three ports and serves until Stop; throws Error when a port cannot be had.
    void Start();
    // Ends every connection and waits for the node's threads.
    void Stop();

    int addressing_port() const { return ports_[0]; }
    int task_port() const { return ports_[1]; }
    int message_port() const { return ports_[2]; }
    // Where the node listens once started: "addressing=A:P task=A:P message=A:P".
    std::string ListeningOn() const;
    std::size_t SessionCount() const;
    // The node's public key in hexadecimal: the clients' setting [UPGRADE] NODEKEY.
    const std::string& node_public_key() const { return node_public_key_; }
    // Connections open now, over the three ports.
    std::size_t ConnectionCount() const;

    // The node's side of each request without the connection that carries it: the connection
    // loops call these, and tests and the fuzzing harness call them directly. Each throws Error
    // for a request that ends its connection.
    //
    // Addressing port: the answer to a Locate request.
    std::string AnswerAddressing(std::string request) const;
    // Message port, first: the answer to an Identify request on the connection whose handshake
    // digest is `handshake` (SecureChannel::handshake_digest).
    std::string AnswerIdentify(std::string request, std::string_view handshake) const;
    // Message port: the user id and password of a Login request (the request's copy is wiped).
    static void ReadLogin(std::string request, std::string& user, std::string& password);
    // Message port, logged in: the answer to a Heartbeat or Logout; `logged_out` tells the latter.
    static std::string AnswerSessionRequest(std::string request, bool& logged_out);
    // Task port: the answer to a Stat or ReadBlock request; `keep_open` false ends the connection.
    std::string AnswerTask(const std::string& request, bool& keep_open);
    // A new session of `user` and its token, live until EndSession (which wipes the token).
    std::string BeginSession(const std::string& user);
    void EndSession(std::string& token);

private:
    struct Connection {
        std::thread thread;
        upgrade::Socket control;  // a second descriptor of the socket, to cut it short on Stop
        std::atomic<bool> done{false};
    };

    void AcceptLoop(int which);
    void Serve(int which, upgrade::Socket socket, const std::string& peer);
    void ServeAddressing(upgrade::SecureChannel& channel, upgrade::Deadline first_request);
    void ServeMessages(upgrade::SecureChannel& channel, const std::string& peer, upgrade::Deadline first_request);
    void ServeTasks(upgrade::SecureChannel& channel, upgrade::Deadline first_request);
    bool SessionLive(std::string_view token) const;
    void Reap(bool all);
    void Say(const std::string& line) const;

    NodeOptions options_;
    std::filesystem::path root_;
    FileDescriptor root_folder_;  // every served file is opened beneath this descriptor
    UserList users_;
    LoginThrottle throttle_;
    std::shared_ptr<const upgrade::MasterKey> key_;
    std::string node_secret_key_;  // wiped with the object
    std::string node_public_key_;
    Log log_;

    upgrade::Socket listeners_[3];
    int ports_[3] = {0, 0, 0};
    std::vector<std::thread> acceptors_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;

    mutable std::mutex connections_mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    int open_connections_ = 0;
    std::map<std::string, int, std::less<>> per_address_;  // open connections of each peer address

    mutable std::mutex sessions_mutex_;
    std::map<std::string, std::string, std::less<>> sessions_;  // token -> user id
};

}  // namespace qelvaro::node

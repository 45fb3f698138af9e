#pragma once
// The enciphered channel between the client and the update node.
//
// Both sides hold the same master key, derived from the transfer key text with Argon2id. A
// connection starts with an exchange of fresh X25519 keys; the two direction keys are the
// exchange's session keys bound to the master key and to the port's role, so only a holder of
// the transfer key can talk on a channel, and every connection has keys of its own.
//
// Frame: a 4-byte big-endian length, then the XChaCha20-Poly1305 ciphertext of the message with
// the length as associated data. The nonce counts the frames of each direction, so a frame that is
// dropped, repeated, reordered, altered or taken from another connection fails to open, and the
// channel is then dead.
//
// The handshake digest names one connection's key exchange (the port's role and both sides' fresh
// public keys). The node proves who it is by signing it with its own key (NodeProofBytes): a
// proof made on one connection is worthless on any other, so a go-between that holds the transfer
// key can neither make one nor pass one on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "upgrade/net.h"

namespace qelvaro::upgrade {

// The least length of a transfer key text; only printable ASCII characters (32..126) count.
inline constexpr std::size_t kMinTransferKeyLength = 20;

// True when `text` is a usable transfer key: at least 20 characters, all printable ASCII.
bool IsAcceptableTransferKey(std::string_view text);

// The 32-byte master key of a transfer key text. Wiped when released.
class MasterKey {
public:
    // Throws Error for a text that is no acceptable transfer key. Takes about a tenth of a second
    // and 64 MiB of memory (Argon2id), which is what makes guessing the key slow.
    static std::shared_ptr<const MasterKey> Derive(std::string_view transfer_key);
    ~MasterKey();
    MasterKey(const MasterKey&) = delete;
    MasterKey& operator=(const MasterKey&) = delete;
    const unsigned char* bytes() const { return key_.data(); }

private:
    MasterKey() = default;
    std::array<unsigned char, 32> key_{};
};

// Which of the node's ports a channel belongs to; a client that reaches the wrong port fails
// the first frame.
enum class PortRole : std::uint8_t { Addressing = 'A', Task = 'T', Message = 'M' };

// The largest frame either side accepts (a block of at most kMaxBlockSize bytes and its fields).
inline constexpr std::size_t kMaxFrameBytes = (1u << 20) + 4096;

// What the node signs to prove its identity on a connection: a label, the connection's handshake
// digest and the client's fresh challenge.
std::string NodeProofBytes(std::string_view handshake_digest, std::string_view challenge);

class SecureChannel {
public:
    SecureChannel() = default;
    SecureChannel(SecureChannel&&) noexcept = default;
    SecureChannel& operator=(SecureChannel&&) noexcept = default;
    ~SecureChannel();

    // The client side of the key exchange on a connected socket. Throws Error.
    static SecureChannel Open(Socket socket, const MasterKey& key, PortRole role, Deadline deadline);
    // The node side. Throws Error (also for a client that asks for another role).
    static SecureChannel Accept(Socket socket, const MasterKey& key, PortRole role, Deadline deadline);

    // One message each way; throw Error when the peer is gone, the deadline passes or a frame
    // fails to open. After a failure the channel is unusable.
    void Send(std::string_view message, Deadline deadline);
    std::string Receive(Deadline deadline);

    bool valid() const { return socket_.valid() && !broken_; }
    // 32 bytes, the same on both sides of the connection.
    std::string_view handshake_digest() const {
        return {reinterpret_cast<const char*>(handshake_.data()), handshake_.size()};
    }
    const Socket& socket() const { return socket_; }
    // Cuts a Send or Receive waiting in another thread short.
    void Shutdown() const { socket_.Shutdown(); }

private:
    Socket socket_;
    std::array<unsigned char, 32> send_key_{};
    std::array<unsigned char, 32> receive_key_{};
    std::array<unsigned char, 32> handshake_{};
    std::uint64_t send_count_ = 0;
    std::uint64_t receive_count_ = 0;
    bool broken_ = false;
};

}  // namespace qelvaro::upgrade

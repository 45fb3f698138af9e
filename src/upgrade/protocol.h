#pragma once
// The messages between the client and the update node (carried by SecureChannel).
//
// A message is one type byte followed by its fields: integers big-endian (u32, u64), texts and
// byte strings as a u32 length and the bytes. Every request gets exactly one answer: the answer
// type that belongs to it, or Failure with a text for the user.
//
// Addressing port:  Locate(root node id, user node id) -> Located(node id, task port, message port)
// Message port:     Identify(challenge) -> Identity(signature text of the node's proof, see
//                   NodeProofBytes in channel.h), which the client checks against the node's
//                   public key before it sends anything else;
//                   then Login(user id, password) -> LoggedIn(session token, idle limit in seconds);
//                   then Heartbeat -> HeartbeatAck and Logout -> LoggedOut. The session lives as
//                   long as this connection; its end ends the session.
// Task port:        Stat(token, file name) -> FileSize(size);
//                   ReadBlock(token, file name, block number, block size)
//                     -> BlockData(file size, block number, bytes).
// File names are relative to the node's folder, with '/' or '\' between folder names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qelvaro::upgrade {

enum class MessageType : std::uint8_t {
    Locate = 0x01,
    Login = 0x02,
    Heartbeat = 0x03,
    Logout = 0x04,
    Stat = 0x05,
    ReadBlock = 0x06,
    Identify = 0x07,
    Located = 0x81,
    LoggedIn = 0x82,
    HeartbeatAck = 0x83,
    LoggedOut = 0x84,
    FileSize = 0x85,
    BlockData = 0x86,
    Identity = 0x87,
    Failure = 0x7F,
};

inline constexpr std::size_t kSessionTokenBytes = 32;
inline constexpr std::uint32_t kMaxBlockSize = 1u << 20;
inline constexpr std::size_t kMaxNameBytes = 1024;
inline constexpr std::size_t kMaxUserIdBytes = 64;
inline constexpr std::size_t kMaxPasswordBytes = 1024;
inline constexpr std::size_t kMaxFailureText = 1024;
inline constexpr std::size_t kChallengeBytes = 32;
inline constexpr std::size_t kSignatureTextBytes = 128;  // an Ed25519 signature in hexadecimal

class MessageWriter {
public:
    explicit MessageWriter(MessageType type) { bytes_.push_back(static_cast<char>(type)); }
    MessageWriter& U32(std::uint32_t value);
    MessageWriter& U64(std::uint64_t value);
    MessageWriter& Bytes(std::string_view value);
    const std::string& message() const { return bytes_; }
    // Overwrites the message (one that carries a password).
    void Wipe();

private:
    std::string bytes_;
};

// Reads a message's fields in order; every read past the end, every length above its limit and
// any byte left over at End throws Error. Keeps its own copy of the message.
class MessageReader {
public:
    explicit MessageReader(std::string message);
    MessageType type() const { return type_; }
    std::uint32_t U32();
    std::uint64_t U64();
    std::string Bytes(std::size_t max_length);
    void End() const;
    // Overwrites the kept message (one that carried a password).
    void Wipe();

private:
    std::string_view Take(std::size_t count);

    std::string message_;
    std::size_t at_ = 1;
    MessageType type_ = MessageType::Failure;
};

// Reads an answer: throws Error with the node's text for Failure, Error for any type other
// than `expected`; otherwise returns the reader positioned after the type.
MessageReader ExpectAnswer(std::string message, MessageType expected);

std::string FailureMessage(std::string_view text);

}  // namespace qelvaro::upgrade

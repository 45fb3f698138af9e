/*
 * Implements the enciphered channel: master key derivation with Argon2id, the handshake,
 * per-direction keys, the handshake digest and message framing. In the handshake each side sends a
 * fixed-length hello carrying the magic bytes, the protocol version, the port role and a fresh
 * X25519 public key. Open is the client side and sends its hello before reading, while Accept
 * reads first and then answers, so neither waits on the other. Send and Receive each keep a frame
 * counter that becomes the nonce, so both sides must exchange frames in the same order. Any
 * failure marks the channel broken.
 */
#include "upgrade/channel.h"

#include <sodium.h>

#include <cstring>
#include <mutex>

#include "core/error.h"
#include "upgrade/sodium_init.h"

namespace qelvaro::upgrade {
namespace {

// The salt of the master key: fixed, so that client and node derive the same key from the text
// alone. It is not secret; it keeps keys of this product apart from any other use of the text.
constexpr unsigned char kMasterKeySalt[crypto_pwhash_SALTBYTES] = {'q', 'e', 'l', 'v', 'a', 'r', 'o', '.',
                                                                   't', 'r', 'a', 'n', 's', 'f', 'e', 'r'};

constexpr unsigned char kMagic[4] = {'Q', 'L', 'V', 'U'};
constexpr unsigned char kProtocolVersion = 1;
// The hello layout is 4 magic bytes at offset 0, the version at 4, the role byte at 5 and the
// 32-byte public key from 6, which is why both sides read the peer's key at data() + 6.
constexpr std::size_t kHelloBytes = 4 + 1 + 1 + crypto_kx_PUBLICKEYBYTES;
// Each frame carries a 16-byte Poly1305 tag after the ciphertext.
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

using Hello = std::array<unsigned char, kHelloBytes>;

Hello MakeHello(PortRole role, const unsigned char* public_key) {
    Hello hello{};
    std::memcpy(hello.data(), kMagic, 4);
    hello[4] = kProtocolVersion;
    hello[5] = static_cast<unsigned char>(role);
    std::memcpy(hello.data() + 6, public_key, crypto_kx_PUBLICKEYBYTES);
    return hello;
}

// A hello for another port role fails here, which is how a client that reached the wrong port is
// turned away.
bool HelloFits(const Hello& hello, PortRole role) {
    return std::memcmp(hello.data(), kMagic, 4) == 0 && hello[4] == kProtocolVersion &&
           hello[5] == static_cast<unsigned char>(role);
}

// A direction key: BLAKE2b keyed with the master key over a label, the role and the exchange key.
void DirectionKey(unsigned char* out, const MasterKey& key, const char* label, PortRole role,
                  const unsigned char* exchange_key) {
    crypto_generichash_state state;
    // The hash is keyed with the 32-byte master key, so the direction key depends on the transfer
    // key as well as on the exchange. Each direction has its own label, so the send and receive
    // keys never coincide.
    crypto_generichash_init(&state, key.bytes(), 32, 32);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(label), std::strlen(label));
    const unsigned char role_byte = static_cast<unsigned char>(role);
    crypto_generichash_update(&state, &role_byte, 1);
    crypto_generichash_update(&state, exchange_key, crypto_kx_SESSIONKEYBYTES);
    crypto_generichash_final(&state, out, 32);
    // The hash state holds key material and is wiped before returning.
    sodium_memzero(&state, sizeof state);
}

// The digest of one key exchange: the role, the client's and then the node's public key.
std::array<unsigned char, 32> HandshakeDigest(PortRole role, const unsigned char* client_key,
                                              const unsigned char* node_key) {
    static constexpr char kLabel[] = "qelvaro handshake";
    std::array<unsigned char, 32> digest{};
    crypto_generichash_state state;
    // The digest is unkeyed: it only names the exchange, and anyone who sees both hellos gets the
    // same value.
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kLabel), sizeof kLabel - 1);
    const unsigned char role_byte = static_cast<unsigned char>(role);
    crypto_generichash_update(&state, &role_byte, 1);
    // Both sides put the client's key before the node's (Accept passes the hello's key first), so
    // they compute the same digest.
    crypto_generichash_update(&state, client_key, crypto_kx_PUBLICKEYBYTES);
    crypto_generichash_update(&state, node_key, crypto_kx_PUBLICKEYBYTES);
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

void Nonce(unsigned char* nonce, std::uint64_t count) {
    std::memset(nonce, 0, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    // The 24-byte nonce holds the counter in its first 8 bytes, least significant first, with
    // zeros after. Frame 0 gives all zeros and frame 1 a 1 in the first byte. Every connection has
    // fresh keys, so a counter value never repeats under one key.
    for (int i = 0; i < 8; ++i) nonce[i] = static_cast<unsigned char>(count >> (8 * i));
}

struct KeyPair {
    unsigned char public_key[crypto_kx_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_kx_SECRETKEYBYTES];
    // A fresh key pair is made for each connection, and its secret half is wiped when the pair
    // goes out of scope.
    KeyPair() { crypto_kx_keypair(public_key, secret_key); }
    ~KeyPair() { sodium_memzero(secret_key, sizeof secret_key); }
};

}  // namespace

std::string NodeProofBytes(std::string_view handshake_digest, std::string_view challenge) {
    std::string bytes("qelvaro node identity 1", 24);  // with its closing zero byte
    // With a 32-byte digest the challenge starts at byte 56 (24 + 32), so each part sits at a
    // fixed place.
    bytes.append(handshake_digest);
    bytes.append(challenge);
    return bytes;
}

bool IsAcceptableTransferKey(std::string_view text) {
    if (text.size() < kMinTransferKeyLength) return false;
    for (const char c : text) {
        // Rejects bytes outside 32..126. This includes every byte of a non-ASCII character,
        // whether char is signed (negative values) or unsigned (above 126).
        if (c < 32 || c > 126) return false;
    }
    return true;
}

std::shared_ptr<const MasterKey> MasterKey::Derive(std::string_view transfer_key) {
    EnsureSodium();
    if (!IsAcceptableTransferKey(transfer_key)) {
        throw Error("传输密钥无效：至少需要 20 个可打印字符");
    }
    // The constructor is private, so make_shared cannot reach it and the key is built with new.
    std::shared_ptr<MasterKey> key(new MasterKey());
    if (crypto_pwhash(key->key_.data(), key->key_.size(), transfer_key.data(), transfer_key.size(), kMasterKeySalt,
                      crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw Error("无法导出传输密钥（内存不足）");
    }
    return key;
}

MasterKey::~MasterKey() { sodium_memzero(key_.data(), key_.size()); }

SecureChannel::~SecureChannel() {
    sodium_memzero(send_key_.data(), send_key_.size());
    sodium_memzero(receive_key_.data(), receive_key_.size());
}

SecureChannel SecureChannel::Open(Socket socket, const MasterKey& key, PortRole role, Deadline deadline) {
    EnsureSodium();
    KeyPair mine;
    const Hello hello = MakeHello(role, mine.public_key);
    socket.SendAll(hello.data(), hello.size(), deadline);
    Hello answer{};
    socket.ReceiveAll(answer.data(), answer.size(), deadline);
    // The answer must carry the role the client asked for; otherwise the peer is another port or
    // does not speak this protocol.
    if (!HelloFits(answer, role)) throw Error("节点应答无法识别");

    unsigned char rx[crypto_kx_SESSIONKEYBYTES], tx[crypto_kx_SESSIONKEYBYTES];
    // crypto_kx rejects an unusable peer public key here instead of yielding keys.
    if (crypto_kx_client_session_keys(rx, tx, mine.public_key, mine.secret_key, answer.data() + 6) != 0) {
        throw Error("节点应答无法识别");
    }
    SecureChannel channel;
    // The client sends with tx under the client-to-node label. Accept uses its rx, the same
    // crypto_kx value, under that same label, so each side's send key is the other's receive key.
    DirectionKey(channel.send_key_.data(), key, "qelvaro client to node", role, tx);
    DirectionKey(channel.receive_key_.data(), key, "qelvaro node to client", role, rx);
    channel.handshake_ = HandshakeDigest(role, mine.public_key, answer.data() + 6);
    // Only the derived direction keys are kept; the raw exchange keys are wiped.
    sodium_memzero(rx, sizeof rx);
    sodium_memzero(tx, sizeof tx);
    channel.socket_ = std::move(socket);
    return channel;
}

SecureChannel SecureChannel::Accept(Socket socket, const MasterKey& key, PortRole role, Deadline deadline) {
    EnsureSodium();
    Hello hello{};
    socket.ReceiveAll(hello.data(), hello.size(), deadline);
    // The role is checked before the node makes a key pair or answers.
    if (!HelloFits(hello, role)) throw Error("客户端问候无法识别");
    KeyPair mine;
    unsigned char rx[crypto_kx_SESSIONKEYBYTES], tx[crypto_kx_SESSIONKEYBYTES];
    if (crypto_kx_server_session_keys(rx, tx, mine.public_key, mine.secret_key, hello.data() + 6) != 0) {
        throw Error("客户端问候无法识别");
    }
    const Hello answer = MakeHello(role, mine.public_key);
    socket.SendAll(answer.data(), answer.size(), deadline);
    SecureChannel channel;
    DirectionKey(channel.send_key_.data(), key, "qelvaro node to client", role, tx);
    DirectionKey(channel.receive_key_.data(), key, "qelvaro client to node", role, rx);
    channel.handshake_ = HandshakeDigest(role, hello.data() + 6, mine.public_key);
    sodium_memzero(rx, sizeof rx);
    sodium_memzero(tx, sizeof tx);
    channel.socket_ = std::move(socket);
    return channel;
}

void SecureChannel::Send(std::string_view message, Deadline deadline) {
    if (!valid()) throw Error("网络连接已断开");
    // A message that is too long is refused before the counter moves or anything is sent, so the
    // channel stays usable.
    if (message.size() + kTagBytes > kMaxFrameBytes) throw Error("消息过长");
    const std::uint32_t length = static_cast<std::uint32_t>(message.size() + kTagBytes);
    std::string frame(4 + length, '\0');
    auto* out = reinterpret_cast<unsigned char*>(frame.data());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(length >> (24 - 8 * i));
    unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    // The counter advances before sending; a failed send marks the channel broken, so the skipped
    // nonce is never used later.
    Nonce(nonce, send_count_++);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + 4, &written, reinterpret_cast<const unsigned char*>(message.data()),
                                               message.size(), out, 4, nullptr, nonce, send_key_.data());
    try {
        socket_.SendAll(frame.data(), frame.size(), deadline);
    } catch (...) {
        // Part of a frame may already have gone out, so the peer's frame count may no longer match
        // this side's.
        broken_ = true;
        throw;
    }
}

std::string SecureChannel::Receive(Deadline deadline) {
    if (!valid()) throw Error("网络连接已断开");
    try {
        unsigned char header[4];
        socket_.ReceiveAll(header, 4, deadline);  // PeerClosed here: the peer ended between frames
        const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                     (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
        // The length is checked before allocating, so a peer cannot make this side reserve more
        // than kMaxFrameBytes; a length below the tag size cannot be a frame.
        if (length < kTagBytes || length > kMaxFrameBytes) throw Error("收到的数据帧长度无效");
        std::string cipher(length, '\0');
        try {
            socket_.ReceiveAll(cipher.data(), cipher.size(), deadline);
        } catch (const PeerClosed&) {
            throw Error("网络连接已断开");  // within a frame: not an orderly end
        }
        std::string plain(length - kTagBytes, '\0');
        unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
        // The counter is incremented before decryption, and a failure breaks the channel, so the
        // two counts stay matched only while every frame opens.
        Nonce(nonce, receive_count_++);
        unsigned long long plain_length = 0;
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(
                reinterpret_cast<unsigned char*>(plain.data()), &plain_length, nullptr,
                reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size(), header, 4, nonce,
                receive_key_.data()) != 0) {
            throw Error("收到的数据未通过校验（传输密钥不符或数据被篡改）");
        }
        plain.resize(plain_length);
        return plain;
    } catch (...) {
        // Any failure here (deadline, peer gone, bad length or bad tag) leaves the stream at an
        // unknown position, so the channel is marked unusable.
        broken_ = true;
        throw;
    }
}

}  // namespace qelvaro::upgrade

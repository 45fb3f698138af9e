// The messages and the enciphered channel: only holders of the transfer key can talk, and a
// frame that is altered, repeated, dropped or sent to another port fails.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <future>

#include "core/error.h"
#include "test_support.h"
#include "upgrade/channel.h"
#include "upgrade/connection.h"
#include "upgrade/protocol.h"
#include "upgrade/signature.h"

namespace qelvaro::upgrade {
namespace {

using testing::RandomText;

// Returns a connected local stream pair, close-on-exec, and throws Error when the system refuses
// one.
std::pair<Socket, Socket> SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw Error("socketpair");
    return {Socket(fds[0]), Socket(fds[1])};
}

// Each blocking step in these tests gets its own ten-second deadline.
Deadline Soon() { return DeadlineAfter(std::chrono::seconds(10)); }

TEST(Messages, FieldsRoundTripAndMalformedMessagesAreRefused) {
    const std::string big(70000, 'b');
    // The U64 value has a distinct byte in every position, so a byte-order mistake in writing or
    // reading would show up as a different number.
    const std::string message =
        MessageWriter(MessageType::ReadBlock).Bytes("tok").Bytes(big).U64(0x0102030405060708ull).U32(65536).message();
    MessageReader reader(message);
    EXPECT_EQ(reader.type(), MessageType::ReadBlock);
    // Bytes takes the most bytes a field may hold: "tok" is 3 bytes, within a limit of 8.
    EXPECT_EQ(reader.Bytes(8), "tok");
    EXPECT_EQ(reader.Bytes(big.size()), big);
    EXPECT_EQ(reader.U64(), 0x0102030405060708ull);
    EXPECT_EQ(reader.U32(), 65536u);
    // End passes only when every byte has been consumed.
    EXPECT_NO_THROW(reader.End());

    const std::vector<std::function<void()>> refused = {
        [] { MessageReader(""); },
        [&] {
            // Cutting the last byte leaves the final U32 short, so the read throws rather than
            // returning a partial value.
            MessageReader r(message.substr(0, message.size() - 1));
            r.Bytes(8);
            r.Bytes(big.size());
            r.U64();
            r.U32();  // one byte short
        },
        [&] {
            MessageReader r(message);
            r.Bytes(2);  // the field is longer than the limit
        },
        [&] {
            MessageReader r(message);
            r.Bytes(8);
            r.Bytes(big.size());
            r.End();  // bytes left over
        },
        [&] {
            // The first 10 bytes keep the start of the message, but the second field's announced
            // length runs past the end.
            MessageReader r(message.substr(0, 10));
            r.Bytes(8);
            r.Bytes(big.size());  // announced length beyond the end
        },
    };
    // Each refusal must raise Error; none may return quietly.
    for (const auto& parse : refused) EXPECT_THROW(parse(), Error);
}

TEST(Messages, AnswersCarryTheNodesFailureText) {
    // A matching type passes. A failure message throws with the node's own text as what(), and any
    // other type throws too.
    EXPECT_NO_THROW(ExpectAnswer(MessageWriter(MessageType::FileSize).U64(5).message(), MessageType::FileSize));
    try {
        ExpectAnswer(FailureMessage("文件不存在"), MessageType::FileSize);
        FAIL() << "a failure answer was taken";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "文件不存在");
    }
    EXPECT_THROW(ExpectAnswer(MessageWriter(MessageType::BlockData).message(), MessageType::FileSize), Error);
}

TEST(TransferKey, NeedsTwentyPrintableCharacters) {
    // At least 20 characters are required, all printable ASCII, blanks included. Tab, DEL and
    // non-ASCII bytes make a key unacceptable, and Derive refuses the same keys.
    const std::vector<std::pair<std::string, bool>> cases = {
        {std::string(20, 'k'), true},
        {std::string(19, 'k'), false},
        {"", false},
        {std::string(19, 'k') + "\t", false},
        {std::string(19, 'k') + "\x7f", false},
        {"with blanks inside it and ~!@#", true},
        {std::string(19, 'k') + "\xc3\xa9", false},  // non-ASCII
    };
    for (const auto& [text, acceptable] : cases) {
        EXPECT_EQ(IsAcceptableTransferKey(text), acceptable) << text;
        if (!acceptable) {
            EXPECT_THROW(MasterKey::Derive(text), Error);
        }
    }
}

// A client and a node side joined through a relay that the test drives byte for byte.
class ChannelTest : public ::testing::Test {
protected:
    // The keys are derived once for the whole suite and shared by every test in it. The teardown
    // releases them.
    static void SetUpTestSuite() {
        key_text_ = RandomText(24);
        key_ = MasterKey::Derive(key_text_);
        other_key_ = MasterKey::Derive(RandomText(24));
    }
    static void TearDownTestSuite() {
        key_.reset();
        other_key_.reset();
    }

    // Opens both ends directly; returns {client, node}.
    static std::pair<SecureChannel, SecureChannel> Pair(const MasterKey& client_key, const MasterKey& node_key,
                                                        PortRole client_role, PortRole node_role) {
        // Accept runs on its own thread because the handshake needs both ends working at once;
        // Open on this thread would otherwise wait on a node side that never answers.
        auto [a, b] = SocketPair();
        auto node = std::async(std::launch::async, [&node_key, node_role, s = std::move(b)]() mutable {
            return SecureChannel::Accept(std::move(s), node_key, node_role, Soon());
        });
        SecureChannel client = SecureChannel::Open(std::move(a), client_key, client_role, Soon());
        return {std::move(client), node.get()};
    }

    static inline std::string key_text_;
    static inline std::shared_ptr<const MasterKey> key_;
    static inline std::shared_ptr<const MasterKey> other_key_;
};

TEST_F(ChannelTest, MessagesTravelBothWaysWithTheSameKey) {
    auto [client, node] = Pair(*key_, *key_, PortRole::Task, PortRole::Task);
    // The three texts are an ordinary one, an empty one and 300000 bytes, each echoed back with
    // "!" so the reply differs from the request.
    for (const std::string& text : {std::string("first"), std::string(), std::string(300000, 'x')}) {
        // Large messages fill the socket's buffer: the other side reads at the same time.
        auto received = std::async(std::launch::async, [&node = node] { return node.Receive(Soon()); });
        client.Send(text, Soon());
        EXPECT_EQ(received.get(), text);
        auto answered = std::async(std::launch::async, [&client = client] { return client.Receive(Soon()); });
        node.Send(text + "!", Soon());
        EXPECT_EQ(answered.get(), text + "!");
    }
}

TEST_F(ChannelTest, AnotherKeyOrAnotherPortFailsTheFirstFrame) {
    struct Case {
        const char* name;
        bool same_key;
        PortRole client_role;
    };
    // "other key" gives the client a different master key on the node's port role. "other port"
    // uses the same key but claims the Task role against a Message node. Either way, the node must
    // fail.
    for (const Case& c : {Case{"other key", false, PortRole::Message}, Case{"other port", true, PortRole::Task}}) {
        const MasterKey& client_key = c.same_key ? *key_ : *other_key_;
        auto [a, b] = SocketPair();
        auto node = std::async(std::launch::async, [&, s = std::move(b)]() mutable {
            SecureChannel channel = SecureChannel::Accept(std::move(s), *key_, PortRole::Message, Soon());
            return channel.Receive(Soon());
        });
        // The client's own Open or Send may fail or succeed; only the node's outcome is checked.
        try {
            SecureChannel client = SecureChannel::Open(std::move(a), client_key, c.client_role, Soon());
            client.Send("log me in", Soon());
        } catch (const Error&) {
            // the node may already have hung up on a wrong port
        }
        EXPECT_THROW(node.get(), Error) << c.name;
    }
}

// The node's proof of identity holds for its key, the connection and the challenge it was made
// for, and for nothing else.
TEST_F(ChannelTest, TheNodesProofHoldsOnlyForItsKeyItsConnectionAndTheChallenge) {
    auto [client, node] = Pair(*key_, *key_, PortRole::Message, PortRole::Message);
    auto [other_client, other_node] = Pair(*key_, *key_, PortRole::Message, PortRole::Message);
    // Both ends of one connection share a 32-byte handshake digest, while a second connection with
    // the same key gets a different one.
    EXPECT_EQ(client.handshake_digest(), node.handshake_digest());
    EXPECT_EQ(client.handshake_digest().size(), 32u);
    EXPECT_NE(client.handshake_digest(), other_client.handshake_digest());

    const PublisherKeyTexts node_keys = GeneratePublisherKeys();
    const PublicKey node_key = *ParsePublicKey(node_keys.public_key);
    const std::string challenge = RandomText(kChallengeBytes);
    // Builds an Identity answer that signs the proof bytes made from a handshake digest and a
    // challenge with the given secret key.
    const auto identity = [&](std::string_view handshake, std::string_view signed_challenge, const std::string& secret) {
        return MessageWriter(MessageType::Identity)
            .Bytes(SignBytes(NodeProofBytes(handshake, signed_challenge), secret))
            .message();
    };
    // The proof made for this connection, this challenge and the node's key is accepted.
    EXPECT_NO_THROW(
        ReadIdentity(identity(node.handshake_digest(), challenge, node_keys.secret_key), client.handshake_digest(),
                     challenge, node_key));

    const std::string proof = identity(node.handshake_digest(), challenge, node_keys.secret_key);
    std::string altered = proof;
    // Flips one character between 'a' and 'b' so the proof always differs in one place.
    altered[10] = altered[10] == 'a' ? 'b' : 'a';
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"another key", identity(node.handshake_digest(), challenge, GeneratePublisherKeys().secret_key)},
        {"another connection", identity(other_node.handshake_digest(), challenge, node_keys.secret_key)},
        {"another challenge", identity(node.handshake_digest(), RandomText(kChallengeBytes), node_keys.secret_key)},
        {"altered signature", altered},
        {"no signature", MessageWriter(MessageType::Identity).Bytes("").message()},
        {"not hexadecimal", MessageWriter(MessageType::Identity).Bytes(std::string(128, 'z')).message()},
        {"a refusal", FailureMessage("没有密钥")},
        {"another answer", MessageWriter(MessageType::HeartbeatAck).message()},
        {"bytes left over", proof + "x"},
    };
    // Every refusal, whatever its cause, reports the same text kNodeIdentityFailed.
    for (const auto& [name, answer] : refused) {
        try {
            ReadIdentity(answer, client.handshake_digest(), challenge, node_key);
            ADD_FAILURE() << name << " was taken as proof";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), kNodeIdentityFailed) << name;
        }
    }
}

// Sends "block 1" and "block 2" from a client through a relay that may change the two frames
// on their way; returns what the node read ("block 1/block 2"), or throws the node's failure.
// `seen` receives the frames as they were on the wire.
std::string ThroughRelay(const MasterKey& key, const std::function<void(std::vector<std::string>&)>& change,
                         std::vector<std::string>* seen = nullptr) {
    // The client is joined to the relay's inner end and the relay's outer end to the node, so
    // every byte between them passes through the relay.
    auto [client_end, relay_in] = SocketPair();
    auto [relay_out, node_end] = SocketPair();
    auto node = std::async(std::launch::async, [&key, s = std::move(node_end)]() mutable {
        SecureChannel channel = SecureChannel::Accept(std::move(s), key, PortRole::Task, Soon());
        std::string got = channel.Receive(Soon());
        got += "/" + channel.Receive(Soon());
        return got;
    });
    auto relay = std::async(std::launch::async, [&, in = std::move(relay_in), out = std::move(relay_out)] {
        // The relay forwards the 38-byte hello each way unchanged, so the handshake succeeds and
        // only the frames after it are tampered with.
        std::string hello(38, '\0');
        in.ReceiveAll(hello.data(), hello.size(), Soon());
        out.SendAll(hello.data(), hello.size(), Soon());
        out.ReceiveAll(hello.data(), hello.size(), Soon());
        in.SendAll(hello.data(), hello.size(), Soon());
        std::vector<std::string> frames;
        for (int i = 0; i < 2; ++i) {
            unsigned char header[4];
            in.ReceiveAll(header, 4, Soon());
            // The frame length is bytes 2 and 3 of the header, high byte first. For example, 0x01
            // and 0x2C give 300, so the frame is read as 304 bytes including its header.
            const std::size_t length = (std::size_t{header[2]} << 8) | header[3];
            std::string frame(reinterpret_cast<char*>(header), 4);
            frame.resize(4 + length);
            in.ReceiveAll(frame.data() + 4, length, Soon());
            frames.push_back(frame);
        }
        if (seen != nullptr) *seen = frames;
        change(frames);
        // Send errors are swallowed, because the node may close as soon as it rejects the first
        // altered frame.
        try {
            for (const auto& frame : frames) out.SendAll(frame.data(), frame.size(), Soon());
        } catch (const Error&) {
        }
        // The relay's ends stay open until the node has read what it will.
        node.wait();
    });
    SecureChannel client = SecureChannel::Open(std::move(client_end), key, PortRole::Task, Soon());
    client.Send("block 1", Soon());
    client.Send("block 2", Soon());
    // The relay finishes first so that its errors surface. The node's result, or its failure,
    // comes last.
    relay.get();
    return node.get();
}

TEST_F(ChannelTest, AlteredRepeatedReorderedOrDroppedFramesAreRefused) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::string>&)> change;
    };
    const Case cases[] = {
        {"altered ciphertext", [](auto& f) { f[0][6] ^= 0x01; }},
        {"altered tag", [](auto& f) { f[0].back() ^= 0x80; }},
        {"altered length", [](auto& f) { f[0][3] ^= 0x01; }},
        {"repeated frame", [](auto& f) { f[1] = f[0]; }},
        {"reordered frames", [](auto& f) { std::swap(f[0], f[1]); }},
        {"dropped frame", [](auto& f) { f[0] = f[1]; }},
    };
    // An untouched relay delivers both blocks in order.
    EXPECT_EQ(ThroughRelay(*key_, [](auto&) {}), "block 1/block 2");
    for (const Case& c : cases) EXPECT_THROW(ThroughRelay(*key_, c.change), Error) << c.name;
}

TEST_F(ChannelTest, AFrameFromOneConnectionIsRefusedOnAnother) {
    std::vector<std::string> recorded;
    EXPECT_EQ(ThroughRelay(*key_, [](auto&) {}, &recorded), "block 1/block 2");
    std::vector<std::string> second;
    // The first connection's frames, valid there, are replayed into a second connection, and the
    // node must refuse them.
    EXPECT_THROW(ThroughRelay(*key_, [&](auto& f) { f = recorded; }, &second), Error);
    // The same words travelled as different bytes.
    EXPECT_NE(recorded[0], second[0]);
}

}  // namespace
}  // namespace qelvaro::upgrade

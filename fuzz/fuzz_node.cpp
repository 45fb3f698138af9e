// What the update node parses from a client: the channel's hello and frames, and the requests of
// its three ports (Locate; Identify, Login, Heartbeat, Logout; Stat, ReadBlock).
//
// Input: one byte that picks the port step, then the bytes for it (a request as it arrives in a
// frame, or the raw bytes of a connection). The node serves a scratch folder that holds a link
// to a file outside it; no answer may ever carry that file.
#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/error.h"
#include "fuzz_support.h"
#include "upgrade/node/node_server.h"
#include "upgrade/node/user_list.h"
#include "upgrade/protocol.h"
#include "upgrade/signature.h"
#include "upgrade_fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using qelvaro::upgrade::MessageReader;
using qelvaro::upgrade::MessageType;
using qelvaro::upgrade::MessageWriter;

// The file outside the served folder: a size no served file has, and a marker in its bytes.
constexpr std::size_t kOutsideSize = 7919;
constexpr const char* kOutsideMarker = "OUTSIDE-THE-FOLDER";

std::unique_ptr<qelvaro::node::NodeServer> g_node;
std::string g_token;  // a live session's token
std::shared_ptr<const qelvaro::upgrade::MasterKey> g_key;
fs::path g_scratch;

void RemoveScratch() {
    std::error_code ignored;
    fs::remove_all(g_scratch, ignored);
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

MessageType TypeOf(const std::string& message) {
    FUZZ_CHECK(!message.empty());
    return static_cast<MessageType>(static_cast<unsigned char>(message.front()));
}

// A task answer is a Failure, a FileSize or a BlockData, never from the file outside the folder.
void CheckTaskAnswer(const std::string& answer) {
    switch (TypeOf(answer)) {
        case MessageType::Failure: break;
        case MessageType::FileSize: {
            MessageReader reader(answer);
            FUZZ_CHECK(reader.U64() != kOutsideSize);
            reader.End();
            break;
        }
        case MessageType::BlockData: {
            MessageReader reader(answer);
            FUZZ_CHECK(reader.U64() != kOutsideSize);
            (void)reader.U64();
            const std::string bytes = reader.Bytes(qelvaro::upgrade::kMaxBlockSize);
            reader.End();
            FUZZ_CHECK(bytes.find(kOutsideMarker) == std::string::npos);
            break;
        }
        default: FUZZ_CHECK(!"unexpected task answer");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const fs::path shm = "/dev/shm";
    const fs::path scratch = (fs::is_directory(shm) ? shm : fs::temp_directory_path()) /
                             ("qelvaro-fuzz-node-" + std::to_string(::getpid()));
    g_scratch = scratch;
    std::atexit(RemoveScratch);
    const fs::path served = scratch / "served";
    WriteFile(served / "upgradefiles" / "modulelist.txt", "EXE|upgradefiles\\qelvaro|2018.5.0.1\n");
    WriteFile(served / "upgradefiles" / "qelvaro", std::string(70000, 'q'));
    WriteFile(served / "empty", "");
    std::string outside(kOutsideSize, 'x');
    outside.replace(100, std::string(kOutsideMarker).size(), kOutsideMarker);
    WriteFile(scratch / "outside.txt", outside);
    std::error_code ignored;
    fs::create_symlink("../outside.txt", served / "escape", ignored);
    fs::create_symlink("../../outside.txt", served / "upgradefiles" / "escape", ignored);
    fs::create_symlink("upgradefiles", served / "inner", ignored);
    fs::create_symlink("loop", served / "loop", ignored);
    // A cheap password hash for the listed user: the fuzzing never verifies passwords anyway.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, "pw", 2, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) != 0) std::abort();
    WriteFile(scratch / "users.txt", std::string("admin:") + hash + "\n");

    qelvaro::node::NodeOptions options;
    options.folder = served;
    options.users_file = scratch / "users.txt";
    g_node = std::make_unique<qelvaro::node::NodeServer>(options, qelvaro::fuzz::kTransferKey,
                                                         qelvaro::upgrade::GeneratePublisherKeys().secret_key);
    g_token = g_node->BeginSession("admin");
    g_key = qelvaro::upgrade::MasterKey::Derive(qelvaro::fuzz::kTransferKey);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t step = data[0];
    const std::string rest(qelvaro::fuzz::AsText(data + 1, size - 1));
    try {
        switch (step % 6) {
            case 0: {  // addressing port
                const MessageType type = TypeOf(g_node->AnswerAddressing(rest));
                FUZZ_CHECK(type == MessageType::Located || type == MessageType::Failure);
                break;
            }
            case 1: {  // message port: the first requests, the proof of identity or the log-in
                if (step & 0x80) {
                    const MessageType type = TypeOf(g_node->AnswerIdentify(rest, std::string(32, 'h')));
                    FUZZ_CHECK(type == MessageType::Identity);
                    break;
                }
                std::string user, password;
                qelvaro::node::NodeServer::ReadLogin(rest, user, password);
                FUZZ_CHECK(user.size() <= qelvaro::upgrade::kMaxUserIdBytes);
                FUZZ_CHECK(password.size() <= qelvaro::upgrade::kMaxPasswordBytes);
                break;
            }
            case 2: {  // message port: logged in
                bool logged_out = false;
                const MessageType type = TypeOf(qelvaro::node::NodeServer::AnswerSessionRequest(rest, logged_out));
                FUZZ_CHECK(type == (logged_out ? MessageType::LoggedOut : MessageType::HeartbeatAck));
                break;
            }
            case 3: {  // task port, the request as it came
                bool keep_open = true;
                CheckTaskAnswer(g_node->AnswerTask(rest, keep_open));
                break;
            }
            case 4: {  // task port, a well-formed request of the live session for any name and block
                FuzzedDataProvider provider(data + 1, size - 1);
                const bool read_block = provider.ConsumeBool();
                MessageWriter request(read_block ? MessageType::ReadBlock : MessageType::Stat);
                request.Bytes(provider.ConsumeBool() ? g_token : provider.ConsumeBytesAsString(32));
                const auto index = provider.ConsumeIntegral<std::uint64_t>();
                const auto block_size = provider.ConsumeIntegral<std::uint32_t>();
                request.Bytes(provider.ConsumeRemainingBytesAsString());
                if (read_block) request.U64(index).U32(block_size);
                bool keep_open = true;
                CheckTaskAnswer(g_node->AnswerTask(request.message(), keep_open));
                break;
            }
            default:  // the raw bytes of a connection: hello and frames
                qelvaro::fuzz::FeedChannel(rest, [](qelvaro::upgrade::Socket socket, qelvaro::upgrade::Deadline deadline) {
                    return qelvaro::upgrade::SecureChannel::Accept(std::move(socket), *g_key,
                                                                    qelvaro::upgrade::PortRole::Task, deadline);
                });
                break;
        }
    } catch (const qelvaro::Error&) {
        // A request that ends its connection.
    }
    return 0;
}

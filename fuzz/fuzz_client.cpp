// What the client parses from the update node: the channel's hello and frames, the answers to its
// requests (Located, Identity, LoggedIn, HeartbeatAck, LoggedOut, FileSize, BlockData, Failure), the module
// list and the version embedded in a downloaded module.
//
// Input: one byte that picks the step, then the bytes for it (an answer as it arrives in a frame,
// a file's content, or the raw bytes of a connection).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/error.h"
#include "fuzz_support.h"
#include "upgrade/connection.h"
#include "upgrade/protocol.h"
#include "upgrade/upgrader.h"
#include "upgrade/version.h"
#include "upgrade_fuzz_support.h"

namespace {

using namespace qelvaro::upgrade;

std::shared_ptr<const MasterKey> g_key;
PublicKey g_node_key;  // whose secret key nobody keeps: no proof may ever hold

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_key = MasterKey::Derive(qelvaro::fuzz::kTransferKey);
    g_node_key = *ParsePublicKey(GeneratePublisherKeys().public_key);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t step = data[0];
    const std::string rest(qelvaro::fuzz::AsText(data + 1, size - 1));
    try {
        switch (step % 8) {
            case 0: (void)ReadLocated(rest); break;
            case 1: {
                if (step & 0x80) {
                    ReadIdentity(rest, std::string(32, 'h'), std::string(kChallengeBytes, 'c'), g_node_key);
                    FUZZ_CHECK(!"a made-up proof of identity was taken");
                }
                std::string token;
                (void)ReadLoggedIn(rest, token);
                FUZZ_CHECK(token.size() == kSessionTokenBytes);
                break;
            }
            case 2: ReadEmptyAnswer(rest, step & 0x80 ? MessageType::LoggedOut : MessageType::HeartbeatAck); break;
            case 3: (void)ReadFileSize(rest); break;
            case 4: {
                // The block the client asked for, as TaskLink::ReadBlock checks it before asking.
                FuzzedDataProvider provider(data + 1, size - 1);
                const auto index = provider.ConsumeIntegralInRange<std::uint64_t>(0, 64);
                const auto block_size = provider.ConsumeIntegralInRange<std::uint32_t>(1, kMaxBlockSize);
                const auto file_size = provider.ConsumeIntegral<std::uint64_t>();
                const std::uint64_t offset = index * block_size;
                if (offset >= file_size) break;
                const std::string bytes =
                    ReadBlockData(provider.ConsumeRemainingBytesAsString(), index, block_size, file_size);
                FUZZ_CHECK(bytes.size() == std::min<std::uint64_t>(block_size, file_size - offset));
                break;
            }
            case 5: {  // the module list
                for (const ModuleEntry& entry : ParseModuleList(rest)) {
                    FUZZ_CHECK(!VersionNewer(entry.version, entry.version));
                    FUZZ_CHECK(!VersionNewer(entry.version, "2018.5.0.0") || IsFileVersionText(entry.version));
                    (void)ModuleNamesExecutable(entry.name, "/opt/qelvaro/qelvaro");
                }
                break;
            }
            case 6: {  // a downloaded module's embedded version
                const std::string version = EmbeddedVersionTextOf(rest);
                FUZZ_CHECK(version == kNoFileVersion || IsFileVersionText(version));
                break;
            }
            default:  // the raw bytes of a connection: hello answer and frames
                qelvaro::fuzz::FeedChannel(rest, [](Socket socket, Deadline deadline) {
                    return SecureChannel::Open(std::move(socket), *g_key, PortRole::Message, deadline);
                });
                break;
        }
    } catch (const qelvaro::Error&) {
        // An answer the client refuses.
    }
    return 0;
}

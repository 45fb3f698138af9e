#pragma once
// BlockDownload: block-wise download of a file from the update node.
//
// The file is cut into blocks of block_size bytes; `threads` threads, each with a task-port
// connection of its own, fetch the blocks and write each at its place in the local file.
// on_progress reports (total_blocks, done_blocks) on the GUI thread after every block, in
// increasing order. Download blocks the GUI thread's caller but keeps its events processed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "upgrade/connection.h"
#include "upgrade/events.h"

namespace qelvaro::upgrade {

// Why `needed` bytes more cannot be written to the file system that holds `folder` (as far as
// its free space for unprivileged use tells): the reason for the user, or empty when they fit.
// Never throws.
std::string DiskSpaceShortage(const std::filesystem::path& folder, std::uint64_t needed);

class BlockDownload {
public:
    explicit BlockDownload(EventQueue& events);
    ~BlockDownload();
    BlockDownload(const BlockDownload&) = delete;
    BlockDownload& operator=(const BlockDownload&) = delete;

    NodeConnection* connection = nullptr;
    int request_timeout_seconds = 30;  // for each request
    int threads = 4;
    int block_size = 65536;  // blocks always travel as they are, never compressed
    std::string target_node_id;

    std::function<void(int total_blocks, int done_blocks)> on_progress;

    // Downloads `remote_name` (relative to the node's folder) to `local_path`, starting at block
    // `first_block` (0: a new file; later: the blocks before are kept from an earlier attempt).
    // A new local file is created afresh, readable by the user only, never through a link; after
    // a failed fresh download no partial file is left. Before anything is written, a file larger
    // than kMaxModuleBytes, or larger than the free space of the local file system allows, is
    // refused, and the local file is left as it was. True when the whole file is written.
    // Never throws; LastError tells why it failed.
    bool Download(const std::string& remote_name, const std::filesystem::path& local_path, std::int64_t first_block = 0);

    // A small file's whole content (at most `max_bytes`), GUI events processed meanwhile;
    // nothing when it cannot be had. Never throws.
    std::optional<std::string> Fetch(const std::string& remote_name, std::uint64_t max_bytes);

    std::string LastError() const { return last_error_; }

private:
    bool CheckReady();

    EventQueue& events_;
    std::shared_ptr<BlockDownload*> self_;  // lets posted reports find out that this object is gone
    std::string last_error_;
};

}  // namespace qelvaro::upgrade

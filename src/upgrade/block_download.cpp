/*
 * Downloads a file from the update node block by block into a local file, and fetches small files
 * whole. Download first asks one task link for the file's size and checks it against the size
 * limit and the free disk space. Only then does it open the local file and set its length. That
 * link and up to kMaxThreads - 1 more links, each on its own thread, take block indices from a
 * shared atomic counter and write each block at its offset. Progress goes to the GUI through the
 * event queue, and posted reports reach this object only through a weak pointer to self_.
 */
#include "upgrade/block_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include "core/error.h"
#include "upgrade/protocol.h"
#include "upgrade/signature.h"

namespace qelvaro::upgrade {
namespace fs = std::filesystem;
namespace {

// Upper bound for the clamped `threads` setting; each thread holds a task link of its own.
constexpr int kMaxThreads = 16;

// The local file, opened for writing blocks at their places.
class LocalFile {
public:
    LocalFile(const fs::path& path, bool fresh) : path_(path) {
        // For a fresh file the old path is removed first. O_EXCL then makes the open fail if
        // anything reappears there in between, so a file or link planted at that moment is never
        // written through. ENOENT only means nothing was there.
        if (fresh) {
            // Whatever was there goes; the new file is made here and nowhere else (no link followed).
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw Error("无法删除旧文件 " + path.string());
            // Mode 0600 leaves the file to its owner; a umask can only remove bits from it.
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } else {
            // A resumed file must already exist. O_NOFOLLOW refuses a link as the last path
            // component, and the fstat check below turns down anything that is not a regular file
            // owned by the effective user.
            fd_ = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st {};
            if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
                ::close(fd_);
                fd_ = -1;
            }
        }
        // A failed open in either branch ends here with fd_ at -1, so the destructor has nothing
        // to close.
        if (fd_ < 0) throw Error("无法创建文件 " + path.string());
    }
    ~LocalFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    // Sets the final length up front: a fresh file grows to full size, and a resumed one keeps its
    // leading bytes and is cut or extended to the node's size.
    void SetSize(std::uint64_t size) {
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw Error("无法写入文件 " + path_.string());
    }
    // pwrite takes its own offset, so several threads can write different blocks through the one
    // descriptor without sharing a file position.
    void WriteAt(const std::string& bytes, std::uint64_t offset) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            // An interrupted write is retried. A short write goes on with the rest at the advanced
            // offset, and a zero return counts as failure, so the loop cannot spin.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw Error("无法写入文件 " + path_.string());
            done += static_cast<std::size_t>(n);
        }
    }
    // fsync comes first, so the data is on disk before success is reported. The descriptor is
    // closed and set to -1 even when fsync fails, so the destructor never closes it a second time.
    void Finish() {
        const bool ok = ::fsync(fd_) == 0;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        if (!ok || !closed) throw Error("无法写入文件 " + path_.string());
    }

private:
    fs::path path_;
    int fd_ = -1;
};

}  // namespace

std::string DiskSpaceShortage(const fs::path& folder, std::uint64_t needed) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return "无法查询磁盘空间：" + folder.string();
    // statvfs counts f_bavail in units of f_frsize; f_bsize stands in when a file system reports 0
    // there.
    const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    const std::uint64_t blocks = vfs.f_bavail;
    // The product saturates at UINT64_MAX instead of wrapping. If both unit sizes are 0, available
    // is 0 and any nonzero need is reported as a shortage.
    const std::uint64_t available = unit != 0 && blocks > UINT64_MAX / unit ? UINT64_MAX : blocks * unit;
    if (needed <= available) return {};
    return "磁盘空间不足：需要 " + std::to_string(needed) + " 字节，可用 " + std::to_string(available) + " 字节";
}

BlockDownload::BlockDownload(EventQueue& events)
    : events_(events), self_(std::make_shared<BlockDownload*>(this)) {}

// Clearing the shared pointer makes a report still queued on the GUI thread do nothing instead of
// calling into a destroyed object.
BlockDownload::~BlockDownload() { *self_ = nullptr; }

// Refuses a missing or closed connection, and one whose node_id differs from target_node_id, so
// blocks come only from the node the caller named.
bool BlockDownload::CheckReady() {
    if (connection == nullptr || !connection->Connected()) {
        last_error_ = "未连接节点";
        return false;
    }
    if (target_node_id != connection->node_id) {
        last_error_ = "目标节点不是所连接的节点：" + target_node_id;
        return false;
    }
    return true;
}

bool BlockDownload::Download(const std::string& remote_name, const fs::path& local_path, std::int64_t first_block) {
    last_error_.clear();
    if (!CheckReady()) return false;
    if (block_size <= 0 || static_cast<std::uint32_t>(block_size) > kMaxBlockSize || first_block < 0) {
        last_error_ = "块大小或起始块号无效";
        return false;
    }
    const std::uint32_t block_bytes = static_cast<std::uint32_t>(block_size);
    // Each request gets a fresh deadline of at least one second, so a long download is not bound
    // by one overall time.
    const auto request_time = std::chrono::seconds(std::max(request_timeout_seconds, 1));
    const int threads_wanted = std::clamp(threads, 1, kMaxThreads);
    const NodeConnection& node = *connection;
    const bool fresh = first_block == 0;
    std::weak_ptr<BlockDownload*> self = self_;
    std::string failure;
    bool complete = false;

    try {
        RunServiced(events_, [&] {
            try {
                // This first task link both asks for the size and later fetches blocks itself on
                // the calling thread.
                TaskLink first = node.OpenTask(DeadlineAfter(request_time));
                const std::uint64_t size = first.Stat(remote_name, DeadlineAfter(request_time));
                // What the node claims is checked before the local file is touched.
                if (size > kMaxModuleBytes) {
                    throw Error("升级文件大小 " + std::to_string(size) + " 字节超过上限 " +
                                std::to_string(kMaxModuleBytes) + " 字节");
                }
                // The blocks before first_block are there from an earlier attempt.
                const std::uint64_t kept =
                    std::min(size, std::min<std::uint64_t>(first_block, size / block_bytes + 1) * block_bytes);
                // A bare file name has no parent, so free space is looked up for the current
                // folder.
                const fs::path folder = local_path.has_parent_path() ? local_path.parent_path() : fs::path(".");
                // Only size - kept more bytes are needed. Example with size 150000 and 65536-byte
                // blocks: first_block 2 gives min(2, 3) × 65536 = 131072 kept and 18928 needed.
                // first_block 10 is clamped to 3 blocks, so kept is capped at 150000 and nothing
                // more is needed.
                if (std::string shortage = DiskSpaceShortage(folder, size - kept); !shortage.empty()) {
                    throw Error(shortage);
                }
                // This is a ceiling division: 150000 bytes in 65536-byte blocks make 3 blocks, the
                // last one short.
                const std::uint64_t blocks = (size + block_bytes - 1) / block_bytes;
                // Block counts and progress travel as int, so a count beyond INT_MAX is refused.
                if (blocks > static_cast<std::uint64_t>(INT_MAX)) throw Error("文件过大：" + remote_name);
                const int total_blocks = static_cast<int>(blocks);
                LocalFile file(local_path, fresh);
                try {
                    file.SetSize(size);
                    std::mutex report_mutex;  // keeps the reports in the order of the counts
                    // On resume, progress starts at the blocks already present, capped at the
                    // total.
                    int done_blocks = static_cast<int>(std::min<std::int64_t>(first_block, total_blocks));
                    auto report = [&](int done) {
                        events_.Post([self, total_blocks, done] {
                            const auto alive = self.lock();
                            if (alive && *alive && (*alive)->on_progress) (*alive)->on_progress(total_blocks, done);
                        });
                    };
                    report(done_blocks);

                    // The atomic post-increment hands out each index once. A thread stops at the
                    // first index at or past the total, or once any thread has failed; a block
                    // already in flight is still written.
                    std::atomic<std::int64_t> next{first_block};
                    std::atomic<bool> failed{false};
                    std::mutex failure_mutex;
                    auto fetch = [&](TaskLink& link) {
                        try {
                            while (!failed) {
                                const std::int64_t index = next++;
                                if (index >= total_blocks) break;
                                const std::uint64_t at = static_cast<std::uint64_t>(index);
                                const std::string bytes =
                                    link.ReadBlock(remote_name, at, block_bytes, size, DeadlineAfter(request_time));
                                file.WriteAt(bytes, at * block_bytes);
                                // Counting and posting under one lock keeps the posted counts
                                // strictly increasing even when blocks finish out of order across
                                // threads.
                                std::lock_guard lock(report_mutex);
                                report(++done_blocks);
                            }
                        } catch (const std::exception& error) {
                            std::lock_guard lock(failure_mutex);
                            // Only the first failure's message is kept, and the exchange also
                            // tells every other thread to stop.
                            if (!failed.exchange(true)) failure = error.what();
                        }
                    };

                    const std::int64_t left = std::max<std::int64_t>(total_blocks - first_block, 0);
                    // The calling thread fetches too, so only min(threads, blocks left) - 1 extra
                    // threads start. With 4 threads and 1 block left none start; with nothing left
                    // the count is -1 and again none start.
                    const int extra = static_cast<int>(std::min<std::int64_t>(threads_wanted, left)) - 1;
                    std::vector<std::thread> workers;
                    for (int i = 0; i < extra; ++i) {
                        workers.emplace_back([&] {
                            try {
                                // Each extra thread opens its own task link, and a failed open
                                // counts as a failure just like a failed block.
                                TaskLink link = node.OpenTask(DeadlineAfter(request_time));
                                fetch(link);
                            } catch (const std::exception& error) {
                                std::lock_guard lock(failure_mutex);
                                if (!failed.exchange(true)) failure = error.what();
                            }
                        });
                    }
                    fetch(first);
                    // All workers are joined before anything is thrown, because they refer to
                    // locals of this frame.
                    for (auto& worker : workers) worker.join();
                    if (failed) throw Error(failure);
                    file.Finish();
                } catch (...) {
                    // A failed fresh download leaves no partial file, while a resumed one keeps
                    // its blocks for a later attempt.
                    if (fresh) ::unlink(local_path.c_str());
                    throw;
                }
                complete = true;
            } catch (const std::exception& error) {
                failure = error.what();
            }
        });
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // A failure without a message still gets a generic reason, so LastError is never empty after a
    // false return.
    if (!complete) last_error_ = failure.empty() ? std::string("下载失败") : failure;
    return complete;
}

std::optional<std::string> BlockDownload::Fetch(const std::string& remote_name, std::uint64_t max_bytes) {
    last_error_.clear();
    if (!CheckReady()) return std::nullopt;
    const auto request_time = std::chrono::seconds(std::max(request_timeout_seconds, 1));
    const NodeConnection& node = *connection;
    std::optional<std::string> content;
    std::string failure;
    try {
        RunServiced(events_, [&] {
            try {
                TaskLink link = node.OpenTask(DeadlineAfter(request_time));
                // A single new task link reads the whole file, with max_bytes as the limit on what
                // it accepts.
                content = link.ReadWhole(remote_name, max_bytes, DeadlineAfter(request_time));
            } catch (const std::exception& error) {
                failure = error.what();
            }
        });
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!content) last_error_ = failure.empty() ? std::string("下载失败") : failure;
    return content;
}

}  // namespace qelvaro::upgrade

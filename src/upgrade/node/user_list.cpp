/*
 * Keeps the node's user list and checks logins against it. Load reads the file once into a map
 * from user id to Argon2id hash text. It also hashes one fixed text, which Verify checks unknown
 * ids against so that they cost the same work. Verify only reads the map, and a counting semaphore
 * shared by every list limits how many checks run at once. SetUserPassword rewrites the file line
 * by line and leaves any loaded UserList as it was, so a list must be loaded again to see the
 * change.
 */
#include "upgrade/node/user_list.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <semaphore>
#include <sstream>
#include <vector>

#include "core/error.h"
#include "core/file_io.h"
#include "upgrade/sodium_init.h"

namespace qelvaro::node {
namespace {

// Each check takes 64 MiB (Argon2id): at most this many run at once. A check waits for no other
// lock, so a slow check never holds up another user's.
constexpr std::ptrdiff_t kChecksAtOnce = 4;
std::counting_semaphore<kChecksAtOnce> g_check_places(kChecksAtOnce);

// Strips spaces and tabs from both ends and a trailing '\r', so a file saved with CRLF line ends
// reads the same.
std::string_view TrimLine(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

std::vector<std::string> ReadLines(const std::filesystem::path& file, bool must_exist) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (must_exist) throw Error("无法读取用户列表 " + file.string());
        return {};
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace

// Bytes 0 to 32 (control characters and the space) and 127 are refused and bytes from 128 up pass,
// so "alice" and UTF-8 ids are valid while "bob smith" is not.
bool IsValidUserId(std::string_view user) {
    if (user.empty() || user.size() > 64) return false;
    for (const char c : user) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u == 127 || c == ':') return false;
    }
    return true;
}

std::string HashPassword(std::string_view password) {
    upgrade::EnsureSodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw Error("无法计算口令散列（内存不足）");
    }
    // crypto_pwhash_str ends the text with a NUL, and the returned string stops there.
    return hash;
}

UserList UserList::Load(const std::filesystem::path& file) {
    UserList list;
    // Counts every line, comments and blanks included, so the error names the line as it stands in
    // the file.
    int number = 0;
    for (const std::string& raw : ReadLines(file, true)) {
        ++number;
        const std::string_view line = TrimLine(raw);
        if (line.empty() || line.front() == '#') continue;
        const auto colon = line.find(':');
        // Split at the first colon; a line without one gets an empty user and is refused below.
        const std::string_view user = line.substr(0, colon == std::string_view::npos ? 0 : colon);
        const std::string_view hash = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        // The hash must fit crypto_pwhash_STRBYTES together with its terminating NUL, hence >=
        // rather than >.
        if (!IsValidUserId(user) || !hash.starts_with("$argon2id$") || hash.size() >= crypto_pwhash_STRBYTES) {
            throw Error("用户列表第 " + std::to_string(number) + " 行无法识别：" + file.string());
        }
        // A user listed twice keeps the later line's hash.
        list.hashes_[std::string(user)] = std::string(hash);
    }
    list.unknown_user_hash_ = HashPassword("unknown user");
    return list;
}

bool UserList::Verify(std::string_view user, std::string_view password) const {
    const auto found = hashes_.find(user);
    const std::string& hash = found == hashes_.end() ? unknown_user_hash_ : found->second;
    g_check_places.acquire();
    struct Release {
        ~Release() { g_check_places.release(); }
    } release;
    const bool matches = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    // The hash was checked even for an unknown id; only now is that result dropped, so both cases
    // take one full Argon2id check.
    return matches && found != hashes_.end();
}

void SetUserPassword(const std::filesystem::path& file, const std::string& user, std::string_view password) {
    if (!IsValidUserId(user)) throw Error("用户名无效：" + user);
    const std::string entry = user + ":" + HashPassword(password);
    std::string content;
    bool replaced = false;
    for (const std::string& raw : ReadLines(file, false)) {
        const std::string_view line = TrimLine(raw);
        // The user part is compared with the trimmed line up to its first colon, or the whole line
        // when it has none.
        if (!line.empty() && line.front() != '#' && line.substr(0, line.find(':')) == user) {
            // Every line for this user is dropped and the new entry takes the place of the first
            // one; comments and other lines are copied as they were.
            if (!replaced) content += entry + "\n";
            replaced = true;
            continue;
        }
        content += raw + "\n";
    }
    if (!replaced) content += entry + "\n";

    // Readable by the owner only, whatever the file it replaces allowed.
    if (ReplaceFileAtomically(file, content, 0600, false) != 0) throw Error("无法写入用户列表 " + file.string());
}

}  // namespace qelvaro::node

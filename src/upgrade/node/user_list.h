#pragma once
// The node's users: a text file of lines "user id:Argon2id hash" (crypto_pwhash_str); lines
// starting with '#' and empty lines are skipped. Passwords are never stored in the clear.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace qelvaro::node {

// 1..64 bytes, no ':', no control character, no blank.
bool IsValidUserId(std::string_view user);

// A new Argon2id hash text of the password; throws Error.
std::string HashPassword(std::string_view password);

class UserList {
public:
    // Throws Error for a missing or unreadable file and for a malformed line.
    static UserList Load(const std::filesystem::path& file);

    // True when `user` is listed and `password` is its password. An unknown user costs as much
    // time as a known one. At most four checks run at once, which bounds the memory they take;
    // the list itself never changes after Load, so checks share no lock beyond that.
    bool Verify(std::string_view user, std::string_view password) const;

    std::size_t size() const { return hashes_.size(); }

private:
    std::map<std::string, std::string, std::less<>> hashes_;
    std::string unknown_user_hash_;
};

// Adds the user or replaces the user's password in the file (created readable by its owner
// only); the file is rewritten beside itself and renamed into place. Throws Error.
void SetUserPassword(const std::filesystem::path& file, const std::string& user, std::string_view password);

}  // namespace qelvaro::node

#pragma once
// The publisher's signatures on module files (Ed25519, detached).
//
// The publisher keeps the secret key; the client holds only the public key (a setting). A module
// file F on the node has its signature beside it as F.sig: the 64-byte signature of F's bytes in
// hexadecimal on one line. Key files: the secret key as 128 hexadecimal digits, the public key as
// 64, each on one line.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qelvaro::upgrade {

using PublicKey = std::array<unsigned char, 32>;
// BLAKE2b-512 of a file's bytes: ties a verified file to what is later put in place.
using FileDigest = std::array<unsigned char, 64>;

inline constexpr const char* kSignatureSuffix = ".sig";
// The largest module file the client accepts.
inline constexpr std::uintmax_t kMaxModuleBytes = std::uintmax_t{1} << 30;

// A public key from its 64 hexadecimal digits (blanks around ignored).
std::optional<PublicKey> ParsePublicKey(std::string_view hex);

// A new key pair: {secret key text, public key text}, each in hexadecimal without a line break.
struct PublisherKeyTexts {
    std::string secret_key;
    std::string public_key;
};
PublisherKeyTexts GeneratePublisherKeys();

// The signature text (128 hexadecimal digits) of `bytes` with the secret key text; throws Error
// for a malformed secret key. The secret key's copies in memory are wiped.
std::string SignBytes(std::string_view bytes, std::string_view secret_key_hex);

// The public key text that belongs to a secret key text; throws Error when malformed.
std::string PublicKeyOfSecret(std::string_view secret_key_hex);

FileDigest DigestOf(std::string_view bytes);

struct ModuleVerdict {
    bool accepted = false;
    std::string reason;   // why not, for the user
    FileDigest digest{};  // of the accepted bytes
};

// Accepts a downloaded module file when its signature text verifies against the public key text,
// the version embedded in the signed bytes is `listed_version` (so a new build always stops the
// check that brought it) and that signed version is newer than `running_version` by VersionNewer
// (so no signed build, whatever it is listed as, ever takes the place of a newer or equal one).
// Never throws.
ModuleVerdict VerifyModuleFile(const std::filesystem::path& file, std::string_view signature_text,
                               std::string_view public_key_hex, std::string_view listed_version,
                               std::string_view running_version);

}  // namespace qelvaro::upgrade

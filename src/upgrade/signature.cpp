/*
 * Signs, checks and hashes module files with libsodium, holding keys and signatures as hexadecimal
 * text. Secret keys pass through WipedSecret, whose destructor zeroes the bytes on every exit
 * path, including an Error thrown while parsing. VerifyModuleFile reads a downloaded file once
 * into memory and runs every check on that one buffer: first the signature, then the embedded
 * version against the list and the running version, and last the BLAKE2b digest that ties the
 * later replacement to the verified bytes. Each public function calls EnsureSodium first.
 */
#include "upgrade/signature.h"

#include <sodium.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "upgrade/sodium_init.h"
#include "upgrade/version.h"

namespace qelvaro::upgrade {
namespace {


// Exactly `out.size()` bytes from hexadecimal digits, blanks around ignored.
template <std::size_t N>
bool FromHex(std::string_view hex, std::array<unsigned char, N>& out) {
    hex = TrimBlanks(hex);
    // The length is checked before decoding, so a 64-digit text passes only for N = 32 and odd or
    // short texts never reach libsodium. The length test after the call confirms that all N bytes
    // were filled.
    if (hex.size() != 2 * N) return false;
    std::size_t length = 0;
    return sodium_hex2bin(out.data(), N, hex.data(), hex.size(), nullptr, &length, nullptr) == 0 && length == N;
}

template <std::size_t N>
std::string ToHex(const std::array<unsigned char, N>& bytes) {
    // sodium_bin2hex writes a terminating zero byte, so the buffer holds 2N+1 characters and
    // pop_back drops that zero: 32 bytes give a 64-character string.
    std::string hex(2 * N + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), N);
    hex.pop_back();
    return hex;
}

using SecretKey = std::array<unsigned char, crypto_sign_SECRETKEYBYTES>;

struct WipedSecret {
    SecretKey key{};
    ~WipedSecret() { sodium_memzero(key.data(), key.size()); }
};

void ReadSecret(std::string_view hex, WipedSecret& secret) {
    if (!FromHex(hex, secret.key)) throw Error("私钥格式无效：应为 128 位十六进制数字");
}

}  // namespace

std::optional<PublicKey> ParsePublicKey(std::string_view hex) {
    PublicKey key{};
    if (!FromHex(hex, key)) return std::nullopt;
    return key;
}

PublisherKeyTexts GeneratePublisherKeys() {
    EnsureSodium();
    WipedSecret secret;
    PublicKey public_key{};
    crypto_sign_keypair(public_key.data(), secret.key.data());
    PublisherKeyTexts texts{ToHex(secret.key), ToHex(public_key)};
    return texts;
}

std::string SignBytes(std::string_view bytes, std::string_view secret_key_hex) {
    EnsureSodium();
    WipedSecret secret;
    ReadSecret(secret_key_hex, secret);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         secret.key.data());
    return ToHex(signature);
}

std::string PublicKeyOfSecret(std::string_view secret_key_hex) {
    EnsureSodium();
    WipedSecret secret;
    ReadSecret(secret_key_hex, secret);
    PublicKey public_key{};
    crypto_sign_ed25519_sk_to_pk(public_key.data(), secret.key.data());
    return ToHex(public_key);
}

FileDigest DigestOf(std::string_view bytes) {
    EnsureSodium();
    FileDigest digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    return digest;
}

ModuleVerdict VerifyModuleFile(const std::filesystem::path& file, std::string_view signature_text,
                               std::string_view public_key_hex, std::string_view listed_version,
                               std::string_view running_version) {
    ModuleVerdict verdict;
    try {
        EnsureSodium();
        const std::optional<PublicKey> key = ParsePublicKey(public_key_hex);
        if (!key) {
            verdict.reason = "发布者公钥设置无效";
            return verdict;
        }
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        if (!FromHex(signature_text, signature)) {
            verdict.reason = "签名文件格式无效";
            return verdict;
        }
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        // The size is checked before any allocation, so a file over kMaxModuleBytes is refused
        // without being read.
        if (ec || size > kMaxModuleBytes) {
            verdict.reason = "无法读取下载的文件";
            return verdict;
        }
        std::ifstream in(file, std::ios::binary);
        std::string bytes(static_cast<std::size_t>(size), '\0');
        // peek must reach end of file: a file that grew after file_size was taken is refused
        // rather than checked in part.
        if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || in.peek() != EOF) {
            verdict.reason = "无法读取下载的文件";
            return verdict;
        }
        if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size(), key->data()) != 0) {
            verdict.reason = "签名验证失败：文件不是发布者签发的";
            return verdict;
        }
        // The version read from the very bytes the signature covers.
        const std::string signed_version = EmbeddedVersionTextOf(bytes);
        if (signed_version != listed_version) {
            verdict.reason = "文件的版本与模块清单不符";
            return verdict;
        }
        if (!VersionNewer(signed_version, running_version)) {
            verdict.reason = "文件的版本 " + signed_version + " 不高于正在运行的版本 " + std::string(running_version);
            return verdict;
        }
        // The digest is taken of the same buffer the signature covered, so ReplaceAndRestart can
        // tell whether the file on disk changed afterwards.
        verdict.digest = DigestOf(bytes);
        verdict.accepted = true;
    } catch (const std::exception& error) {
        // Errors thrown inside, such as EnsureSodium's Error or a failed allocation, become the
        // reason instead of leaving the function.
        verdict.reason = error.what();
    }
    return verdict;
}

}  // namespace qelvaro::upgrade

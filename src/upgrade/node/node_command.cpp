/*
 * Carries out the qelvaro-node command line. This covers parsing options, creating user passwords,
 * transfer and publisher keys, signing files, publishing a file into the served folder, and
 * preparing the node's own key for serve. RunNodeCommand dispatches by verb, each verb with its
 * own list of accepted options, and turns std::invalid_argument into exit code 2 with the usage
 * text and any other std::exception into exit code 1. Secret texts are overwritten with
 * sodium_memzero once used. Publish orders its writes so the module list changes last.
 */
#include "upgrade/node/node_command.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/error.h"
#include "core/file_io.h"
#include "core/text.h"
#include "upgrade/channel.h"
#include "upgrade/node/served_folder.h"
#include "upgrade/node/user_list.h"
#include "upgrade/signature.h"
#include "upgrade/sodium_init.h"
#include "upgrade/upgrade_settings.h"
#include "upgrade/upgrader.h"
#include "upgrade/version.h"

namespace qelvaro::node {
namespace fs = std::filesystem;
namespace {

// "--name value" and "--name=value" options after the positional arguments.
struct Arguments {
    // Arguments not starting with "--", in the order given, wherever they stand among the options.
    std::vector<std::string> positional;
    // Option name and value pairs in order of appearance; repeats are kept.
    std::vector<std::pair<std::string, std::string>> named;

    // For example {"f", "--key", "k", "--name=a"} gives positional {"f"} and named
    // {("--key","k"),("--name","a")}. The value after a spaced option is taken as-is, even when it
    // starts with "--". An unknown name is rejected before its value is looked at.
    Arguments(const std::vector<std::string>& raw, const std::vector<std::string>& known) {
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const std::string& a = raw[i];
            if (!a.starts_with("--")) {
                positional.push_back(a);
                continue;
            }
            const auto eq = a.find('=');
            std::string name = a.substr(0, eq);
            if (std::find(known.begin(), known.end(), name) == known.end()) {
                throw std::invalid_argument("未知选项 " + name);
            }
            if (eq != std::string::npos) {
                named.emplace_back(name, a.substr(eq + 1));
            } else if (i + 1 < raw.size()) {
                named.emplace_back(name, raw[++i]);
            } else {
                throw std::invalid_argument("选项 " + name + " 缺少值");
            }
        }
    }
    // The last occurrence wins: "--name a --name b" gives "b". An empty value is returned like any
    // other.
    std::string Get(const std::string& name, const std::string& fallback = {}) const {
        std::string value = fallback;
        for (const auto& [n, v] : named) {
            if (n == name) value = v;
        }
        return value;
    }
    std::string Need(const std::string& name) const {
        const std::string value = Get(name);
        // An option given with an empty value, such as "--users=", is treated like a missing one.
        if (value.empty()) throw std::invalid_argument("缺少选项 " + name);
        return value;
    }
};

int ParseNumber(const std::string& text, int least, int most, const std::string& what) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing text such as "5880x". from_chars rejects a leading '+' or
    // blank, and out_of_range covers values beyond int.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < least || value > most) {
        throw std::invalid_argument(what + " 无效：" + text);
    }
    return value;
}

// Writes a new file that only its owner can read; refuses to overwrite.
void WriteNewPrivateFile(const fs::path& file, const std::string& content) {
    // O_EXCL refuses any existing file and O_NOFOLLOW refuses a symlink at the path. Mode 0600 can
    // only be narrowed by the umask.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw Error(errno == EEXIST ? "文件已存在，不覆盖：" + file.string() : "无法创建文件 " + file.string());
    }
    bool ok = WriteAll(fd, content.data(), content.size()) == 0;
    // close runs even when the write failed, so the descriptor is released. A failing close also
    // counts as a failed write.
    ok = ::close(fd) == 0 && ok;
    if (!ok) throw Error("无法写入文件 " + file.string());
}

void WriteTextFile(const fs::path& file, const std::string& content) {
    // Truncates any existing file and uses the default permissions. Only public content goes
    // through here.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw Error("无法写入文件 " + file.string());
}

// A line from standard input, not echoed when it is a terminal.
std::string ReadPassword(std::istream& in, std::ostream& err) {
    // Echo is switched off only for the real std::cin on a terminal. Tests passing another stream
    // get a plain getline.
    const bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        err << "口令：" << std::flush;
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(in, password);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        err << "\n";
    }
    // Drops a trailing CR, so a password piped from a CRLF file matches the same password typed.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

int AddUser(const Arguments& args, std::istream& in, std::ostream& out, std::ostream& err) {
    if (args.positional.size() != 1) throw std::invalid_argument("adduser 需要一个用户名");
    const std::string& user = args.positional[0];
    if (!IsValidUserId(user)) throw std::invalid_argument("用户名无效：" + user);
    const fs::path users = args.Need("--users");
    std::string password = ReadPassword(in, err);
    // An empty password is still stored, with only a warning.
    if (password.empty()) err << "警告：口令为空，任何持有传输密钥的人都能以此用户登录\n";
    SetUserPassword(users, user, password);
    if (!password.empty()) sodium_memzero(password.data(), password.size());
    out << "已保存用户 " << user << " 到 " << users.string() << "\n";
    return 0;
}

int NewTransferKey(const Arguments& args, std::ostream& out) {
    if (!args.positional.empty()) throw std::invalid_argument("transferkey 不带位置参数");
    const fs::path file = args.Need("--out");
    upgrade::EnsureSodium();
    // 32 characters from 64 letters and digits: 192 random bits.
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string key(32, '\0');
    for (char& c : key) c = kAlphabet[randombytes_uniform(64)];
    // ReadKeyFile later reads the first line and trims blanks, so the newline does not become part
    // of the key.
    WriteNewPrivateFile(file, key + "\n");
    sodium_memzero(key.data(), key.size());
    out << "已生成传输密钥：" << file.string() << "（请安全地分发给节点和客户端的设置）\n";
    return 0;
}

int KeyGen(const Arguments& args, std::ostream& out) {
    if (!args.positional.empty()) throw std::invalid_argument("keygen 不带位置参数");
    const fs::path folder = args.Need("--out");
    upgrade::PublisherKeyTexts keys = upgrade::GeneratePublisherKeys();
    // The secret key is written first and fails when it exists, so an existing pair is never left
    // with only the public half replaced.
    WriteNewPrivateFile(folder / "publisher.key", keys.secret_key + "\n");
    sodium_memzero(keys.secret_key.data(), keys.secret_key.size());
    WriteTextFile(folder / "publisher.pub", keys.public_key + "\n");
    out << "私钥：" << (folder / "publisher.key").string() << "（请妥善保管，切勿发布）\n";
    out << "公钥：" << keys.public_key << "\n";
    return 0;
}

// Overwrites a secret text when it goes out of scope.
struct WipeOnExit {
    // Must be declared after the string it wipes: locals are destroyed in reverse order, so the
    // wipe runs before the string is freed.
    std::string& secret;
    ~WipeOnExit() { sodium_memzero(secret.data(), secret.size()); }
};

std::string ReadFileBytes(const fs::path& file) {
    std::optional<std::string> bytes = ReadWholeFile(file);
    if (!bytes) throw Error("无法读取文件 " + file.string());
    return std::move(*bytes);
}

// The publisher's signature text of `bytes` with the secret key in `key_file` (wiped after).
std::string SignWithKeyFile(std::string_view bytes, const fs::path& key_file) {
    std::string secret = ReadKeyFile(key_file);
    const WipeOnExit wipe{secret};
    // The signature is computed and returned before `wipe` overwrites the secret.
    return upgrade::SignBytes(bytes, secret);
}

void ReplaceFile(const fs::path& file, std::string_view content) {
    // Published files get mode 0644 so a server running as another user can read them.
    if (ReplaceFileAtomically(file, content, 0644, true) != 0) throw Error("无法写入文件 " + file.string());
}

int Sign(const Arguments& args, std::ostream& out) {
    if (args.positional.size() != 1) throw std::invalid_argument("sign 需要一个文件");
    const fs::path file = args.positional[0];
    const fs::path key_file = args.Need("--key");
    const std::string signature = SignWithKeyFile(ReadFileBytes(file), key_file);
    // The signature file sits beside the signed file, named with the signature suffix appended.
    const fs::path signature_file = file.string() + upgrade::kSignatureSuffix;
    WriteTextFile(signature_file, signature + "\n");
    out << "已签名：" << signature_file.string() << "\n";
    return 0;
}

// The node's secret key from its key file, which only its owner may read.
std::string ReadNodeKey(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        throw Error("找不到节点私钥文件 " + file.string() + "（qelvaro-node serve 首次启动时生成）");
    }
    // Any group or other permission bit refuses the file: 0640 fails, 0600 and 0400 pass. stat
    // follows symlinks, so the mode checked is the target's.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw Error("节点私钥文件可被他人读取，请改为仅所有者可读（chmod 600）：" + file.string());
    }
    return ReadKeyFile(file);
}

int PublicNodeKey(const Arguments& args, std::ostream& out) {
    if (!args.positional.empty()) throw std::invalid_argument("pubkey 不带位置参数");
    std::string secret = ReadNodeKey(args.Need("--node-key"));
    const WipeOnExit wipe{secret};
    out << "NODEKEY=" << upgrade::PublicKeyOfSecret(secret) << "\n";
    return 0;
}

// The path in `folder` of a name as the node serves it; throws std::invalid_argument for a name
// the node would refuse.
fs::path ServedPath(const fs::path& folder, const std::string& name) {
    const std::vector<std::string> parts = ServedNameParts(name);
    // ServedNameParts returns an empty list for names the node refuses to serve.
    if (parts.empty()) throw std::invalid_argument("节点上的名称无效：" + name);
    fs::path path = folder;
    for (const auto& part : parts) path /= part;
    return path;
}

std::string SlashesAsBackslashes(std::string_view name) {
    std::string text(name);
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// The module list `text` with the line of module `name` (folder names separated by either slash)
// put in place of its old line, or added at its end. Everything else stays as it was. Throws
// Error for a list that does not parse, which is then left alone.
std::string ListModule(std::string_view text, const std::string& name, const std::string& version) {
    // Parsing the whole list first means a malformed list throws before anything is rewritten.
    upgrade::ParseModuleList(text);
    const std::string line = "EXE|" + name + "|" + version;
    const std::string wanted = SlashesAsBackslashes(name);
    std::string listed;
    bool placed = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // remove_prefix with the line's length plus its '\n' moves `text` to the next line; on the
        // last line without '\n' it empties `text`.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::vector<upgrade::ModuleEntry> entries = upgrade::ParseModuleList(raw);
        if (entries.size() == 1 && SlashesAsBackslashes(entries[0].name) == wanted) {
            // The new line keeps the CRLF or LF ending of the line it replaces. Later lines for
            // the same module are dropped.
            if (!placed) listed += line + (raw.ends_with('\r') ? "\r\n" : "\n");
            placed = true;
            continue;
        }
        // raw keeps any '\r', so CRLF lines come out as they were. A last line without a newline
        // gains one.
        listed.append(raw).append("\n");
    }
    // An appended line uses CRLF when the list already has any CRLF line. An empty list yields
    // just the new line with LF.
    if (!placed) listed += line + (listed.find("\r\n") != std::string::npos ? "\r\n" : "\n");
    return listed;
}

int Publish(const Arguments& args, std::ostream& out) {
    if (args.positional.size() != 1) throw std::invalid_argument("publish 需要一个文件");
    const fs::path file = args.positional[0];
    const std::string version = args.Need("--version");
    if (!upgrade::IsFileVersionText(version)) {
        throw std::invalid_argument("版本号无效（应为四个 0 到 65535 的整数，以 . 分隔，如 2018.5.0.1）：" + version);
    }
    const fs::path key_file = args.Need("--key");
    const fs::path folder = args.Need("--folder");
    const std::string name = args.Get("--name", "upgradefiles\\" + file.filename().string());
    const std::string list_name = args.Get("--list", upgrade::kShippedModuleList);
    // Both served names are checked here, before any file is read or written.
    const fs::path target = ServedPath(folder, name);
    const fs::path list = ServedPath(folder, list_name);
    if (!fs::is_directory(folder)) throw Error("找不到发布目录 " + folder.string());

    const std::string bytes = ReadFileBytes(file);
    const std::string embedded = upgrade::EmbeddedVersionTextOf(bytes);
    // The version in the file's bytes must equal --version, since a client refuses a mismatch.
    if (embedded != version) {
        throw Error("文件内嵌的版本 " + embedded + " 与 --version " + version + " 不符，客户端会拒绝这个文件");
    }
    std::string listed;
    try {
        // A missing list reads as empty, so a first publish creates a list holding only this
        // module's line.
        listed = ListModule(ReadWholeFile(list).value_or(std::string()), name, version);
    } catch (const Error& error) {
        throw Error("模块清单 " + list.string() + " 无法识别，未作改动：" + error.what());
    }
    // Signing comes after the list check, so a bad list fails before the key file is read.
    const std::string signature = SignWithKeyFile(bytes, key_file);

    // The file and its signature first, the list last: a client never finds a version listed
    // before its file is in place.
    fs::create_directories(target.parent_path());
    fs::create_directories(list.parent_path());
    // Each ReplaceFile goes through ReplaceFileAtomically.
    ReplaceFile(target, bytes);
    const fs::path signature_file = target.string() + upgrade::kSignatureSuffix;
    ReplaceFile(signature_file, signature + "\n");
    ReplaceFile(list, listed);
    out << "已复制：" << target.string() << "\n";
    out << "已签名：" << signature_file.string() << "\n";
    out << "已更新模块清单：" << list.string() << "（EXE|" << name << "|" << version << "）\n";
    return 0;
}

}  // namespace

std::string NodeUsage() {
    return "用法：\n"
           "  qelvaro-node serve --folder DIR --users FILE --transfer-key-file FILE --node-key FILE\n"
           "                     [--node-id ID] [--address ADDR] [--addressing-port N] [--task-port N]\n"
           "                     [--message-port N] [--session-timeout SECONDS]\n"
           "      --node-key FILE  节点自己的私钥文件（不可放在发布目录中）；不存在时首次启动自动生成，仅所有者可读\n"
           "      启动时打印 NODEKEY=节点公钥（填入客户端设置 [UPGRADE] NODEKEY）、监听地址和端口；\n"
           "      不给 --address 时在所有 IPv4 地址（0.0.0.0）上监听\n"
           "  qelvaro-node pubkey --node-key FILE        （打印节点公钥 NODEKEY=…）\n"
           "  qelvaro-node adduser USER --users FILE     （口令从标准输入读取）\n"
           "  qelvaro-node transferkey --out FILE        （生成新的传输密钥）\n"
           "  qelvaro-node keygen --out DIR              （生成发布者密钥对）\n"
           "  qelvaro-node sign FILE --key KEYFILE       （生成 FILE.sig）\n"
           "  qelvaro-node publish FILE --version V --key KEYFILE --folder DIR [--name NAME] [--list NAME]\n"
           "      把 FILE 复制到发布目录的 NAME（默认 upgradefiles\\FILE 的文件名；文件名须与客户端的可执行文件同名），\n"
           "      用发布者私钥签名（NAME.sig），并在模块清单 --list（默认 upgradefiles\\modulelist.txt）中\n"
           "      写入或替换 EXE|NAME|V；V 须与文件内嵌的版本相同\n";
}

// The transfer key file is the only file option that may be left out. Ports accept 0, with
// defaults 5880, 5881 and 5882, and the session timeout must be 10 to 86400 seconds, default 600.
ServeCommand ParseServeArguments(const std::vector<std::string>& raw) {
    const Arguments args(raw, {"--folder", "--users", "--transfer-key-file", "--node-key", "--node-id", "--address",
                               "--addressing-port", "--task-port", "--message-port", "--session-timeout"});
    if (!args.positional.empty()) throw std::invalid_argument("多余的参数 " + args.positional.front());
    ServeCommand command;
    NodeOptions& o = command.options;
    o.folder = args.Need("--folder");
    o.users_file = args.Need("--users");
    command.transfer_key_file = args.Get("--transfer-key-file");
    command.node_key_file = args.Need("--node-key");
    o.node_id = args.Get("--node-id", o.node_id);
    o.address = args.Get("--address", o.address);
    o.addressing_port = ParseNumber(args.Get("--addressing-port", "5880"), 0, 65535, "寻址端口");
    o.task_port = ParseNumber(args.Get("--task-port", "5881"), 0, 65535, "任务端口");
    o.message_port = ParseNumber(args.Get("--message-port", "5882"), 0, 65535, "消息端口");
    o.session_idle = std::chrono::seconds(ParseNumber(args.Get("--session-timeout", "600"), 10, 86400, "会话超时"));
    return command;
}

std::string ReadKeyFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    // Only the first line is read; blanks around it are trimmed and the raw line is wiped.
    if (!in || !std::getline(in, line)) throw Error("无法读取密钥文件 " + file.string());
    std::string key(TrimBlanks(line));
    sodium_memzero(line.data(), line.size());
    return key;
}

// `created` tells the caller whether this call generated the key, so it can report it.
std::string PrepareNodeKey(const ServeCommand& command, bool& created) {
    const fs::path& file = command.node_key_file;
    // Refuses a key file that IsInsideFolder places inside the served folder.
    if (IsInsideFolder(command.options.folder, file)) throw Error("节点私钥文件不能放在发布目录中");
    created = false;
    std::error_code ec;
    // symlink_status counts a dangling symlink as existing, so it is not replaced. ReadNodeKey
    // then reports the key file as not found.
    if (!fs::exists(fs::symlink_status(file, ec))) {
        // A failure to create the folders is ignored here. WriteNewPrivateFile then reports that
        // the file cannot be created.
        if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
        upgrade::PublisherKeyTexts keys = upgrade::GeneratePublisherKeys();
        WriteNewPrivateFile(file, keys.secret_key + "\n");
        sodium_memzero(keys.secret_key.data(), keys.secret_key.size());
        created = true;
    }
    // A freshly written key is read back through the same permission check as an existing one.
    return ReadNodeKey(file);
}

int RunNodeCommand(const std::string& verb, const std::vector<std::string>& arguments, std::istream& in,
                   std::ostream& out, std::ostream& err) {
    try {
        // Each verb gets only its own option names, so for example "sign --folder X" is an unknown
        // option and gives exit code 2.
        if (verb == "adduser") return AddUser(Arguments(arguments, {"--users"}), in, out, err);
        if (verb == "transferkey") return NewTransferKey(Arguments(arguments, {"--out"}), out);
        if (verb == "keygen") return KeyGen(Arguments(arguments, {"--out"}), out);
        if (verb == "sign") return Sign(Arguments(arguments, {"--key"}), out);
        if (verb == "pubkey") return PublicNodeKey(Arguments(arguments, {"--node-key"}), out);
        if (verb == "publish") {
            return Publish(Arguments(arguments, {"--version", "--key", "--folder", "--name", "--list"}), out);
        }
        throw std::invalid_argument("未知命令 " + verb);
    } catch (const std::invalid_argument& error) {
        err << "参数错误：" << error.what() << "\n" << NodeUsage();
        return 2;
    } catch (const std::exception& error) {
        err << "失败：" << error.what() << "\n";
        return 1;
    }
}

}  // namespace qelvaro::node

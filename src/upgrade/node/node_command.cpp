#include "upgrade/node/node_command.h"

#include <fcntl.h>
#include <sodium.h>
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
#include "upgrade/node/user_list.h"
#include "upgrade/signature.h"
#include "upgrade/sodium_init.h"

namespace qelvaro::node {
namespace fs = std::filesystem;
namespace {

// "--name value" and "--name=value" options after the positional arguments.
struct Arguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> named;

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
    std::string Get(const std::string& name, const std::string& fallback = {}) const {
        std::string value = fallback;
        for (const auto& [n, v] : named) {
            if (n == name) value = v;
        }
        return value;
    }
    std::string Need(const std::string& name) const {
        const std::string value = Get(name);
        if (value.empty()) throw std::invalid_argument("缺少选项 " + name);
        return value;
    }
};

int ParseNumber(const std::string& text, int least, int most, const std::string& what) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < least || value > most) {
        throw std::invalid_argument(what + " 无效：" + text);
    }
    return value;
}

// Writes a new file that only its owner can read; refuses to overwrite.
void WriteNewPrivateFile(const fs::path& file, const std::string& content) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw Error(errno == EEXIST ? "文件已存在，不覆盖：" + file.string() : "无法创建文件 " + file.string());
    }
    bool ok = WriteAll(fd, content.data(), content.size()) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) throw Error("无法写入文件 " + file.string());
}

void WriteTextFile(const fs::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw Error("无法写入文件 " + file.string());
}

// A line from standard input, not echoed when it is a terminal.
std::string ReadPassword(std::istream& in, std::ostream& err) {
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
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

int AddUser(const Arguments& args, std::istream& in, std::ostream& out, std::ostream& err) {
    if (args.positional.size() != 1) throw std::invalid_argument("adduser 需要一个用户名");
    const std::string& user = args.positional[0];
    if (!IsValidUserId(user)) throw std::invalid_argument("用户名无效：" + user);
    const fs::path users = args.Need("--users");
    std::string password = ReadPassword(in, err);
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
    WriteNewPrivateFile(file, key + "\n");
    sodium_memzero(key.data(), key.size());
    out << "已生成传输密钥：" << file.string() << "（请安全地分发给节点和客户端的设置）\n";
    return 0;
}

int KeyGen(const Arguments& args, std::ostream& out) {
    if (!args.positional.empty()) throw std::invalid_argument("keygen 不带位置参数");
    const fs::path folder = args.Need("--out");
    upgrade::PublisherKeyTexts keys = upgrade::GeneratePublisherKeys();
    WriteNewPrivateFile(folder / "publisher.key", keys.secret_key + "\n");
    sodium_memzero(keys.secret_key.data(), keys.secret_key.size());
    WriteTextFile(folder / "publisher.pub", keys.public_key + "\n");
    out << "私钥：" << (folder / "publisher.key").string() << "（请妥善保管，切勿发布）\n";
    out << "公钥：" << keys.public_key << "\n";
    return 0;
}

int Sign(const Arguments& args, std::ostream& out) {
    if (args.positional.size() != 1) throw std::invalid_argument("sign 需要一个文件");
    const fs::path file = args.positional[0];
    std::string secret = ReadKeyFile(args.Need("--key"));
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        sodium_memzero(secret.data(), secret.size());
        throw Error("无法读取文件 " + file.string());
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string signature;
    try {
        signature = upgrade::SignBytes(bytes.str(), secret);
    } catch (...) {
        sodium_memzero(secret.data(), secret.size());
        throw;
    }
    sodium_memzero(secret.data(), secret.size());
    const fs::path signature_file = file.string() + upgrade::kSignatureSuffix;
    WriteTextFile(signature_file, signature + "\n");
    out << "已签名：" << signature_file.string() << "\n";
    return 0;
}

}  // namespace

std::string NodeUsage() {
    return "用法：\n"
           "  qelvaro-node serve --folder DIR --users FILE --transfer-key-file FILE\n"
           "                     [--node-id ID] [--address ADDR] [--addressing-port N] [--task-port N]\n"
           "                     [--message-port N] [--session-timeout SECONDS]\n"
           "  qelvaro-node adduser USER --users FILE     （口令从标准输入读取）\n"
           "  qelvaro-node transferkey --out FILE        （生成新的传输密钥）\n"
           "  qelvaro-node keygen --out DIR              （生成发布者密钥对）\n"
           "  qelvaro-node sign FILE --key KEYFILE       （生成 FILE.sig）\n";
}

ServeCommand ParseServeArguments(const std::vector<std::string>& raw) {
    const Arguments args(raw, {"--folder", "--users", "--transfer-key-file", "--node-id", "--address",
                               "--addressing-port", "--task-port", "--message-port", "--session-timeout"});
    if (!args.positional.empty()) throw std::invalid_argument("多余的参数 " + args.positional.front());
    ServeCommand command;
    NodeOptions& o = command.options;
    o.folder = args.Need("--folder");
    o.users_file = args.Need("--users");
    command.transfer_key_file = args.Get("--transfer-key-file");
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
    if (!in || !std::getline(in, line)) throw Error("无法读取密钥文件 " + file.string());
    std::string key(TrimBlanks(line));
    sodium_memzero(line.data(), line.size());
    return key;
}

int RunNodeCommand(const std::string& verb, const std::vector<std::string>& arguments, std::istream& in,
                   std::ostream& out, std::ostream& err) {
    try {
        if (verb == "adduser") return AddUser(Arguments(arguments, {"--users"}), in, out, err);
        if (verb == "transferkey") return NewTransferKey(Arguments(arguments, {"--out"}), out);
        if (verb == "keygen") return KeyGen(Arguments(arguments, {"--out"}), out);
        if (verb == "sign") return Sign(Arguments(arguments, {"--key"}), out);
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

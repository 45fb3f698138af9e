#pragma once
// Helpers of the upgrade tests: scratch folders, files, random credentials, a node on loopback,
// and child processes with bounded waits.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"
#include "upgrade/connection.h"
#include "upgrade/events.h"
#include "upgrade/node/node_server.h"
#include "upgrade/node/user_list.h"
#include "upgrade/signature.h"
#include "upgrade/sodium_init.h"

extern char** environ;

namespace qelvaro::upgrade::testing {

namespace fs = std::filesystem;

using ::qelvaro::testing::ReadFile;
using ::qelvaro::testing::ScratchFolder;
using ::qelvaro::testing::WriteFile;

// Printable random text, for passwords and transfer keys made fresh by every test.
inline std::string RandomText(std::size_t length) {
    EnsureSodium();
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string text(length, '\0');
    for (char& c : text) c = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
    return text;
}

// Waits, at most `limit`, for `done` to hold, processing `events` meanwhile when given.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                      EventQueue* events = nullptr) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        if (events != nullptr) {
            events->ProcessPending();
            events->WaitForPosted(std::chrono::milliseconds(5));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

// An update node on loopback (free ports) over its own folder, with one user and a fresh key.
class TestNode {
public:
    TestNode()
        : user("admin"), password(RandomText(16)), transfer_key(RandomText(24)), node_keys(GeneratePublisherKeys()) {
        fs::create_directories(served());
        node::SetUserPassword(users_file(), user, password);
        options.folder = served();
        options.users_file = users_file();
        options.address = "127.0.0.1";
        options.addressing_port = options.task_port = options.message_port = 0;
    }
    ~TestNode() { Stop(); }

    fs::path served() const { return scratch.path() / "served"; }
    fs::path users_file() const { return scratch.path() / "users.txt"; }

    // Starts the node with `options` as they are then.
    void Start() {
        server = std::make_unique<node::NodeServer>(options, transfer_key, node_keys.secret_key,
                                                    [this](const std::string& line) {
            std::lock_guard lock(log_mutex);
            log.push_back(line);
        });
        server->Start();
    }
    void Stop() {
        if (server) server->Stop();
    }
    // A connection set up for this node (started): its transfer key and pinned node key,
    // loopback, the ports its addressing port names, its user.
    void Prepare(NodeConnection& c) const {
        c.transfer_key = transfer_key;
        c.node_key = node_keys.public_key;
        c.node_address = "127.0.0.1";
        c.addressing_port = server->addressing_port();
        c.message_port = c.task_port = 0;
        c.user_id = user;
        c.password = password;
    }
    std::string Log() {
        std::lock_guard lock(log_mutex);
        std::string all;
        for (const auto& line : log) all += line + "\n";
        return all;
    }

    ScratchFolder scratch;
    node::NodeOptions options;  // loopback, free ports, its folder and user list
    std::string user;
    std::string password;
    std::string transfer_key;
    PublisherKeyTexts node_keys;  // the node's own key pair
    std::unique_ptr<node::NodeServer> server;
    std::mutex log_mutex;
    std::vector<std::string> log;
};

struct ChildRun {
    int exit_code = -1;
    bool finished = false;
    std::string out;
    std::string err;
};

// Runs a program to its end (killed after `limit`), with extra environment entries NAME=VALUE
// replacing inherited ones; standard output and error are captured.
inline ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         std::chrono::seconds limit = std::chrono::seconds(90), const fs::path& input = "/dev/null") {
    ScratchFolder capture;
    const fs::path out_file = capture.path() / "out.txt";
    const fs::path err_file = capture.path() / "err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& extra : environment) {
            replaced = replaced || entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
        }
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> raw_env, raw_argv;
    for (auto& e : env) raw_env.push_back(e.data());
    raw_env.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (auto& a : args) raw_argv.push_back(a.data());
    raw_argv.push_back(nullptr);

    ChildRun run;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, raw_argv.data(), raw_env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.out = ReadFile(out_file);
            run.err = ReadFile(err_file);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.finished = true;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(out_file);
    run.err = ReadFile(err_file);
    return run;
}

// A program left running (a server): its first output line is read with a bounded wait; it is
// ended with SIGTERM (SIGKILL when it does not go) with the object.
class RunningChild {
public:
    explicit RunningChild(const std::vector<std::string>& argv) {
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        std::vector<std::string> args = argv;
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        out_ = pipe_fds[0];
    }
    ~RunningChild() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > give_up) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (out_ >= 0) ::close(out_);
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    // The next line of its standard output; empty when none comes within `limit`.
    std::string ReadLine(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        std::string line;
        while (std::chrono::steady_clock::now() < give_up) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c = 0;
            if (::read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return {};
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// The lines of a text.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

inline int CountLinesStarting(const std::string& text, const std::string& prefix) {
    int count = 0;
    for (const auto& line : Lines(text)) count += line.starts_with(prefix) ? 1 : 0;
    return count;
}

}  // namespace qelvaro::upgrade::testing

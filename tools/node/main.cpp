// qelvaro-node: the update node, and the publisher's tools for keys, users and signatures.
#include <pthread.h>
#include <sodium.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>

#include "core/clock.h"
#include "core/termination.h"
#include "upgrade/node/node_command.h"

namespace {

int Serve(const std::vector<std::string>& arguments) {
    using namespace qelvaro::node;
    ServeCommand command;
    try {
        command = ParseServeArguments(arguments);
    } catch (const std::invalid_argument& error) {
        std::cerr << "参数错误：" << error.what() << "\n" << NodeUsage();
        return 2;
    }

    // The signals are taken synchronously below; block them before any thread starts.
    const sigset_t signals = qelvaro::BlockTerminationSignals();

    try {
        std::string key;
        // The key file takes precedence over QELVARO_TRANSFER_KEY; with neither, this is a usage
        // error with status 2.
        if (!command.transfer_key_file.empty()) {
            key = ReadKeyFile(command.transfer_key_file);
        } else if (const char* from_environment = std::getenv("QELVARO_TRANSFER_KEY")) {
            key = from_environment;
        } else {
            std::cerr << "参数错误：缺少 --transfer-key-file（或环境变量 QELVARO_TRANSFER_KEY）\n" << NodeUsage();
            return 2;
        }
        bool created = false;
        // PrepareNodeKey reports through created whether it made a new node key, which triggers
        // the notice below.
        std::string node_key = PrepareNodeKey(command, created);
        // WipeKeys holds references and zeroes both strings' buffers with sodium_memzero whenever
        // the try block is left, whether by return, exception or normal end. Because it is
        // declared before node, it runs after NodeServer has been destroyed but before the strings
        // themselves are freed.
        struct WipeKeys {
            std::string& transfer_key;
            std::string& node_key;
            ~WipeKeys() {
                sodium_memzero(transfer_key.data(), transfer_key.size());
                sodium_memzero(node_key.data(), node_key.size());
            }
        } wipe_keys{key, node_key};
        if (created) {
            std::cerr << "已生成节点私钥：" << command.node_key_file.string() << "（仅所有者可读，请妥善保管）\n";
        }
        // The mutex keeps each log line whole if the callback runs concurrently. It is declared
        // before node, so it outlives the server that uses it.
        std::mutex log_mutex;
        NodeServer node(command.options, key, node_key, [&log_mutex](const std::string& line) {
            const qelvaro::LocalDateTime now = qelvaro::LocalNow();
            std::lock_guard lock(log_mutex);
            std::cerr << qelvaro::FormatDate(now.date) << ' ' << qelvaro::FormatTimeOfDay(now.seconds_of_day) << ' '
                      << line << std::endl;
        });
        node.Start();
        // The clients' setting [UPGRADE] NODEKEY, where the node listens, and that it serves now.
        std::cout << "NODEKEY=" << node.node_public_key() << "\n";
        std::cout << "LISTEN " << node.ListeningOn() << "\n";
        // std::endl flushes all three lines together, with READY last, after NODEKEY and LISTEN.
        std::cout << "READY addressing=" << node.addressing_port() << " task=" << node.task_port()
                  << " message=" << node.message_port() << std::endl;
        qelvaro::WaitForTermination(signals);
        node.Stop();
    } catch (const std::exception& error) {
        std::cerr << "更新节点失败：" << error.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Running with no arguments prints the usage and exits with status 2; an explicit help request
    // exits with 0.
    if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
        std::cout << qelvaro::node::NodeUsage();
        return arguments.empty() ? 2 : 0;
    }
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // Every other first word, including an unknown one, goes with the remaining arguments to
    // RunNodeCommand, which is given the standard streams explicitly.
    if (arguments[0] == "serve") return Serve(rest);
    return qelvaro::node::RunNodeCommand(arguments[0], rest, std::cin, std::cout, std::cerr);
}

// qelvaro-market: serves a simulated market on loopback until SIGINT or SIGTERM.
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "core/termination.h"
#include "sim/simulator.h"
#include "tools/market/options.h"

int main(int argc, char** argv) {
    using namespace qelvaro::sim;
    // Help is looked for in every position before any parsing, so "-h" works even next to
    // arguments that would fail to parse, such as "--port abc -h".
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const auto& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            std::cout << SimulatorUsage();
            return 0;
        }
    }
    SimulatorOptions options;
    try {
        options = ParseSimulatorArguments(arguments);
    } catch (const std::invalid_argument& error) {
        std::cerr << "参数错误：" << error.what() << "\n" << SimulatorUsage();
        // Status 2 marks bad arguments and 1 a runtime failure, in line with the catches below.
        return 2;
    }

    // The signals are taken synchronously below; block them before any thread starts.
    const sigset_t signals = qelvaro::BlockTerminationSignals();

    try {
        // A std::invalid_argument raised while building or starting the market is also reported as
        // an argument error with status 2, but without the usage text.
        MarketSimulator simulator(BuildMarket(options), options.faults);
        simulator.Start("127.0.0.1", options.port);
        // std::endl flushes the address line before the program blocks, so a process reading
        // stdout sees it at once.
        std::cout << simulator.BaseUrl() << std::endl;
        qelvaro::WaitForTermination(signals);
        simulator.Stop();
    } catch (const std::invalid_argument& error) {
        std::cerr << "参数错误：" << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "模拟行情服务失败：" << error.what() << "\n";
        return 1;
    }
    return 0;
}

#pragma once
// The qelvaro-market program's command line.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/market_model.h"
#include "sim/simulator.h"

namespace qelvaro::sim {

struct SimulatorOptions {
    std::filesystem::path data;  // a data folder; empty: the synthetic market below
    int stocks = 300;
    std::uint64_t seed = 1;
    int days = 250;
    std::optional<Date> today;  // none: the local date when the market is made
    int port = 0;               // 0: a free port
    FaultOptions faults;
};

// The usage text (Chinese, several lines).
std::string SimulatorUsage();

// Reads the arguments after the program name; "--name value" and "--name=value" both work.
// Throws std::invalid_argument with a message that names the offending argument.
SimulatorOptions ParseSimulatorArguments(const std::vector<std::string>& arguments);

// The market the options describe. Throws std::runtime_error when the data folder cannot be read.
Market BuildMarket(const SimulatorOptions& options);

}  // namespace qelvaro::sim

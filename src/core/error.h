#pragma once
// The project's failure type: every operation that fails throws an Error carrying its message.
#include <stdexcept>
#include <string>

namespace qelvaro {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A division by zero or another arithmetic fault that ends an analysis.
class ArithmeticError : public Error {
public:
    using Error::Error;
};

}  // namespace qelvaro

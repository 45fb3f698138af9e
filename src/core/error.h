#pragma once
// The project's failure type: every operation that fails throws an Error carrying its message
// (in Chinese where a user may read it).
//
// Failures in the core: what cannot be done throws Error (the settings file that cannot be
// written, a number or date that does not read, a table expression that does not compile);
// readers that may meet missing input say so in their result instead (ReadSetting's fallback,
// ParseNumber's nothing, ReadWholeFile's nothing).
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

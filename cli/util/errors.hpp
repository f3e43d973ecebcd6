#pragma once
// Error kinds shared across modules. Every failure carries a message text.

#include <stdexcept>
#include <string>

namespace mirvel::util {

// Standard input is exhausted (the reader got nothing at all).
struct EndOfInput : std::runtime_error {
    EndOfInput() : std::runtime_error("") {}
};

// Ctrl+C reached a prompt or form instead of the run's own handler.
struct KeyboardInterrupt : std::runtime_error {
    KeyboardInterrupt() : std::runtime_error("") {}
};

// Ends the program with `status` once the caller has cleaned up.
struct ExitRequest : std::runtime_error {
    explicit ExitRequest(int status) : std::runtime_error(""), status(status) {}
    int status;
};

// The name of an error's kind, shown when its message text is empty.
std::string error_kind_name(const std::exception& error);

// The message text of an error, or the name of its kind when that text is empty.
std::string error_detail(const std::exception& error);

}  // namespace mirvel::util

#pragma once
// How errors that end a run are shown: a category, a one-line summary, a hint
// and the error's own text.

#include "corvane/startup/runtime_config.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mirvel::corvane {

// User-facing error summary for startup and connect failures.
struct CliErrorInfo {
    const std::string category;  // "auth", "network" or "config"
    const std::string summary;
    const std::string hint;
    const std::optional<std::string> detail;
};

// Raised when the CLI invocation contract is invalid before connect. Its
// message text is the summary.
class CliInvocationError : public std::runtime_error {
public:
    struct Fields {
        std::string category;
        std::string summary;
        std::string hint;
        std::optional<std::string> detail;
        std::exception_ptr cause;  // the error that led to this one, if any
    };

    explicit CliInvocationError(Fields fields)
        : std::runtime_error(fields.summary),
          category(std::move(fields.category)),
          summary(std::move(fields.summary)),
          hint(std::move(fields.hint)),
          detail(std::move(fields.detail)),
          cause(std::move(fields.cause)) {}

    std::string category;
    std::string summary;
    std::string hint;
    std::optional<std::string> detail;
    std::exception_ptr cause;
};

// A browser sign-in that did not complete (timed out, refused, no token).
// Kept apart from connection failures: its text ("Login timed out after …")
// would otherwise read as a network problem.
class SignInError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when the text contains one of the markers of a rejected login.
bool _looks_like_auth_error(std::string_view detail);
// True when the text contains one of the markers of an unreachable service.
bool _looks_like_network_error(std::string_view detail);

CliErrorInfo _classify_cli_error(const std::exception& exc, bool during_connect = false);

// One forced refresh of the saved sign-in, for a connection that failed with
// what looks like a rejected token. No value when no refresh was possible.
std::optional<std::string> _try_refresh_token(const RuntimeConfig& cfg);

// The refresh call behind _try_refresh_token (base URL, client id); tests
// replace it. An empty function restores the sign-in library's own refresh.
using ForceRefreshFn = std::function<std::optional<std::string>(const std::string&, const std::string&)>;
void set_force_refresh_for_testing(ForceRefreshFn fn);

}  // namespace mirvel::corvane

#pragma once
// Building and checking the configuration of one run.

#include "corvane/startup/cli_args.hpp"
#include "corvane/startup/runtime_config.hpp"

namespace mirvel::corvane {

// Settles the run's configuration from the command line, the environment
// (after loading ./.env), the per-environment defaults and the user service:
// the saved token, a browser sign-in when nothing identifies the user, the
// user behind the token (one forced refresh when it is rejected) and the
// user's account. Blocks for network requests and a browser sign-in.
// Throws CliInvocationError for an invalid --config, a rejected token or a
// user id that does not match the token, SignInError for a failed browser
// sign-in, and lets other failures pass.
RuntimeConfig load_runtime_defaults(const CliArguments& args);

// Throws CliInvocationError unless the configuration can be used to connect.
void _validate_runtime_contract(const RuntimeConfig& cfg);
// After the token's user was looked up: a run with a token but still without
// a user id stops here ("Missing user identity.", with a hint for that case).
void _validate_token_user(const RuntimeConfig& cfg);

}  // namespace mirvel::corvane

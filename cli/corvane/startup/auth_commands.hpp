#pragma once
// The `login` and `logout` subcommands.

#include "util/json_text.hpp"

namespace mirvel::corvane {

// Browser sign-in; prints the user id it finds. A failed sign-in prints
// "Login failed: …" and throws util::ExitRequest(1).
void _handle_login_command(bool debug = false);

// Removes the saved tokens and says whether there were any.
void _handle_logout_command();

// The payload with the value of every member whose name holds "token" or
// "secret" (any case, any depth) replaced by a mask.
util::Json mask_secrets(const util::Json& payload);

}  // namespace mirvel::corvane

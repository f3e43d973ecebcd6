#pragma once
// Sign-in and tokens: everything the program uses of the library.

#include "oauth/endpoints.hpp"
#include "oauth/errors.hpp"
#include "oauth/login_flow.hpp"
#include "oauth/lookups.hpp"
#include "oauth/tokens.hpp"
#include "oauth/user_api.hpp"

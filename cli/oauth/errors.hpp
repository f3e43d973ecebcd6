#pragma once
// Error kinds of the sign-in library. Every failure carries a message text.

#include <stdexcept>
#include <string>

namespace mirvel::oauth {

// The library's general kind: its own failures and those of its requests to
// the user service ("Login failed:" reports these).
class OAuthError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user service answered with a status outside 200-299.
class HttpStatusError : public OAuthError {
public:
    HttpStatusError(const std::string& message, long status, std::string body)
        : OAuthError(message), status(status), body(std::move(body)) {}
    long status;
    std::string body;  // the reply body as shown in the message (decoded, possibly cut)
};

// The user service could not be reached (no response at all).
class NetworkError : public OAuthError {
public:
    using OAuthError::OAuthError;
};

// The user service explicitly rejected a user token. Not an OAuthError: the
// caller reacts to it with a refresh rather than reporting it.
class InvalidTokenError : public std::runtime_error {
public:
    explicit InvalidTokenError(const std::string& message = "Token is invalid or expired.")
        : std::runtime_error(message) {}
};

// The user has not finished the browser authorization yet; the sign-in polls
// again. Carries the service's own message.
class CodeVerifierNotReady : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace mirvel::oauth

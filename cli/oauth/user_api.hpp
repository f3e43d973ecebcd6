#pragma once
// Requests to the user service: JSON in, JSON out, and uniform error texts.
//   error status  -> HttpStatusError "HTTP {code} calling {url}: {body}"
//   unreachable   -> NetworkError    "Network error calling {url}: {reason}"
//   bad JSON      -> OAuthError      "Invalid JSON response: {fault}"
//   not an object -> OAuthError      "Unexpected response JSON type"
// Other failures (unusable URL, a broken success body, a body that is not
// UTF-8) pass through as http::HttpError / std::runtime_error.

#include "oauth/endpoints.hpp"
#include "http/http.hpp"
#include "util/json_text.hpp"

#include <string>
#include <string_view>

namespace mirvel::oauth {

using Json = util::Json;
using Headers = http::HttpHeaders;

// base without its trailing "/" + "/" + path without its leading "/".
std::string _join_url(std::string_view base_url, std::string_view path);

// The JSON object in `raw`; OAuthError for anything else.
Json _safe_parse_json(std::string_view raw);

// A readable message from a reply: "message", else "OAuth API error code=...",
// else "OAuth API request failed".
std::string _extract_error_message(const Json& payload);

// The object holding "accessToken": the reply's "data" or the reply itself.
// OAuthError with the reply's message otherwise.
Json _extract_token_data(const Json& payload);

// The standard header set ("Accept", "User-Agent", then `extra_headers`, a
// same-named extra replacing the standard value).
Json _get_json(const std::string& url, std::chrono::milliseconds timeout = HTTP_TIMEOUT,
               const Headers& extra_headers = {});

// `body` is sent as one-line ASCII JSON (", " and ": ", non-ASCII as \uXXXX).
Json _post_json(const std::string& url, const Json& body, std::chrono::milliseconds timeout = HTTP_TIMEOUT,
                const Headers& extra_headers = {});

}  // namespace mirvel::oauth

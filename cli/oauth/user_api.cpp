/*
 * Sends JSON requests to the user service and turns the replies into JSON objects or typed errors.
 * _get_json and _post_json build a standard header list, merge the caller's headers into it and
 * pass the request to exchange. exchange makes the HTTP call, wraps network failures in
 * NetworkError, turns error statuses into HttpStatusError and parses a successful body with
 * _safe_parse_json. _extract_token_data and _extract_error_message then take the token object out
 * of a parsed reply, or build a message from it.
 */
#include "oauth/user_api.hpp"

#include "oauth/errors.hpp"
#include "util/text.hpp"

#include <exception>
#include <nlohmann/json.hpp>

namespace mirvel::oauth {
namespace {

// Caller headers replace standard ones of the same name (exact spelling) and
// otherwise follow them in the caller's order.
Headers merge_headers(Headers standard, const Headers& extra) {
    for (const auto& [name, value] : extra) {
        bool replaced = false;
        // Matching is case-sensitive and covers every standard entry: an extra "Accept" replaces
        // the standard "Accept", while an extra "accept" is appended, so both are sent.
        for (auto& [n, v] : standard) {
            if (n == name) {
                v = value;
                replaced = true;
            }
        }
        if (!replaced) standard.emplace_back(name, value);
    }
    return standard;
}

Json exchange(const http::HttpRequest& request) {
    http::HttpResponse response;
    try {
        response = http::http_request(request);
    } catch (const http::HttpNetworkError& e) {
        // The HttpNetworkError is kept as a nested exception, so std::rethrow_if_nested can still
        // reach the original cause.
        std::throw_with_nested(NetworkError("Network error calling " + request.url + ": " + e.what()));
    }
    if (!response.ok()) {
        // Shown to the user as is; bad bytes become U+FFFD.
        std::string detail = util::valid_utf8(response.body);
        const std::string message =
            "HTTP " + std::to_string(response.status) + " calling " + request.url + ": " + detail;
        throw HttpStatusError(message, response.status, std::move(detail));
    }
    // A success body with bad bytes is rejected outright, whereas an error body is repaired for
    // display.
    if (util::valid_utf8(response.body) != response.body)
        throw std::runtime_error("Response from " + request.url + " is not valid UTF-8");
    return _safe_parse_json(response.body);
}

}  // namespace

std::string _join_url(std::string_view base_url, std::string_view path) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return std::string(base_url) + "/" + std::string(path);
}

Json _safe_parse_json(std::string_view raw) {
    std::string fault;
    auto parsed = util::parse_json(raw, &fault);
    if (!parsed) throw OAuthError("Invalid JSON response: " + fault);
    if (!parsed->is_object()) throw OAuthError("Unexpected response JSON type");
    return std::move(*parsed);
}

std::string _extract_error_message(const Json& payload) {
    if (const Json* message = util::member(payload, "message"); message && message->is_string()) {
        std::string text = util::trim(message->get<std::string>());
        // A message that is empty or only blanks falls through to the code.
        if (!text.empty()) return text;
    }
    // Only a null code is skipped, so a code of 0 still produces a message.
    if (const Json* code = util::member(payload, "code"); code && !code->is_null())
        return "OAuth API error code=" + util::text_form(*code);
    return "OAuth API request failed";
}

Json _extract_token_data(const Json& payload) {
    // The "data" member wins over a top-level "accessToken" when both are present.
    if (const Json* data = util::member(payload, "data"); data && data->is_object() && data->contains("accessToken"))
        return *data;
    if (payload.is_object() && payload.contains("accessToken")) return payload;
    throw OAuthError(_extract_error_message(payload));
}

Json _get_json(const std::string& url, std::chrono::milliseconds timeout, const Headers& extra_headers) {
    Headers headers{{"Accept", "*/*"}, {"User-Agent", http::http_user_agent()}};
    return exchange(http::HttpRequest{"GET", url, merge_headers(std::move(headers), extra_headers), std::nullopt,
                                      timeout});
}

Json _post_json(const std::string& url, const Json& body, std::chrono::milliseconds timeout,
                const Headers& extra_headers) {
    Headers headers{{"Content-Type", "application/json"},
                    {"Accept", "application/json"},
                    {"User-Agent", http::http_user_agent()}};
    const std::string text = util::to_json_text(body, {.ensure_ascii = true});
    return exchange(
        http::HttpRequest{"POST", url, merge_headers(std::move(headers), extra_headers), text, timeout});
}

}  // namespace mirvel::oauth

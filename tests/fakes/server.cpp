/*
 * Implements the helpers shared by every fake service: a recorder that appends JSON lines under a
 * mutex, a router that picks the first route matching method and path in the order routes were
 * added, and functions that split request targets, decode form queries and build responses.
 * Handlers use these to read requests, record them under their service name and answer.
 */
#include "server.hpp"

#include "util/json_text.hpp"
#include "util/text.hpp"

#include <iostream>

namespace fakes {

// The timer runs on the executor of the calling coroutine; if the wait is cancelled, the coroutine
// throws instead of returning.
asio::awaitable<void> sleep_ms(long ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(std::chrono::milliseconds(ms));
    co_await timer.async_wait(asio::use_awaitable);
}

Recorder::Recorder(const std::string& path) {
    // With an empty path the file stays closed, so record does nothing; append mode keeps entries
    // from earlier runs.
    if (!path.empty()) out_.open(path, std::ios::app);
}

void Recorder::record(const Json& entry) {
    std::lock_guard lock(mutex_);
    if (!out_.is_open()) return;
    // An indent of -1 keeps the entry on one line, and the replace handler substitutes invalid
    // UTF-8 instead of throwing; flushing each line lets tests read the file while the server
    // runs.
    out_ << entry.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    out_.flush();
}

const Route* Router::find(const Request& req) const {
    const std::string path = request_path(req);
    const std::string method(req.method_string());
    for (const auto& r : routes_) {
        if (!r.method.empty() && r.method != method) continue;
        if (!r.path.empty() && r.path.back() == '*') {
            if (path.compare(0, r.path.size() - 1, r.path, 0, r.path.size() - 1) == 0) return &r;
        } else if (r.path == path) {
            return &r;
        }
    }
    return nullptr;
}

std::string request_path(const Request& req) {
    std::string target(req.target());
    const auto q = target.find('?');
    return q == std::string::npos ? target : target.substr(0, q);
}

std::string request_query(const Request& req) {
    std::string target(req.target());
    const auto q = target.find('?');
    return q == std::string::npos ? std::string{} : target.substr(q + 1);
}

Json request_headers(const Request& req) {
    Json out = Json::object();
    // A header name that appears twice keeps only its last value.
    for (const auto& field : req) out[std::string(field.name_string())] = std::string(field.value());
    return out;
}

namespace {
// A '+' becomes a space and "%41" becomes 'A'. A '%' in the last two characters, or one whose stoi
// call throws, is copied as it is.
std::string form_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            const auto hex = s.substr(i + 1, 2);
            try {
                out += static_cast<char>(std::stoi(hex, nullptr, 16));
                i += 2;
            } catch (...) {
                out += s[i];
            }
        } else {
            out += s[i];
        }
    }
    return out;
}
}  // namespace

// Pairs split on '&', empty pairs are skipped, a key without '=' maps to "", and a repeated key
// keeps its last value; "a=1&&b" gives {"a": "1", "b": ""}. The loop stops once start passes the
// end.
Json parse_query(const std::string& query) {
    Json out = Json::object();
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        auto amp = query.find('&', start);
        if (amp == std::string::npos) amp = query.size();
        const std::string pair = query.substr(start, amp - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            if (eq == std::string::npos) out[form_decode(pair)] = "";
            else out[form_decode(pair.substr(0, eq))] = form_decode(pair.substr(eq + 1));
        }
        start = amp + 1;
    }
    return out;
}

Response text_response(const Request& req, const std::string& body, http::status status,
                       const std::string& content_type) {
    Response res{status, req.version()};
    res.set(http::field::content_type, content_type);
    // Copying the request's keep-alive lets serve_connection close the connection when the client
    // asked for that; prepare_payload sets Content-Length from the body.
    res.keep_alive(req.keep_alive());
    res.body() = body;
    res.prepare_payload();
    return res;
}

Response json_response(const Request& req, const Json& body, http::status status) {
    return text_response(req, mirvel::util::to_json_text(body), status, "application/json");
}

std::string request_echo(const Request& req) {
    std::string out = std::string(req.method_string()) + " " + std::string(req.target()) + "\n";
    for (const auto& field : req) out += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
    // The blank line separates the headers from the body, as in an HTTP message.
    return out + "\n" + req.body();
}

void record_request(Context& ctx, const std::string& service, const Request& req) {
    Json entry = Json::object();
    entry["service"] = service;
    entry["method"] = std::string(req.method_string());
    entry["path"] = request_path(req);
    entry["query"] = request_query(req);
    entry["headers"] = request_headers(req);
    entry["body"] = mirvel::util::valid_utf8(req.body());
    ctx.recorder->record(entry);
}

}  // namespace fakes

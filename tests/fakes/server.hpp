#pragma once
// Core of the local test services: one HTTP/websocket server on 127.0.0.1.
// Each service registers its routes; every request and frame is recorded as
// one JSON line so tests can check what the services received.

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Json = nlohmann::ordered_json;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Appends one JSON object per line to the record file (flushed each time).
class Recorder {
public:
    explicit Recorder(const std::string& path);
    void record(const Json& entry);

private:
    std::ofstream out_;
    std::mutex mutex_;
};

struct Context {
    Json scenario;             // the whole scenario file; each service reads its own section
    std::string scenario_dir;  // folder of the scenario file, for paths inside it
    Recorder* recorder = nullptr;
    unsigned short port = 0;
    asio::any_io_executor executor;
};

// Handles one plain HTTP request.
using HttpHandler = std::function<asio::awaitable<Response>(Context&, const Request&)>;
// Takes over the connection of a websocket upgrade request.
using UpgradeHandler = std::function<asio::awaitable<void>(Context&, beast::tcp_stream, Request)>;

struct Route {
    std::string method;  // "GET", "POST", or "" for any
    std::string path;    // exact path, or a prefix when it ends with '*'
    HttpHandler handler;
};

class Router {
public:
    void add(Route route) { routes_.push_back(std::move(route)); }
    void set_upgrade_handler(UpgradeHandler h) { upgrade_ = std::move(h); }
    const Route* find(const Request& req) const;
    const UpgradeHandler& upgrade() const { return upgrade_; }

private:
    std::vector<Route> routes_;
    UpgradeHandler upgrade_;
};

// Helpers for handlers.
std::string request_path(const Request& req);   // target without the query
std::string request_query(const Request& req);  // text after '?', or empty
Json request_headers(const Request& req);       // {"Name": "value", ...}
Json parse_query(const std::string& query);     // form-decoded {"k": "v"}
Response json_response(const Request& req, const Json& body, http::status status = http::status::ok);
Response text_response(const Request& req, const std::string& body, http::status status,
                       const std::string& content_type = "text/plain");
// The request as a proxy's error page echoes it: request line, headers, body.
std::string request_echo(const Request& req);
// A response carrying this header (its value a byte count) is written with a
// body of that many bytes streamed from a small buffer, never held whole.
inline constexpr const char* STREAMED_BODY_SIZE = "X-Fake-Streamed-Body-Size";
// Records a plain HTTP request under `service`.
void record_request(Context& ctx, const std::string& service, const Request& req);

// Waits `ms` milliseconds on the service's loop.
asio::awaitable<void> sleep_ms(long ms);

// Services, each in its own file.
void register_user_service(Router& router, Context& ctx);
void register_agent_service(Router& router, Context& ctx);
void register_file_service(Router& router, Context& ctx);

}  // namespace fakes

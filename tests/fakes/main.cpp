// mirvel_fakes: the local test services.
//
//   mirvel_fakes [--scenario FILE] [--record FILE] [--port-file FILE] [--port N]
//                [--tls-port-file FILE [--tls-certificate-file FILE]]
//
// Listens on 127.0.0.1 (port N, or one picked by the system), writes the port
// to --port-file and "listening on 127.0.0.1:PORT" to stdout, and serves until
// killed. Each service reads its own section of the scenario file ("user",
// "agent", "files"); every request and frame goes to the record file.
// --tls-port-file also opens a TLS endpoint with a self-signed certificate
// (tls_listener.hpp) and writes its port there, and the certificate to
// --tls-certificate-file.

#include "server.hpp"
#include "tls_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <csignal>
#include <fstream>
#include <iostream>

namespace fakes {
namespace {

// The head of `res` with a body of `size` bytes written piece by piece from
// one small buffer: replies of any size cost no memory.
asio::awaitable<void> write_streamed(beast::tcp_stream& stream, Response res, std::uint64_t size) {
    res.erase(STREAMED_BODY_SIZE);
    res.keep_alive(false);
    res.body().clear();
    res.content_length(size);
    http::response_serializer<http::string_body> head(res);
    co_await http::async_write_header(stream, head, asio::use_awaitable);
    const std::string piece(std::size_t{1} << 16, 'x');
    for (std::uint64_t left = size; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        co_await asio::async_write(stream, asio::buffer(piece.data(), n), asio::use_awaitable);
        left -= n;
    }
}

asio::awaitable<void> serve_connection(Context& ctx, const Router& router, asio::ip::tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    try {
        while (true) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(std::uint64_t{4} << 30);
            parser.header_limit(1 << 20);
            co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
            Request req = parser.release();
            if (beast::websocket::is_upgrade(req) && router.upgrade()) {
                co_await router.upgrade()(ctx, std::move(stream), std::move(req));
                co_return;
            }
            Response res;
            if (const Route* route = router.find(req)) {
                res = co_await route->handler(ctx, req);
            } else {
                record_request(ctx, "unknown", req);
                res = text_response(req, "not found", http::status::not_found);
            }
            if (const auto streamed = res.find(STREAMED_BODY_SIZE); streamed != res.end()) {
                co_await write_streamed(stream, res, std::stoull(std::string(streamed->value())));
                break;
            }
            const bool keep_alive = res.keep_alive();
            co_await http::async_write(stream, res, asio::use_awaitable);
            if (!keep_alive) break;
        }
    } catch (const std::exception&) {
        // The client went away or sent garbage: drop the connection.
    }
    beast::error_code ec;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> accept_loop(Context& ctx, const Router& router, asio::ip::tcp::acceptor& acceptor) {
    while (true) {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        // Small replies go out at once instead of waiting for the peer's
        // delayed acknowledgement (tens of milliseconds on loopback).
        beast::error_code ec;
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
        asio::co_spawn(acceptor.get_executor(), serve_connection(ctx, router, std::move(socket)), asio::detached);
    }
}

}  // namespace
}  // namespace fakes

int main(int argc, char** argv) {
    using namespace fakes;
    std::signal(SIGPIPE, SIG_IGN);
    std::string scenario_path, record_path, port_file, tls_port_file, tls_certificate_file;
    unsigned short port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "missing value for " << arg << "\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--scenario") scenario_path = value();
        else if (arg == "--record") record_path = value();
        else if (arg == "--port-file") port_file = value();
        else if (arg == "--tls-port-file") tls_port_file = value();
        else if (arg == "--tls-certificate-file") tls_certificate_file = value();
        else if (arg == "--port") port = static_cast<unsigned short>(std::stoi(value()));
        else {
            std::cerr << "unknown option " << arg << "\n";
            return 2;
        }
    }

    Recorder recorder(record_path);
    asio::io_context io;
    Context ctx;
    ctx.recorder = &recorder;
    ctx.executor = io.get_executor();
    ctx.scenario = Json::object();
    if (!scenario_path.empty()) {
        std::ifstream in(scenario_path);
        if (!in) {
            std::cerr << "cannot read scenario " << scenario_path << "\n";
            return 2;
        }
        ctx.scenario = Json::parse(in);
        const auto slash = scenario_path.rfind('/');
        ctx.scenario_dir = slash == std::string::npos ? "." : scenario_path.substr(0, slash);
    }

    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), port});
    ctx.port = acceptor.local_endpoint().port();

    Router router;
    register_user_service(router, ctx);
    register_agent_service(router, ctx);
    register_file_service(router, ctx);

    if (!tls_port_file.empty()) {
        const std::string tmp = tls_port_file + ".tmp";
        std::ofstream(tmp) << start_tls_listener(io, tls_certificate_file) << "\n";
        std::rename(tmp.c_str(), tls_port_file.c_str());
    }
    if (!port_file.empty()) {
        const std::string tmp = port_file + ".tmp";
        std::ofstream(tmp) << ctx.port << "\n";
        std::rename(tmp.c_str(), port_file.c_str());
    }
    std::cout << "listening on 127.0.0.1:" << ctx.port << std::endl;

    asio::co_spawn(io, accept_loop(ctx, router, acceptor), asio::detached);
    io.run();
    return 0;
}

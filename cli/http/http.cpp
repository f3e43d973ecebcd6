#include "http/http.hpp"

#include "http/tls.hpp"

#include "util/env.hpp"
#include "util/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace mirvel::http {

using util::ascii_lower;
using util::escape_controls;
using util::get_env;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr const char* USER_AGENT_ENV = "MIRVEL_HTTP_USER_AGENT";
constexpr const char* PRODUCT_TOKEN = "mirvel-cli/0.1";
constexpr const char* HOME_PAGE = "https://www.mirvel.example";

// Request bodies go out, and replies come in, in pieces of this size; the
// time-out runs afresh for each piece.
constexpr std::size_t PIECE = 64 * 1024;
// A reply head longer than this is not a reply of any service this program talks to.
constexpr std::uint32_t HEAD_LIMIT = 256 * 1024;
// Regular files whose size reads as at most this are read before the request
// goes out, to their end, and sent with the length that reading gave: the
// size of a file in /proc reads as 0 and of one in /sys as a page, whatever
// they hold. Larger files are streamed.
constexpr std::uint64_t READ_AHEAD_LIMIT = std::uint64_t{1} << 20;

bool iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

bool has_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return true;
    return false;
}

bool holds_line_break_or_nul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void check_header(const std::string& name, const std::string& value) {
    if (name.empty() || holds_line_break_or_nul(name) || name.find_first_of(": \t") != std::string::npos)
        throw HttpError("invalid HTTP header name: " + escape_controls(name));
    if (holds_line_break_or_nul(value)) throw HttpError("invalid value for HTTP header " + name);
}

// Where a request goes: only http and https, host and port, and the target as
// it travels in the request line.
struct Address {
    bool secure = false;
    std::string host;        // without brackets for an IPv6 literal
    std::string port;
    std::string host_field;  // the Host header: the port only when it is not the scheme's own
    std::string target;
};

Address parse_address(const std::string& url) {
    const auto refuse = [&](const std::string& why) { return HttpError(why + ": " + escape_controls(url)); };
    const std::string scheme = ascii_lower(url.substr(0, url.find("://")));
    if (url.find("://") == std::string::npos || (scheme != "http" && scheme != "https"))
        throw refuse("unsupported URL (only http and https)");
    // Blanks and control characters could end the request line early.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) throw refuse("invalid character in URL");
    Address a;
    a.secure = scheme == "https";
    const std::string rest = url.substr(scheme.size() + 3);
    const auto path_start = rest.find_first_of("/?#");
    const std::string authority = rest.substr(0, path_start);
    if (authority.find('@') != std::string::npos) throw refuse("unsupported URL (credentials in it)");
    std::string port;
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) throw refuse("invalid URL (unclosed '[' in the host)");
        a.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') throw refuse("invalid URL (bad host)");
            port = authority.substr(close + 2);
        }
    } else {
        const auto colon = authority.find(':');
        a.host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (a.host.empty()) throw refuse("invalid URL (no host)");
    const std::string default_port = a.secure ? "443" : "80";
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
            throw refuse("invalid URL (bad port)");
        port = std::to_string(value);
    }
    a.port = port.empty() ? default_port : port;
    const std::string host_text = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
    a.host_field = a.port == default_port ? host_text : host_text + ":" + a.port;

    std::string target = path_start == std::string::npos ? std::string() : rest.substr(path_start);
    if (const auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    // Bytes outside ASCII travel percent-encoded, as a request line wants them.
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : target) {
        if (c < 0x80) {
            a.target += static_cast<char>(c);
        } else {
            a.target += '%';
            a.target += hex[c >> 4];
            a.target += hex[c & 0xf];
        }
    }
    return a;
}

// What the request body is made of: literal bytes and file contents, in order.
struct Segment {
    std::string bytes{};
    int fd = -1;
    std::optional<std::uint64_t> size{};  // file: known length
    bool positional = false;              // file: a regular file, read from `start` whatever the descriptor's offset
    std::uint64_t start = 0;
    std::string filename{};               // file: for error texts
};

struct BodySource {
    std::vector<Segment> segments;

    std::optional<std::uint64_t> total() const {
        std::uint64_t sum = 0;
        for (const auto& s : segments) {
            if (s.fd < 0) sum += s.bytes.size();
            else if (s.size) sum += *s.size;
            else return std::nullopt;
        }
        return sum;
    }
};

// Reads up to `room` bytes of a file segment at `offset`; 0 at its end.
std::size_t read_file_piece(const Segment& seg, std::uint64_t offset, char* out, std::size_t room) {
    std::size_t want = room;
    if (seg.size) {
        if (offset >= *seg.size) return 0;
        want = static_cast<std::size_t>(std::min<std::uint64_t>(room, *seg.size - offset));
    }
    ssize_t n = -1;
    do {
        n = seg.positional ? ::pread(seg.fd, out, want, static_cast<off_t>(seg.start + offset))
                           : ::read(seg.fd, out, want);
    } while (n < 0 && errno == EINTR);
    // Never a short part passed off as the file: the request fails.
    if (n < 0) throw HttpError("cannot read " + seg.filename + ": " + std::strerror(errno));
    // The length went into Content-Length already; a shorter file would leave
    // the peer waiting for bytes that never come.
    if (n == 0 && seg.size) throw HttpError("file " + seg.filename + " changed while it was being sent");
    return static_cast<std::size_t>(n);
}

// Appends a regular file's bytes from its start to `out` until its end, or
// until more than READ_AHEAD_LIMIT bytes came; how many were read (so at most
// the limit when the end came first).
std::uint64_t read_ahead(const Segment& seg, std::string& out) {
    std::vector<char> piece(PIECE);
    std::uint64_t got = 0;
    while (got <= READ_AHEAD_LIMIT) {
        const std::size_t n = read_file_piece(seg, got, piece.data(), PIECE);
        if (n == 0) break;
        out.append(piece.data(), n);
        got += n;
    }
    return got;
}

// A failure of the exchange itself. Whether the service counts as unreachable
// is told by whether a reply had begun (perform() sorts it).
struct Failure {
    std::string reason;
};

struct Exchange {
    Exchange(const std::string& method, const Address& address, const HttpHeaders& headers, const BodySource* body,
             std::chrono::milliseconds idle_limit)
        : method(method), address(address), headers(headers), body(body), idle_limit(idle_limit) {}

    const std::string& method;
    const Address& address;
    const HttpHeaders& headers;
    const BodySource* body;
    const std::chrono::milliseconds idle_limit;

    HttpResponse response;
    bool request_sent = false;
    bool too_large = false;  // a success body went past HTTP_BODY_LIMIT
    bool timed_out = false;
    std::optional<Failure> failure;
};

std::string request_head(const Exchange& ex, std::optional<std::uint64_t> length) {
    std::string head = ex.method + " " + ex.address.target + " HTTP/1.1\r\n";
    if (!has_header(ex.headers, "Host")) head += "Host: " + ex.address.host_field + "\r\n";
    // An empty value is sent as "Name:" and still counts as sent.
    auto add = [&](const std::string& name, const std::string& value) {
        head += name + (value.empty() ? ":" : ": " + value) + "\r\n";
    };
    for (const auto& [name, value] : ex.headers) add(name, value);
    if (!has_header(ex.headers, "User-Agent")) {
        const std::string agent = http_user_agent();
        check_header("User-Agent", agent);
        add("User-Agent", agent);
    }
    if (!has_header(ex.headers, "Accept")) add("Accept", "*/*");
    if (ex.body) {
        if (length) add("Content-Length", std::to_string(*length));
        else add("Transfer-Encoding", "chunked");
    }
    return head + "\r\n";
}

// Records why the exchange failed. A wait for data that ran out reads the
// same at every step; any other error follows `what`. `step`, when given,
// comes first either way.
void fail(Exchange& ex, const error_code& ec, std::string_view what, std::string_view step = {}) {
    std::string reason(step);
    if (ec == beast::error::timeout) {
        ex.timed_out = true;
        reason += "timed out after " + std::to_string(ex.idle_limit.count()) + " ms without data";
    } else {
        reason += std::string(what) + ec.message();
    }
    ex.failure = Failure{std::move(reason)};
}

template <typename Stream>
asio::awaitable<bool> write_piece(Stream& stream, Exchange& ex, asio::const_buffer piece, const char* what) {
    beast::get_lowest_layer(stream).expires_after(ex.idle_limit);
    error_code ec;
    co_await asio::async_write(stream, piece, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_return true;
    fail(ex, ec, what);
    co_return false;
}

constexpr const char* SENDING = "connection broken while sending the request: ";

// One piece of the body, framed as a chunk when the length was not known up front.
template <typename Stream>
asio::awaitable<bool> send_piece(Stream& stream, Exchange& ex, bool chunked, const char* data, std::size_t n) {
    if (n == 0) co_return true;
    if (!chunked) co_return co_await write_piece(stream, ex, asio::buffer(data, n), SENDING);
    char size_line[24];
    const int k = std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
    const std::array<asio::const_buffer, 3> parts{asio::buffer(size_line, static_cast<std::size_t>(k)),
                                                  asio::buffer(data, n), asio::buffer("\r\n", 2)};
    beast::get_lowest_layer(stream).expires_after(ex.idle_limit);
    error_code ec;
    co_await asio::async_write(stream, parts, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_return true;
    fail(ex, ec, SENDING);
    co_return false;
}

// Sends the head and the body; false, with ex.failure set, when the connection failed.
template <typename Stream>
asio::awaitable<bool> send_request(Stream& stream, Exchange& ex) {
    const auto length = ex.body ? ex.body->total() : std::optional<std::uint64_t>(0);
    const bool chunked = ex.body && !length;
    const std::string head = request_head(ex, length);
    if (!co_await write_piece(stream, ex, asio::buffer(head), SENDING)) co_return false;
    if (!ex.body) co_return true;

    std::vector<char> piece(PIECE);
    for (const auto& seg : ex.body->segments) {
        if (seg.fd < 0) {
            for (std::size_t at = 0; at < seg.bytes.size(); at += PIECE)
                if (!co_await send_piece(stream, ex, chunked, seg.bytes.data() + at, std::min(PIECE, seg.bytes.size() - at)))
                    co_return false;
            continue;
        }
        for (std::uint64_t offset = 0;;) {
            const std::size_t n = read_file_piece(seg, offset, piece.data(), PIECE);
            if (n == 0) break;
            if (!co_await send_piece(stream, ex, chunked, piece.data(), n)) co_return false;
            offset += n;
        }
    }
    if (chunked && !co_await write_piece(stream, ex, asio::buffer("0\r\n\r\n", 5), SENDING)) co_return false;
    ex.request_sent = true;
    co_return true;
}

template <typename Stream>
asio::awaitable<void> read_response(Stream& stream, Exchange& ex) {
    beast::flat_buffer buffer;
    std::optional<bhttp::response_parser<bhttp::buffer_body>> parser;
    error_code ec;
    // Interim replies (100 Continue and the like) come before the real one.
    for (;;) {
        parser.emplace();
        parser->header_limit(HEAD_LIMIT);
        parser->body_limit(boost::none);
        beast::get_lowest_layer(stream).expires_after(ex.idle_limit);
        co_await bhttp::async_read_header(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            fail(ex, ec, "no reply: ");
            co_return;
        }
        const unsigned status = parser->get().result_int();
        if (status >= 200 || status < 100) break;
    }
    ex.response.status = static_cast<long>(parser->get().result_int());
    const bool success = ex.response.ok();
    std::vector<char> piece(PIECE);
    while (!parser->is_done()) {
        parser->get().body().data = piece.data();
        parser->get().body().size = piece.size();
        beast::get_lowest_layer(stream).expires_after(ex.idle_limit);
        co_await bhttp::async_read_some(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == bhttp::error::need_buffer) ec = {};
        const std::size_t n = piece.size() - parser->get().body().size;
        std::string& body = ex.response.body;
        if (!success && body.size() + n > HTTP_ERROR_BODY_LIMIT) {
            body.append(piece.data(), HTTP_ERROR_BODY_LIMIT - body.size());
            ex.response.body_truncated = true;  // enough to show
            co_return;
        }
        if (success && body.size() + n > HTTP_BODY_LIMIT) {
            ex.too_large = true;  // no reply this program reads comes near it
            co_return;
        }
        body.append(piece.data(), n);
        if (ec) {
            fail(ex, ec, "connection broken while reading the reply: ");
            co_return;
        }
    }
}

template <typename Stream>
asio::awaitable<void> converse(Stream& stream, Exchange& ex) {
    if (!co_await send_request(stream, ex)) {
        // A service may answer, and close, before it has read the whole body;
        // one that stopped reading is not waited for twice.
        if (ex.timed_out) co_return;
        const auto send_failure = ex.failure;
        ex.failure.reset();
        co_await read_response(stream, ex);
        if (ex.failure) ex.failure = send_failure;
        co_return;
    }
    co_await read_response(stream, ex);
}

asio::awaitable<void> run_exchange(Exchange& ex) {
    const auto executor = co_await asio::this_coro::executor;
    const Address& a = ex.address;
    error_code ec;

    // The resolver knows no time-out of its own: a timer cancels it.
    tcp::resolver resolver(executor);
    asio::steady_timer deadline(executor, ex.idle_limit);
    bool resolve_timed_out = false;
    deadline.async_wait([&](error_code e) {
        if (!e) {
            resolve_timed_out = true;
            resolver.cancel();
        }
    });
    const auto results = co_await resolver.async_resolve(a.host, a.port, asio::redirect_error(asio::use_awaitable, ec));
    deadline.cancel();
    if (ec) {
        // The timer's cancel is this step's time-out.
        if (resolve_timed_out) ec = beast::error::timeout;
        fail(ex, ec, "cannot resolve host name " + a.host + ": ");
        co_return;
    }

    beast::tcp_stream tcp_stream(executor);
    tcp_stream.expires_after(ex.idle_limit);
    co_await tcp_stream.async_connect(results, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        fail(ex, ec, "cannot connect to " + a.host_field + ": ");
        co_return;
    }
    tcp_stream.socket().set_option(tcp::no_delay(true), ec);
    if (!a.secure) {
        co_await converse(tcp_stream, ex);
        co_return;
    }

    ssl::stream<beast::tcp_stream> tls(std::move(tcp_stream), tls_client_context());
    if (!expect_peer(tls, a.host)) throw HttpError("TLS set-up failed: cannot set the server name");
    beast::get_lowest_layer(tls).expires_after(ex.idle_limit);
    co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        fail(ex, ec, "", "TLS handshake with " + a.host_field + " failed: ");
        const long verify = SSL_get_verify_result(tls.native_handle());
        if (ec != beast::error::timeout && verify != X509_V_OK)
            ex.failure->reason += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
        co_return;
    }
    co_await converse(tls, ex);
}

std::string percent_escape_quote_and_breaks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

std::string random_boundary() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw HttpError("no random bytes for a multipart boundary");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "----mirvel-form-";
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 0xf];
    }
    return out;
}

HttpResponse perform(const std::string& method, const std::string& url, const HttpHeaders& headers,
                     const BodySource* body, std::chrono::milliseconds timeout) {
    if (method != "GET" && method != "POST") throw HttpError("unsupported HTTP method " + escape_controls(method));
    const Address address = parse_address(url);
    for (const auto& [name, value] : headers) {
        check_header(name, value);
        // The body's framing is this module's: a second length would split the request.
        if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding"))
            throw HttpError("HTTP header " + name + " is set by the client itself");
    }
    Exchange ex(method, address, headers, body, std::max(timeout, std::chrono::milliseconds(1)));

    // One loop of its own per request: calls on different threads share nothing.
    asio::io_context loop(1);
    std::exception_ptr thrown;
    asio::co_spawn(loop, run_exchange(ex), [&](std::exception_ptr e) { thrown = e; });
    loop.run();
    if (thrown) std::rethrow_exception(thrown);

    if (ex.too_large)
        throw HttpError("reply from " + escape_controls(url) + " is larger than " + std::to_string(HTTP_BODY_LIMIT >> 20) +
                        " MiB, the most this program reads");
    if (!ex.failure) return std::move(ex.response);
    if (ex.response.status == 0) throw HttpNetworkError(ex.failure->reason, ex.request_sent);
    // An error reply that broke off while its body was read still says what
    // went wrong: return what arrived.
    if (!ex.response.ok()) {
        ex.response.body_truncated = true;
        return std::move(ex.response);
    }
    throw HttpError(ex.failure->reason);
}

}  // namespace

MultipartPart MultipartPart::text(std::string name, std::string value) {
    MultipartPart p;
    p.name = std::move(name);
    p.value = std::move(value);
    return p;
}

MultipartPart MultipartPart::file(std::string name, std::string filename, std::string content_type, int fd) {
    MultipartPart p;
    p.name = std::move(name);
    p.filename = std::move(filename);
    p.content_type = std::move(content_type);
    p.fd = fd;
    return p;
}

std::string default_http_user_agent() {
    return std::string(PRODUCT_TOKEN) + " (+" + HOME_PAGE + ") " + BOOST_BEAST_VERSION_STRING;
}

std::string http_user_agent() {
    if (auto v = get_env(USER_AGENT_ENV)) return *v;
    return default_http_user_agent();
}

HttpResponse http_request(const HttpRequest& request) {
    if (request.method == "GET") return perform("GET", request.url, request.headers, nullptr, request.timeout);
    BodySource source;
    source.segments.push_back(Segment{.bytes = request.body.value_or("")});
    return perform(request.method, request.url, request.headers, &source, request.timeout);
}

HttpResponse http_get(const std::string& url, const HttpHeaders& headers, std::chrono::milliseconds timeout) {
    return http_request(HttpRequest{"GET", url, headers, std::nullopt, timeout});
}

HttpResponse http_post(const std::string& url, const std::string& body, const HttpHeaders& headers,
                       std::chrono::milliseconds timeout) {
    return http_request(HttpRequest{"POST", url, headers, body, timeout});
}

std::string multipart_part_head(const MultipartPart& part, std::string_view boundary) {
    std::string head = "--" + std::string(boundary) + "\r\n";
    head += "Content-Disposition: form-data; name=\"" + percent_escape_quote_and_breaks(part.name) + "\"";
    if (part.fd < 0) return head + "\r\n\r\n";
    if (holds_line_break_or_nul(part.content_type))
        throw HttpError("invalid content type for " + escape_controls(part.filename));
    head += "; filename=\"" + percent_escape_quote_and_breaks(part.filename) + "\"\r\n";
    head += "Content-Type: " + part.content_type + "\r\n\r\n";
    return head;
}

HttpResponse http_post_multipart(const std::string& url, const MultipartForm& form, const HttpHeaders& headers,
                                 std::chrono::milliseconds timeout) {
    const std::string boundary = form.boundary.empty() ? random_boundary() : form.boundary;
    if (holds_line_break_or_nul(boundary)) throw HttpError("invalid multipart boundary");
    BodySource source;
    std::string pending;  // literal bytes waiting to become a segment
    auto flush_literal = [&] {
        if (!pending.empty()) source.segments.push_back(Segment{.bytes = std::move(pending)});
        pending.clear();
    };
    for (const auto& part : form.parts) {
        pending += multipart_part_head(part, boundary);
        if (part.fd < 0) {
            pending += part.value + "\r\n";
            continue;
        }
        Segment file;
        file.fd = part.fd;
        file.filename = part.filename;
        struct stat st{};
        if (::fstat(part.fd, &st) != 0)
            throw HttpError("cannot read " + part.filename + ": " + std::strerror(errno));
        file.positional = S_ISREG(st.st_mode);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (file.positional && size > READ_AHEAD_LIMIT) {
            // Sent with the length it has now: a file that grows meanwhile is
            // cut there (one that shrinks fails the request).
            file.size = size;
        } else if (file.positional) {
            file.start = read_ahead(file, pending);
            if (file.start <= READ_AHEAD_LIMIT) {
                pending += "\r\n";
                continue;
            }
            // Longer than its size said, and than what is read ahead: the
            // rest is streamed, with no length known up front.
        }
        flush_literal();
        source.segments.push_back(std::move(file));
        pending += "\r\n";
    }
    pending += "--" + boundary + "--\r\n";
    flush_literal();

    HttpHeaders all = headers;
    if (!has_header(all, "Content-Type"))
        all.insert(all.begin(), {"Content-Type", "multipart/form-data; boundary=" + boundary});
    return perform("POST", url, all, &source, timeout);
}

}  // namespace mirvel::http

#pragma once
// HTTP requests: the one HTTP client of the program, Beast over the same Asio
// and OpenSSL as the websocket.
//
// Every request is blocking and self-contained (its own connection and event
// loop), so calls on different threads do not interfere. Rules that hold for
// every request:
// - only http and https URLs; redirects are never followed (a 3xx comes back
//   as a response like any other status);
// - TLS peer certificate and host name are always verified;
// - header names and values holding CR, LF or NUL are refused;
// - the time-out bounds connecting and each wait for data, not the whole
//   exchange;
// - a "User-Agent" is always sent: the caller's, else http_user_agent().

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirvel::http {

// Header name and value pairs, sent in this order.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The time-out of a request unless the caller gives one.
inline constexpr std::chrono::milliseconds HTTP_DEFAULT_TIMEOUT{20'000};

// Error bodies are read up to this many bytes (they are meant for display).
inline constexpr std::size_t HTTP_ERROR_BODY_LIMIT = std::size_t{1} << 20;
// Success bodies are read up to this many bytes, far above any real reply: a
// longer one fails the request with HttpError.
inline constexpr std::size_t HTTP_BODY_LIMIT = std::size_t{8} << 20;

// The service could not be reached: the host name did not resolve, the
// connection was refused or broke, TLS could not be set up, or the time-out
// passed, all before any response arrived. what() is the client's reason.
class HttpNetworkError : public std::runtime_error {
public:
    HttpNetworkError(const std::string& reason, bool request_sent)
        : std::runtime_error(reason), request_sent_(request_sent) {}
    // True when the whole request body had been handed over before the failure
    // (so the failure happened while waiting for the reply). Requests without
    // a body report false.
    bool request_sent() const { return request_sent_; }

private:
    bool request_sent_;
};

// Any other failure: an unusable URL, scheme or header, a part file that
// cannot be read, a transfer that broke after a success response began, or a
// success body longer than HTTP_BODY_LIMIT.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    long status = 0;
    // The whole body of a success (2xx) response (at most HTTP_BODY_LIMIT
    // bytes); for any other status at most HTTP_ERROR_BODY_LIMIT bytes.
    std::string body;
    bool body_truncated = false;

    bool ok() const { return status >= 200 && status < 300; }
};

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    HttpHeaders headers;
    std::optional<std::string> body;  // POST body, sent as given
    std::chrono::milliseconds timeout = HTTP_DEFAULT_TIMEOUT;
};

// One part of a multipart/form-data body: a text field, or a file whose bytes
// are read from an open descriptor to its end (from its start for a regular
// file).
struct MultipartPart {
    std::string name;
    std::string value;         // text field: the content
    int fd = -1;               // file part when >= 0; the caller keeps it open and closes it
    std::string filename;      // file part: sent in the part header ('"', CR, LF percent-escaped)
    std::string content_type;  // file part: its Content-Type

    static MultipartPart text(std::string name, std::string value);
    static MultipartPart file(std::string name, std::string filename, std::string content_type, int fd);
};

struct MultipartForm {
    std::string boundary;  // empty: a random one
    std::vector<MultipartPart> parts;
};

// "mirvel-cli/0.1 (+<home page>) Boost.Beast/<version>".
std::string default_http_user_agent();
// MIRVEL_HTTP_USER_AGENT when set (even to the empty text), else the default.
std::string http_user_agent();

// Sends the request and returns the response whatever its status.
// Throws HttpNetworkError or HttpError as described above.
HttpResponse http_request(const HttpRequest& request);

HttpResponse http_get(const std::string& url, const HttpHeaders& headers = {},
                      std::chrono::milliseconds timeout = HTTP_DEFAULT_TIMEOUT);
HttpResponse http_post(const std::string& url, const std::string& body, const HttpHeaders& headers = {},
                       std::chrono::milliseconds timeout = HTTP_DEFAULT_TIMEOUT);

// POSTs a multipart/form-data body built from `form`, parts in order:
//   "--" boundary CRLF
//   "Content-Disposition: form-data; name=\"N\"" [; filename="F"] CRLF
//   ["Content-Type: T" CRLF]           (file parts only)
//   CRLF content CRLF
// and finally "--" boundary "--" CRLF. A regular file whose size reads as at
// most 1 MiB is read whole first (files in /proc and /sys hold more, or less,
// than their size says); larger files are streamed, never held whole in
// memory, with the length they had when the request began. A file that reads
// longer than 1 MiB against a smaller size, or a descriptor that is not a
// regular file, is sent chunked. A file that cannot be read fails the request.
// A "Content-Type" header naming the boundary is added unless the caller gives
// one.
HttpResponse http_post_multipart(const std::string& url, const MultipartForm& form, const HttpHeaders& headers = {},
                                 std::chrono::milliseconds timeout = HTTP_DEFAULT_TIMEOUT);

// The head of one part as http_post_multipart writes it: from the boundary
// line to the blank line before the content. A quote, CR or LF in the name or
// file name is percent-escaped, so neither can end its quoted value or the
// header line. Throws HttpError for a file part whose content type holds a
// line break or NUL.
std::string multipart_part_head(const MultipartPart& part, std::string_view boundary);

}  // namespace mirvel::http

#include "http/http.hpp"

#include "util/env.hpp"
#include "util/text.hpp"

// Only the declarations: libcurl itself is loaded on the first request.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

namespace mirvel::http {

using util::ascii_lower;
using util::escape_controls;
using util::get_env;
using util::starts_with;

namespace {

constexpr const char* USER_AGENT_ENV = "MIRVEL_HTTP_USER_AGENT";
constexpr const char* PRODUCT_TOKEN = "mirvel-cli/0.1";
constexpr const char* HOME_PAGE = "https://www.mirvel.example";

// libcurl and the libraries it pulls in (about thirty) are loaded when the
// first request is made, not at start: a run that makes none (the version, a
// session with a saved user id) never maps them. The same libssl serves it
// and the websocket, so the process holds one OpenSSL.
struct CurlApi {
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    curl_version_info_data* (*version_info)(CURLversion) = nullptr;
    std::string error;  // why it could not be loaded
};

CurlApi load_curl() {
    CurlApi api;
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        api.error = why ? why : "libcurl.so.4 not found";
        return api;
    }
    auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        if (!fn && api.error.empty()) api.error = std::string("libcurl lacks ") + name;
    };
    bind(api.global_init, "curl_global_init");
    bind(api.easy_init, "curl_easy_init");
    bind(api.easy_setopt, "curl_easy_setopt");
    bind(api.easy_perform, "curl_easy_perform");
    bind(api.easy_getinfo, "curl_easy_getinfo");
    bind(api.easy_cleanup, "curl_easy_cleanup");
    bind(api.easy_strerror, "curl_easy_strerror");
    bind(api.slist_append, "curl_slist_append");
    bind(api.slist_free_all, "curl_slist_free_all");
    bind(api.version_info, "curl_version_info");
    if (api.error.empty()) api.global_init(CURL_GLOBAL_DEFAULT);
    return api;
}

// The loaded library, on any thread; fails with HttpError when it cannot be loaded.
const CurlApi& curl() {
    static const CurlApi api = load_curl();
    if (!api.error.empty()) throw HttpError("cannot load libcurl: " + api.error);
    return api;
}

void ensure_curl_initialised() { curl(); }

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

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};

// What the request body is made of: literal bytes and file contents, in order.
struct Segment {
    std::string bytes;
    int fd = -1;
    std::optional<std::uint64_t> size;  // file: known length (regular files)
    std::string filename;               // file: for error texts
};

struct BodySource {
    std::vector<Segment> segments;
    std::size_t index = 0;
    std::uint64_t offset = 0;  // within the current segment
    std::uint64_t delivered = 0;
    bool finished = false;
    std::string read_error;

    std::optional<std::uint64_t> total() const {
        std::uint64_t sum = 0;
        for (const auto& s : segments) {
            if (s.fd < 0) sum += s.bytes.size();
            else if (s.size) sum += *s.size;
            else return std::nullopt;
        }
        return sum;
    }

    void next_segment() {
        ++index;
        offset = 0;
    }
};

size_t read_body(char* buffer, size_t size, size_t count, void* userdata) {
    auto* src = static_cast<BodySource*>(userdata);
    const std::size_t room = size * count;
    while (src->index < src->segments.size()) {
        Segment& seg = src->segments[src->index];
        if (seg.fd < 0) {
            if (src->offset >= seg.bytes.size()) {
                src->next_segment();
                continue;
            }
            const std::size_t n = std::min<std::size_t>(room, seg.bytes.size() - src->offset);
            std::memcpy(buffer, seg.bytes.data() + src->offset, n);
            src->offset += n;
            src->delivered += n;
            return n;
        }
        std::size_t want = room;
        if (seg.size) {
            if (src->offset >= *seg.size) {
                src->next_segment();
                continue;
            }
            want = static_cast<std::size_t>(std::min<std::uint64_t>(room, *seg.size - src->offset));
        }
        ssize_t n = -1;
        do {
            n = seg.size ? ::pread(seg.fd, buffer, want, static_cast<off_t>(src->offset)) : ::read(seg.fd, buffer, want);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            src->read_error = "cannot read " + seg.filename + ": " + std::strerror(errno);
            return CURL_READFUNC_ABORT;
        }
        if (n == 0) {
            if (seg.size) {
                // The length went into Content-Length already; a shorter file
                // would leave the peer waiting for bytes that never come.
                src->read_error = "file " + seg.filename + " changed while it was being sent";
                return CURL_READFUNC_ABORT;
            }
            src->next_segment();
            continue;
        }
        src->offset += static_cast<std::uint64_t>(n);
        src->delivered += static_cast<std::uint64_t>(n);
        return static_cast<size_t>(n);
    }
    src->finished = true;
    return 0;
}

using Clock = std::chrono::steady_clock;

struct Exchange {
    CURL* handle = nullptr;
    HttpResponse response;
    bool response_started = false;
    // The time-out bounds each wait: it runs from the last byte that moved.
    std::chrono::milliseconds idle_limit{20000};
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_down = 0, last_up = 0;
    bool timed_out = false;
    bool too_large = false;  // a success body went past HTTP_BODY_LIMIT
};

size_t on_header(char*, size_t size, size_t count, void* userdata) {
    auto* ex = static_cast<Exchange*>(userdata);
    ex->response_started = true;
    ex->last_activity = Clock::now();
    return size * count;
}

int on_progress(void* userdata, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* ex = static_cast<Exchange*>(userdata);
    const auto now = Clock::now();
    if (down != ex->last_down || up != ex->last_up) {
        ex->last_down = down;
        ex->last_up = up;
        ex->last_activity = now;
        return 0;
    }
    if (now - ex->last_activity >= ex->idle_limit) {
        ex->timed_out = true;
        return 1;  // abort the transfer
    }
    return 0;
}

size_t on_body(char* data, size_t size, size_t count, void* userdata) {
    auto* ex = static_cast<Exchange*>(userdata);
    const std::size_t n = size * count;
    ex->last_activity = Clock::now();
    long status = 0;
    curl().easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
    const bool success = status >= 200 && status < 300;
    if (!success && ex->response.body.size() + n > HTTP_ERROR_BODY_LIMIT) {
        ex->response.body.append(data, HTTP_ERROR_BODY_LIMIT - ex->response.body.size());
        ex->response.body_truncated = true;
        return 0;  // enough to show; stop the transfer
    }
    if (success && ex->response.body.size() + n > HTTP_BODY_LIMIT) {
        ex->too_large = true;
        return 0;  // no reply this program reads comes near it: stop the transfer
    }
    ex->response.body.append(data, n);
    return n;
}

bool is_usage_error(CURLcode rc) {
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_NOT_BUILT_IN:
        case CURLE_UNKNOWN_OPTION:
            return true;
        default:
            return false;
    }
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
                     BodySource* body, double timeout_seconds) {
    ensure_curl_initialised();
    // libcurl would guess a scheme for "host/path" and speak many protocols:
    // only an explicit http or https URL goes out.
    const std::string lower_url = ascii_lower(url.substr(0, 8));
    if (!starts_with(lower_url, "http://") && !starts_with(lower_url, "https://"))
        throw HttpError("unsupported URL (only http and https): " + escape_controls(url));
    for (const auto& [name, value] : headers) check_header(name, value);

    std::unique_ptr<CURL, EasyDeleter> handle(curl().easy_init());
    if (!handle) throw HttpError("cannot start an HTTP request");
    CURL* h = handle.get();

    Slist list;
    auto append = [&](const std::string& line) {
        curl_slist* next = curl().slist_append(list.get(), line.c_str());
        if (!next) throw HttpError("out of memory for HTTP headers");
        (void)list.release();
        list.reset(next);
    };
    // An empty value is written "Name;" so that libcurl sends it instead of
    // dropping the header.
    auto add = [&](const std::string& name, const std::string& value) {
        append(value.empty() ? name + ";" : name + ": " + value);
    };
    for (const auto& [name, value] : headers) add(name, value);
    if (!has_header(headers, "User-Agent")) {
        const std::string agent = http_user_agent();
        check_header("User-Agent", agent);
        add("User-Agent", agent);
    }
    // No "Expect: 100-continue" round trip before large bodies.
    if (!has_header(headers, "Expect")) append("Expect:");

    Exchange ex;
    ex.handle = h;
    char errbuf[CURL_ERROR_SIZE] = {0};

    const double seconds = std::isfinite(timeout_seconds) ? std::max(timeout_seconds, 0.001) : 20.0;
    const long timeout_ms = static_cast<long>(std::ceil(seconds * 1000.0));
    ex.idle_limit = std::chrono::milliseconds(timeout_ms);

    curl().easy_setopt(h, CURLOPT_URL, url.c_str());
    curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // Each wait for data: fail when nothing moves for the whole time-out.
    curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl().easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl().easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl().easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl().easy_setopt(h, CURLOPT_WRITEDATA, &ex);

    if (method == "GET") {
        curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        curl().easy_setopt(h, CURLOPT_POST, 1L);
        curl().easy_setopt(h, CURLOPT_READFUNCTION, read_body);
        curl().easy_setopt(h, CURLOPT_READDATA, body);
        if (const auto total = body->total())
            curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*total));
    } else {
        throw HttpError("unsupported HTTP method " + method);
    }

    const CURLcode rc = curl().easy_perform(h);
    long status = 0;
    curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    ex.response.status = status;
    if (rc == CURLE_OK) return std::move(ex.response);
    if (rc == CURLE_WRITE_ERROR && ex.response.body_truncated) return std::move(ex.response);
    if (rc == CURLE_WRITE_ERROR && ex.too_large)
        throw HttpError("reply from " + escape_controls(url) + " is larger than " + std::to_string(HTTP_BODY_LIMIT >> 20) +
                        " MiB, the most this program reads");

    std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl().easy_strerror(rc));
    if (ex.timed_out) reason = "timed out after " + std::to_string(timeout_ms) + " ms without data";
    if (body && !body->read_error.empty()) throw HttpError(body->read_error);
    if (is_usage_error(rc)) throw HttpError(reason);
    if (!ex.response_started || status == 0) {
        const bool sent = body && (body->finished || (body->total() && body->delivered == *body->total()));
        throw HttpNetworkError(reason, sent);
    }
    // An error reply that broke off while its body was read still says what
    // went wrong: return what arrived.
    if (!ex.response.ok()) {
        ex.response.body_truncated = true;
        return std::move(ex.response);
    }
    throw HttpError(reason);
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
    const curl_version_info_data* info = curl().version_info(CURLVERSION_NOW);
    return std::string(PRODUCT_TOKEN) + " (+" + HOME_PAGE + ") libcurl/" + (info ? info->version : "0");
}

std::string http_user_agent() {
    if (auto v = get_env(USER_AGENT_ENV)) return *v;
    return default_http_user_agent();
}

HttpResponse http_request(const HttpRequest& request) {
    if (request.method == "GET") return perform("GET", request.url, request.headers, nullptr, request.timeout_seconds);
    BodySource source;
    source.segments.push_back(Segment{request.body.value_or(""), -1, std::nullopt, {}});
    return perform(request.method, request.url, request.headers, &source, request.timeout_seconds);
}

HttpResponse http_get(const std::string& url, const HttpHeaders& headers, double timeout_seconds) {
    return http_request(HttpRequest{"GET", url, headers, std::nullopt, timeout_seconds});
}

HttpResponse http_post(const std::string& url, const std::string& body, const HttpHeaders& headers,
                       double timeout_seconds) {
    return http_request(HttpRequest{"POST", url, headers, body, timeout_seconds});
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
                                 double timeout_seconds) {
    const std::string boundary = form.boundary.empty() ? random_boundary() : form.boundary;
    if (holds_line_break_or_nul(boundary)) throw HttpError("invalid multipart boundary");
    BodySource source;
    std::string pending;  // literal bytes waiting to become a segment
    auto flush_literal = [&] {
        if (!pending.empty()) source.segments.push_back(Segment{std::move(pending), -1, std::nullopt, {}});
        pending.clear();
    };
    for (const auto& part : form.parts) {
        pending += multipart_part_head(part, boundary);
        if (part.fd < 0) {
            pending += part.value + "\r\n";
            continue;
        }
        flush_literal();
        Segment file;
        file.fd = part.fd;
        file.filename = part.filename;
        struct stat st{};
        if (::fstat(part.fd, &st) != 0)
            throw HttpError("cannot read " + part.filename + ": " + std::strerror(errno));
        if (S_ISREG(st.st_mode)) file.size = static_cast<std::uint64_t>(st.st_size);
        source.segments.push_back(std::move(file));
        pending += "\r\n";
    }
    pending += "--" + boundary + "--\r\n";
    flush_literal();

    HttpHeaders all = headers;
    if (!has_header(all, "Content-Type"))
        all.insert(all.begin(), {"Content-Type", "multipart/form-data; boundary=" + boundary});
    return perform("POST", url, all, &source, timeout_seconds);
}

}  // namespace mirvel::http

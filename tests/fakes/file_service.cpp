// The local file service: the attachment upload endpoint. Every request is
// recorded under the service name "files".
//
// Endpoints:
//   POST /api/v2/upload_attachment
//   POST /files/<anything>/upload_attachment   (for base URLs with a path of their own)
//
// Record of one upload (besides "service", "method", "path", "headers"):
//   "body_size", "body_sha256":   the whole request body
//   "body_base64":                the whole body, when it is at most 1 MiB
//   "multipart_ok":               the body is exactly a multipart/form-data body of
//                                 the boundary in the Content-Type header, closing line included
//   "parts": [{"name", "filename" (file parts), "content_type" (when sent),
//              "size", "sha256", "value" (text, when at most 64 KiB)}, ...]
//
// Scenario section "files" (every member optional):
//   "replies": [reply, ...] used in order, one per upload, before the default reply
//              {"relative_path": "uploads/<n>/<file name>"} (n counts uploads from 1).
//              A reply:
//                "status":      HTTP status (default 200)
//                "json":        body as JSON (sent as given)
//                "text":        body as text
//                "body_base64": body as raw bytes
//                "echo":        true: body is the request line and headers as received
//                "streamed_size": body of that many bytes, streamed (a gigabyte costs no memory)
//                "headers":     {"Name": "value"} extra response headers
//                "delay_ms":    wait before answering
//                "close":       true: drop the connection without answering

#include "server.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include "util/text.hpp"

namespace fakes {
namespace {

constexpr const char* FILE_SERVICE = "files";
constexpr const char* UPLOAD_PATH = "/api/v2/upload_attachment";
constexpr const char* PREFIXED_ROUTE = "/files/*";
constexpr std::size_t BODY_RECORD_LIMIT = std::size_t{1} << 20;
constexpr std::size_t VALUE_RECORD_LIMIT = std::size_t{64} << 10;

struct FileState {
    std::deque<Json> replies;
    int uploads = 0;
};

std::string sha256_hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 0xf];
    }
    return out;
}

std::string base64(std::string_view data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string unbase64(const std::string& text) {
    std::string out(3 * (text.size() / 4) + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    out.resize(static_cast<std::size_t>(n));
    // EVP_DecodeBlock counts padding as zero bytes.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) out.pop_back();
    return out;
}

// The value of `key="..."` (or unquoted) inside a header value.
std::optional<std::string> header_param(std::string_view header, const std::string& key) {
    const std::string needle = key + "=";
    std::size_t pos = 0;
    while ((pos = header.find(needle, pos)) != std::string_view::npos) {
        if (pos == 0 || header[pos - 1] == ' ' || header[pos - 1] == ';') break;
        pos += needle.size();
    }
    if (pos == std::string_view::npos) return std::nullopt;
    pos += needle.size();
    if (pos < header.size() && header[pos] == '"') {
        const auto end = header.find('"', pos + 1);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(header.substr(pos + 1, end - pos - 1));
    }
    const auto end = header.find(';', pos);
    return std::string(header.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
}

// Splits a multipart body; "multipart_ok" is false as soon as anything departs
// from the exact layout.
Json parse_multipart(std::string_view body, const std::string& boundary) {
    Json out = Json::object();
    Json parts = Json::array();
    bool ok = !boundary.empty();
    const std::string delimiter = "--" + boundary;
    const std::string separator = "\r\n" + delimiter;
    std::size_t pos = 0;
    if (!ok || body.substr(0, delimiter.size()) != delimiter) ok = false;
    else pos = delimiter.size();
    while (ok) {
        if (body.substr(pos, 2) == "--") {
            ok = body.substr(pos + 2) == "\r\n";
            break;
        }
        if (body.substr(pos, 2) != "\r\n") {
            ok = false;
            break;
        }
        pos += 2;
        const auto headers_end = body.find("\r\n\r\n", pos);
        if (headers_end == std::string_view::npos) {
            ok = false;
            break;
        }
        Json part = Json::object();
        std::string_view headers = body.substr(pos, headers_end - pos);
        while (!headers.empty()) {
            const auto eol = headers.find("\r\n");
            const std::string_view line = headers.substr(0, eol);
            headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
            const auto colon = line.find(": ");
            if (colon == std::string_view::npos) {
                ok = false;
                continue;
            }
            const std::string name = mirvel::util::ascii_lower(line.substr(0, colon));
            const std::string_view value = line.substr(colon + 2);
            if (name == "content-disposition") {
                part["disposition"] = std::string(value);
                if (auto n = header_param(value, "name")) part["name"] = *n;
                if (auto f = header_param(value, "filename")) part["filename"] = *f;
            } else if (name == "content-type") {
                part["content_type"] = std::string(value);
            } else {
                part["other_header"] = std::string(line);
            }
        }
        const std::size_t content_start = headers_end + 4;
        const auto next = body.find(separator, content_start);
        if (next == std::string_view::npos) {
            ok = false;
            break;
        }
        const std::string_view content = body.substr(content_start, next - content_start);
        part["size"] = content.size();
        part["sha256"] = sha256_hex(content);
        if (content.size() <= VALUE_RECORD_LIMIT) part["value"] = mirvel::util::valid_utf8(content);
        parts.push_back(std::move(part));
        pos = next + separator.size();
    }
    out["multipart_ok"] = ok;
    out["parts"] = std::move(parts);
    return out;
}

// Records the request; returns its parts.
Json record_upload(Context& ctx, const Request& req) {
    Json entry = Json::object();
    entry["service"] = FILE_SERVICE;
    entry["method"] = std::string(req.method_string());
    entry["path"] = request_path(req);
    entry["headers"] = request_headers(req);
    const std::string& body = req.body();
    entry["body_size"] = body.size();
    entry["body_sha256"] = sha256_hex(body);
    if (body.size() <= BODY_RECORD_LIMIT) entry["body_base64"] = base64(body);
    const auto boundary = header_param(req[http::field::content_type], "boundary");
    Json multipart = parse_multipart(body, boundary.value_or(""));
    entry["multipart_ok"] = multipart["multipart_ok"];
    entry["parts"] = multipart["parts"];
    ctx.recorder->record(entry);
    return multipart["parts"];
}

std::string uploaded_file_name(const Json& parts) {
    for (const auto& part : parts)
        if (part.contains("filename")) return part["filename"].get<std::string>();
    return "unnamed";
}

asio::awaitable<Response> upload(FileState& state, const Request& req, const Json& parts) {
    ++state.uploads;
    if (!state.replies.empty()) {
        const Json reply = state.replies.front();
        state.replies.pop_front();
        if (reply.contains("delay_ms")) co_await sleep_ms(reply["delay_ms"].get<long>());
        if (reply.value("close", false)) throw std::runtime_error("scripted: drop the connection");
        const auto status = static_cast<http::status>(reply.value("status", 200));
        Response res;
        if (reply.contains("json")) res = json_response(req, reply["json"], status);
        else if (reply.contains("body_base64"))
            res = text_response(req, unbase64(reply["body_base64"].get<std::string>()), status);
        else if (reply.value("echo", false)) res = text_response(req, request_echo(req), status);
        else if (reply.contains("streamed_size")) {
            res = text_response(req, "", status, "application/json");
            res.set(STREAMED_BODY_SIZE, std::to_string(reply["streamed_size"].get<std::uint64_t>()));
        }
        else res = text_response(req, reply.value("text", std::string{}), status);
        if (reply.contains("headers"))
            for (const auto& [name, value] : reply["headers"].items()) res.set(name, value.get<std::string>());
        co_return res;
    }
    Json stored = Json::object();
    stored["relative_path"] = "uploads/" + std::to_string(state.uploads) + "/" + uploaded_file_name(parts);
    co_return json_response(req, stored);
}

}  // namespace

void register_file_service(Router& router, Context& ctx) {
    auto state = std::make_shared<FileState>();
    const Json* section = ctx.scenario.contains(FILE_SERVICE) ? &ctx.scenario[FILE_SERVICE] : nullptr;
    if (section && section->contains("replies"))
        for (const auto& reply : (*section)["replies"]) state->replies.push_back(reply);

    HttpHandler handler = [state](Context& c, const Request& req) -> asio::awaitable<Response> {
        const Json parts = record_upload(c, req);
        const std::string path = request_path(req);
        if (!path.ends_with(UPLOAD_PATH)) co_return text_response(req, "not found", http::status::not_found);
        co_return co_await upload(*state, req, parts);
    };
    router.add(Route{"POST", UPLOAD_PATH, handler});
    router.add(Route{"POST", PREFIXED_ROUTE, handler});
}

}  // namespace fakes

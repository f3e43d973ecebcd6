// One multipart POST per attachment to the file service. The file is opened
// once, checked on that descriptor, and read from it to its end: small ones
// whole before the request, large ones streamed, never held whole in memory
// (see http_post_multipart).

#include "ostrand/ostrand.hpp"

#include "util/async.hpp"
#include "util/env.hpp"
#include "http/http.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

// GCC 12 wrongly reports Asio's coroutine frames as freed with a mismatched
// operator delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace mirvel::ostrand {
namespace {

namespace fs = std::filesystem;

constexpr const char* BOUNDARY_PREFIX = "----corvane-upload-";
constexpr const char* FIELD_FILE = "file";
constexpr const char* FIELD_THREAD_ID = "thread_id";
constexpr const char* FIELD_USER_ID = "user_id";
constexpr const char* REPLY_RELATIVE_PATH = "relative_path";
constexpr const char* DEBUG_RESPONSE_PREFIX = "[DEBUG][FILE_API][RESPONSE] ";

class FileNotFound : public std::runtime_error {
public:
    explicit FileNotFound(const std::string& path) : std::runtime_error("Attachment not found: " + path) {}
};

// Closes the descriptor when the upload ends, however it ends.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// "~" expanded, made absolute and with symbolic links resolved; the file need
// not exist.
fs::path resolve_path(const std::string& given) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(util::expand_user(given), ec);
    if (ec) return fs::path(util::expand_user(given));
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute : resolved;
}

// Opens the attachment and makes sure that what was opened is a regular file,
// so nothing can swap it between the check and the read.
int open_regular_file(const fs::path& resolved, const std::string& given) {
    // Non-blocking, so that a named pipe cannot hold the open.
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) throw FileNotFound(given);
        throw std::system_error(errno, std::generic_category(), resolved.string());
    }
    OpenFile guard(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category(), resolved.string());
    if (!S_ISREG(st.st_mode)) throw FileNotFound(given);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return guard.release();
}

std::string new_boundary() {
    boost::uuids::random_generator generate;
    std::string hex;
    for (const char c : boost::uuids::to_string(generate()))
        if (c != '-') hex += c;
    return BOUNDARY_PREFIX + hex;
}

std::string upload_url(std::string base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
    return base_url + UPLOAD_PATH;
}

http::HttpHeaders upload_headers(const std::string& boundary, const UploadRequest& request) {
    http::HttpHeaders headers{{"Content-Type", "multipart/form-data; boundary=" + boundary}};
    if (request.token && !request.token->empty()) {
        headers.emplace_back("Mirvel-Authorization", *request.token);
        headers.emplace_back("x-user-token", *request.token);
    }
    if (!request.user_id.empty()) headers.emplace_back("x-user-id", request.user_id);
    return headers;
}

std::string stored_path_of(const Json& reply) {
    const Json* value = util::member(reply, REPLY_RELATIVE_PATH);
    if (!value || !util::is_truthy(*value)) {
        throw std::runtime_error(std::string("Upload response missing relative_path: ") + util::text_form(reply));
    }
    return util::text_form(*value);
}

}  // namespace

AttachmentEntry upload_attachment_sync(const UploadRequest& request, const LocalAttachment& attachment) {
    const fs::path resolved = resolve_path(attachment.path);
    const OpenFile file(open_regular_file(resolved, attachment.path));
    const std::string url = upload_url(request.base_url);
    const std::string content_type = attachment.type.empty() ? guess_type(resolved.string()) : attachment.type;
    const std::string boundary = new_boundary();

    http::MultipartForm form;
    form.boundary = boundary;
    form.parts.push_back(
        http::MultipartPart::file(FIELD_FILE, resolved.filename().string(), content_type, file.fd()));
    form.parts.push_back(http::MultipartPart::text(FIELD_THREAD_ID, request.thread_id));
    form.parts.push_back(http::MultipartPart::text(FIELD_USER_ID, request.user_id));

    http::HttpResponse response;
    try {
        response = http::http_post_multipart(url, form, upload_headers(boundary, request), UPLOAD_TIMEOUT);
    } catch (const http::HttpNetworkError& e) {
        // Once the whole request is out, a missing reply is not "unreachable".
        if (e.request_sent()) throw;
        std::throw_with_nested(std::runtime_error(std::string("Upload failed: ") + e.what()));
    }
    if (!response.ok()) {
        throw std::runtime_error("Upload failed (" + std::to_string(response.status) +
                                 "): " + util::valid_utf8(response.body));
    }
    const std::string& raw = response.body;
    if (util::valid_utf8(raw) != raw) throw std::runtime_error("Upload reply is not valid UTF-8");
    // Debug output goes to the terminal: the reply must not be able to drive it.
    if (request.debug) util::write_stdout(DEBUG_RESPONSE_PREFIX + util::strip_controls(raw) + "\n");

    const auto reply = util::parse_json(raw);
    if (!reply) throw std::runtime_error("Upload returned non-JSON response: " + raw);
    return Json{{"file_path", stored_path_of(*reply)}, {"type", content_type}, {"description", attachment.description}};
}

boost::asio::awaitable<std::vector<AttachmentEntry>> upload_attachments(UploadRequest request) {
    std::vector<AttachmentEntry> entries;
    entries.reserve(request.attachments.size());
    for (const auto& attachment : request.attachments) {
        // The worker gets its own copies: nothing it uses lives in this frame.
        UploadRequest one = request;
        one.attachments.clear();
        auto work = [one = std::move(one), attachment]() { return upload_attachment_sync(one, attachment); };
        AttachmentEntry entry = co_await util::run_blocking(std::move(work));
        entries.push_back(std::move(entry));
    }
    co_return entries;
}

}  // namespace mirvel::ostrand

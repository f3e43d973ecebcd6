#pragma once
// Attachment upload: local files go to the file service, one multipart POST per
// file, before the query that refers to them is sent.

#include "util/json_text.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace mirvel::ostrand {

using Json = util::Json;

// A local file to upload before sending a query.
struct LocalAttachment {
    std::string path{};         // as the user gave it; may start with "~", may be relative
    std::string description{};  // handed back unchanged in the entry
    std::string type{};         // MIME type to send; empty: guessed from the file name
};

// What one upload returns, sent unchanged in the query's attachment list:
// {"file_path": <the service's relative_path>, "type": <MIME type sent>,
//  "description": <the record's description>}.
using AttachmentEntry = Json;

inline constexpr const char* UPLOAD_PATH = "/api/v2/upload_attachment";
inline constexpr std::chrono::milliseconds UPLOAD_TIMEOUT{30'000};
// The type sent when the file name gives none.
inline constexpr const char* UNKNOWN_MIME_TYPE = "file";

struct UploadRequest {
    std::string base_url{};
    std::string user_id{};  // empty: an empty "user_id" field and no "x-user-id" header
    std::string thread_id{};
    std::vector<LocalAttachment> attachments{};
    std::optional<std::string> token{};  // none or empty: no token headers
    bool debug = false;                  // print each raw reply
};

// Uploads the attachments one after another, each on a worker thread, and
// returns one entry per attachment in order. The first failure ends the call
// with that file's error; its message may carry text from the file service
// (escape it before showing it as markup):
//   "Attachment not found: <path>"              missing or not a regular file
//   "Upload failed (<status>): <body>"          error status
//   "Upload failed: <reason>"                   service unreachable
//   "Upload returned non-JSON response: <raw>"
//   "Upload response missing relative_path: <reply>"
// Build the request as a named local and pass it with std::move: GCC 12 breaks
// a braced temporary inside a co_await expression (see util/async.hpp).
boost::asio::awaitable<std::vector<AttachmentEntry>> upload_attachments(UploadRequest request);

// The blocking upload of one file (the request's attachment list is not used).
AttachmentEntry upload_attachment_sync(const UploadRequest& request, const LocalAttachment& attachment);

// MIME type for a file name from its extension, or UNKNOWN_MIME_TYPE.
std::string guess_type(const std::string& local_path);

}  // namespace mirvel::ostrand

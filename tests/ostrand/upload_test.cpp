/*
 * Checks the attachment upload against a fake file service. Each test writes local files and runs
 * upload_attachments to completion through the upload helper. It then checks two things: the
 * entries returned, and the request records the fake kept (method, path, headers, the body as
 * base64 and the multipart parts it parsed). decode_base64, boundary_of and sha256_of_file let a
 * recorded body or part be compared byte for byte with what was sent. Failures are read through
 * upload_error, which turns the thrown exception into its message. The last test forks, so the
 * resident-size growth of one streamed upload is measured in a process of its own.
 */
#include "ostrand/ostrand.hpp"

#include "support/support.hpp"
#include "util/output.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using mirvel::ostrand::AttachmentEntry;
using mirvel::ostrand::LocalAttachment;
using mirvel::ostrand::UploadRequest;
using testsupport::FakeServices;
using testsupport::Json;
using testsupport::member;
using testsupport::TempDir;
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// Runs the upload coroutine on an io_context of its own until it ends, so tests can call it like a
// plain function. co_spawn hands the handler the exception and the result together, so both are
// kept. Any exception is rethrown only after run() returns, so it reaches the test body and not
// the event loop.
std::vector<AttachmentEntry> upload(UploadRequest request) {
    asio::io_context io;
    std::exception_ptr error;
    std::vector<AttachmentEntry> entries;
    asio::co_spawn(io, mirvel::ostrand::upload_attachments(std::move(request)),
                   [&](std::exception_ptr e, std::vector<AttachmentEntry> result) {
                       error = e;
                       entries = std::move(result);
                   });
    io.run();
    if (error) std::rethrow_exception(error);
    return entries;
}

// The message of the error the upload ends with, or "" when it succeeds.
std::string upload_error(UploadRequest request) {
    try {
        upload(std::move(request));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Every request carries user "u-1", thread "th-1" and token "tok-1". The tests below compare
// headers and form fields against these values, so changing one here means changing those
// expectations too.
UploadRequest request_for(const FakeServices& services, std::vector<LocalAttachment> attachments) {
    return UploadRequest{.base_url = services.http_url(), .user_id = "u-1", .thread_id = "th-1",
                         .attachments = std::move(attachments), .token = "tok-1"};
}

// EVP_DecodeBlock writes 3 bytes for every 4 input characters and counts '=' padding as zero
// bytes. The result is therefore cut back by one byte for each trailing '='. For example, 4
// characters ending in two '=' give n = 3, and two pops leave 1 byte.
std::string decode_base64(const std::string& text) {
    // Room for every full 4-character group plus 3 spare bytes, so the decoder never writes past
    // the end.
    std::string out(3 * (text.size() / 4) + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) out.pop_back();
    return out;
}

// The names come in the order in which the recorded headers object yields them. The header-order
// check in the first test relies on that order.
std::vector<std::string> header_names(const Json& record) {
    std::vector<std::string> out;
    const Json headers = member(record, "/headers");
    for (const auto& [name, value] : headers.items()) out.push_back(name);
    return out;
}

std::string boundary_of(const Json& record) {
    const std::string type = member(record, "/headers/Content-Type");
    // 9 is the length of "boundary=", so the result is everything after it, up to the end of the
    // header value.
    return type.substr(type.find("boundary=") + 9);
}

// Hashes the file in 1 MiB chunks and returns lower-case hex: two characters per digest byte, high
// nibble first, so 64 characters for SHA-256.
std::string sha256_of_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    // read() fails on the last, short chunk, but gcount() still holds what it got. The second test
    // keeps that tail in the hash, and it also stops the loop after a read of zero bytes.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
        EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xf];
    }
    return out;
}

// Sets (or with no value, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    // Any earlier value is copied before it is overwritten, so the destructor can put it back.
    // Only the name pointer is kept, so the string it points to must outlive this object.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Restores the saved value. When the variable did not exist before, it is removed, so later
    // tests see the environment as it was.
    ~ScopedEnv() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    // Empty when the variable was not set at construction time. This is what the destructor uses
    // to choose between restoring and unsetting.
    std::optional<std::string> saved_;
};

using testsupport::CapturedStdout;

// A scenario whose file service answers with `replies`, in order.
Json with_replies(const Json& replies) {
    Json scenario = Json::object();
    // operator[] creates the nested "files" object on the fly, which gives {"files": {"replies":
    // ...}}.
    scenario["files"]["replies"] = replies;
    return scenario;
}

using testsupport::closed_port;

}  // namespace

TEST(Upload, SendsExactMultipartBodyAndHeaders) {
    TempDir dir;
    // The content holds CRLF, a line that looks like a boundary, a NUL and high bytes, so the
    // upload must carry the file verbatim and must not treat it as text.
    static constexpr char raw[] = "line one\r\n--not-a-boundary\r\n\0\xff\xfe end";
    // sizeof raw - 1 drops only the literal's final NUL. Building from the pointer alone would
    // stop at the embedded \0 and lose the tail.
    const std::string content(raw, sizeof raw - 1);
    const auto file = dir.write("notes.txt", content);
    FakeServices services;
    const auto entries = upload(request_for(services, {LocalAttachment{.path = file.string()}}));

    ASSERT_EQ(entries.size(), 1u);
    // The stored path comes from the fake service's first reply. The type is taken from the ".txt"
    // extension. The description is "" when none was given.
    EXPECT_EQ(entries[0].dump(), R"({"file_path":"uploads/1/notes.txt","type":"text/plain","description":""})");

    const auto records = services.records_of("files");
    ASSERT_EQ(records.size(), 1u);
    const Json& r = records[0];
    EXPECT_EQ(member(r, "/method"), "POST");
    EXPECT_EQ(member(r, "/path"), "/api/v2/upload_attachment");
    const std::string boundary = boundary_of(r);
    const std::string prefix = "----corvane-upload-";
    // 51 characters: the 19-character prefix checked next, followed by 32 lower-case hex
    // characters.
    ASSERT_EQ(boundary.size(), 51u) << boundary;
    EXPECT_EQ(boundary.substr(0, prefix.size()), prefix);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos) << boundary;
    EXPECT_EQ(member(r, "/headers/Content-Type"), "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(member(r, "/headers/Mirvel-Authorization"), "tok-1");
    EXPECT_EQ(member(r, "/headers/x-user-token"), "tok-1");
    EXPECT_EQ(member(r, "/headers/x-user-id"), "u-1");

    // Our headers go out in this order.
    std::vector<std::string> ours;
    // Headers added by the HTTP layer are skipped. Only the relative order of the four headers set
    // by the upload is checked.
    for (const auto& name : header_names(r))
        if (name == "Content-Type" || name == "Mirvel-Authorization" || name == "x-user-token" || name == "x-user-id")
            ours.push_back(name);
    EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type", "Mirvel-Authorization", "x-user-token", "x-user-id"}));

    // The file part comes first, with its filename and type; then the thread_id and user_id
    // fields. Each part ends with CRLF, and the closing delimiter carries the trailing "--".
    const std::string expected = "--" + boundary + "\r\n" +
                                 "Content-Disposition: form-data; name=\"file\"; filename=\"notes.txt\"\r\n" +
                                 "Content-Type: text/plain\r\n" + "\r\n" + content + "\r\n" +
                                 "--" + boundary + "\r\n" +
                                 "Content-Disposition: form-data; name=\"thread_id\"\r\n" + "\r\n" + "th-1\r\n" +
                                 "--" + boundary + "\r\n" +
                                 "Content-Disposition: form-data; name=\"user_id\"\r\n" + "\r\n" + "u-1\r\n" +
                                 "--" + boundary + "--\r\n";
    EXPECT_EQ(decode_base64(member(r, "/body_base64")), expected);
    // Content-Length must equal the exact byte count of this body.
    EXPECT_EQ(member(r, "/headers/Content-Length"), std::to_string(expected.size()));
}

TEST(Upload, UrlTokenAndUserVariants) {
    TempDir dir;
    const auto file = dir.write("a.txt", "x");
    FakeServices services;
    struct Case {
        std::string base_suffix;
        std::optional<std::string> token;
        std::string user_id;
        std::string path;
        bool token_headers;
        bool user_header;
    };
    // Trailing slashes on the base are dropped ("///" yields the plain path). A base that has a
    // path of its own keeps it, and the API path is appended even when the base already ends in
    // api/v2. With no token or an empty one, both token headers are left out. With an empty user
    // id, x-user-id is left out.
    const Case cases[] = {
        {"", "t", "u", "/api/v2/upload_attachment", true, true},
        {"///", "t", "u", "/api/v2/upload_attachment", true, true},
        {"/files/api/v2", "t", "u", "/files/api/v2/api/v2/upload_attachment", true, true},
        {"", std::nullopt, "u", "/api/v2/upload_attachment", false, true},
        {"", "", "", "/api/v2/upload_attachment", false, false},
    };
    for (const auto& c : cases) {
        UploadRequest req{.base_url = services.http_url() + c.base_suffix, .user_id = c.user_id,
                          .thread_id = "", .attachments = {LocalAttachment{.path = file.string()}}, .token = c.token};
        EXPECT_EQ(upload(req).size(), 1u);
        // One fake serves every case, so back() is the request made in this iteration.
        const Json r = services.records_of("files").back();
        EXPECT_EQ(member(r, "/path"), c.path);
        EXPECT_EQ(member(r, "/headers").contains("Mirvel-Authorization"), c.token_headers);
        EXPECT_EQ(member(r, "/headers").contains("x-user-token"), c.token_headers);
        EXPECT_EQ(member(r, "/headers").contains("x-user-id"), c.user_header);
        // The id fields are always sent, empty or not.
        ASSERT_EQ(member(r, "/parts").size(), 3u);
        EXPECT_EQ(member(r, "/parts/1/name"), "thread_id");
        EXPECT_EQ(member(r, "/parts/1/value"), "");
        EXPECT_EQ(member(r, "/parts/2/name"), "user_id");
        EXPECT_EQ(member(r, "/parts/2/value"), c.user_id);
        EXPECT_TRUE(member(r, "/multipart_ok"));
    }
}

TEST(Upload, SeveralFilesInOrderEachWithItsOwnBoundary) {
    TempDir dir;
    const auto a = dir.write("a.json", "{}");
    const auto b = dir.write("empty.csv", "");
    FakeServices services;
    // The same file goes out twice, and each attachment is a request of its own. A description,
    // when given, is copied into its entry.
    const auto entries = upload(request_for(services, {LocalAttachment{.path = a.string(), .description = "first"},
                                                       LocalAttachment{.path = b.string()},
                                                       LocalAttachment{.path = a.string()}}));
    ASSERT_EQ(entries.size(), 3u);
    // The types come from the extensions: .json gives application/json and .csv gives text/csv.
    EXPECT_EQ(entries[0], (Json{{"file_path", "uploads/1/a.json"}, {"type", "application/json"}, {"description", "first"}}));
    EXPECT_EQ(entries[1], (Json{{"file_path", "uploads/2/empty.csv"}, {"type", "text/csv"}, {"description", ""}}));
    // The number in the stored path counts the fake's requests: 1, 2, then 3 for the second copy
    // of a.json.
    EXPECT_EQ(member(entries[2], "/file_path"), "uploads/3/a.json");

    const auto records = services.records_of("files");
    ASSERT_EQ(records.size(), 3u);
    // An empty file still gets its part, followed by CRLF.
    EXPECT_TRUE(member(records[1], "/multipart_ok"));
    EXPECT_EQ(member(records[1], "/parts/0/size"), 0);
    // A fresh boundary is drawn for each request, so two uploads of the same file still differ.
    EXPECT_NE(boundary_of(records[0]), boundary_of(records[2]));
}

TEST(Upload, NamesAndTypes) {
    TempDir home;
    // HOME points at the temporary directory, so "~/" in a path expands there.
    ScopedEnv home_env("HOME", home.str());
    home.write("doc.pdf", "%PDF");
    home.write("real.md", "# hi");
    home.write("data.unknownext", "?");
    home.write("Makefile", "all:");
    // alias.txt is a link to real.md. The expectations show that the name and the type sent are
    // those of the link's target, not of the link.
    fs::create_symlink(home.path() / "real.md", home.path() / "alias.txt");
    FakeServices services;
    struct Case {
        LocalAttachment attachment;
        std::string filename;
        std::string type;
    };
    // An unknown extension and a name with no extension both give "file". An explicit type is sent
    // as given, without any check against the file.
    const Case cases[] = {
        {{.path = "~/doc.pdf"}, "doc.pdf", "application/pdf"},
        {{.path = (home.path() / "alias.txt").string()}, "real.md", "text/markdown"},  // the link's target
        {{.path = (home.path() / "data.unknownext").string()}, "data.unknownext", "file"},
        {{.path = (home.path() / "Makefile").string()}, "Makefile", "file"},
        {{.path = "~/doc.pdf", .type = "not/checked"}, "doc.pdf", "not/checked"},
    };
    for (const auto& c : cases) {
        const auto entries = upload(request_for(services, {c.attachment}));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(member(entries[0], "/type"), c.type);
        // parts[0] is the file part. The returned entry and the multipart header must carry the
        // same type.
        const Json part = services.records_of("files").back()["parts"][0];
        EXPECT_EQ(part["filename"], c.filename);
        EXPECT_EQ(part["content_type"], c.type);
    }
}

// The size of a file in /proc reads as 0 and one in /sys as a page, whatever
// they hold: each goes out as reading it to its end gives it, also when that is
// more than is read into memory at once (/proc/kallsyms). A file that is truly
// empty stays empty; one whose reading fails fails the upload before any
// request (/proc/self/mem cannot be read at its start).
TEST(Upload, FilesWhoseSizeIsNotTheirLength) {
    TempDir dir;
    FakeServices services;
    // The expected length comes from reading each file to its end, not from its reported size.
    // /proc/kallsyms is longer than one read buffer.
    const std::string paths[] = {"/proc/version", "/sys/devices/system/cpu/online", "/proc/kallsyms",
                                 dir.write("empty.txt", "").string()};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        // Missing paths are skipped, so on a system without them the test checks less but does not
        // fail.
        if (!fs::exists(path)) continue;  // not every system has them all
        const std::string content = testsupport::read_file(path);
        const auto entries = upload(request_for(services, {LocalAttachment{.path = path}}));
        ASSERT_EQ(entries.size(), 1u);
        const Json r = services.records_of("files").back();
        EXPECT_TRUE(member(r, "/multipart_ok"));
        EXPECT_EQ(member(r, "/parts/0/filename"), fs::path(path).filename().string());
        EXPECT_EQ(member(r, "/parts/0/size"), content.size());
        EXPECT_EQ(member(r, "/parts/0/sha256"), sha256_of_file(path));
        // Only the temporary file may come out empty. Any empty /proc or /sys content means the
        // upload trusted the reported size.
        EXPECT_EQ(content.empty(), path.ends_with("empty.txt"));
    }
    // The record count is taken first, so the failing upload below can be shown to add no request.
    const auto before = services.records_of("files").size();
    EXPECT_EQ(upload_error(request_for(services, {LocalAttachment{.path = "/proc/self/mem"}})),
              "cannot read mem: Input/output error");
    EXPECT_EQ(services.records_of("files").size(), before);
}

TEST(Upload, FileNameCannotForgeHeaders) {
    TempDir dir;
    // The name holds a double quote, a CR and an LF, all of which a filesystem allows in a file
    // name.
    const auto file = dir.write("a\"b\r\nX-Injected: 1.txt", "x");
    FakeServices services;
    upload(request_for(services, {LocalAttachment{.path = file.string()}}));
    const Json r = services.records_of("files").back();
    EXPECT_TRUE(member(r, "/multipart_ok"));
    // The quote, CR and LF are sent as %22, %0D and %0A. The name therefore stays inside the
    // Content-Disposition line, and the fake finds no extra header in the part.
    EXPECT_EQ(member(r, "/parts/0/filename"), "a%22b%0D%0AX-Injected: 1.txt");
    EXPECT_FALSE(member(r, "/parts/0").contains("other_header"));
}

TEST(Upload, MissingOrIrregularFilesFailBeforeAnyRequest) {
    TempDir home;
    ScopedEnv home_env("HOME", home.str());
    // A directory, a dangling link, a FIFO, a missing file and a file under a missing directory.
    // Each is rejected before anything is sent.
    fs::create_directory(home.path() / "folder");
    fs::create_symlink(home.path() / "gone.txt", home.path() / "broken.txt");
    ASSERT_EQ(::mkfifo((home.path() / "pipe").c_str(), 0600), 0);
    FakeServices services;
    const std::string paths[] = {
        "~/missing.txt",
        (home.path() / "folder").string(),
        (home.path() / "broken.txt").string(),
        (home.path() / "pipe").string(),
        (home.path() / "missing-dir" / "x.txt").string(),
    };
    for (const auto& path : paths) {
        // The message quotes the path exactly as the caller gave it, so "~/missing.txt" appears
        // unexpanded.
        EXPECT_EQ(upload_error(request_for(services, {LocalAttachment{.path = path}})), "Attachment not found: " + path);
    }
    // None of the five paths reached the service, so the file checks come before any request.
    EXPECT_TRUE(services.records_of("files").empty());
}

TEST(Upload, ErrorTexts) {
    TempDir dir;
    const auto file = dir.write("a.txt", "x");
    // The fake answers each request with the next reply in turn. The ninth reply closes the
    // connection without answering, and it is used after the expected loop.
    const Json replies = Json::array({
        {{"status", 413}, {"text", "payload too large"}},
        {{"status", 500}, {"text", ""}},
        {{"status", 502}, {"body_base64", "YmFkIP8="}},  // "bad \xff"
        {{"text", "OK"}},
        {{"json", {{"relative_path", ""}}}},
        {{"json", {{"relative_path", nullptr}}}},
        {{"json", {{"stored", "x"}}}},
        {{"json", Json::array({1, 2})}},
        {{"close", true}},
    });
    FakeServices services(with_replies(replies));
    // A non-success status gives "Upload failed (status): body", with bytes that are not valid
    // UTF-8 replaced by the replacement character. A body that is not JSON is quoted as it came. A
    // relative_path that is empty or null, or a reply that is not an object, is reported with the
    // reply printed in Python-literal style ('...', None).
    const char* expected[] = {
        "Upload failed (413): payload too large",
        "Upload failed (500): ",
        "Upload failed (502): bad \xef\xbf\xbd",
        "Upload returned non-JSON response: OK",
        "Upload response missing relative_path: {'relative_path': ''}",
        "Upload response missing relative_path: {'relative_path': None}",
        "Upload response missing relative_path: {'stored': 'x'}",
        "Upload response missing relative_path: [1, 2]",
    };
    for (const char* text : expected) {
        // Each call uses up one reply, so the order of this array must match the order of the
        // replies.
        EXPECT_EQ(upload_error(request_for(services, {LocalAttachment{.path = file.string()}})), text);
    }
    // A reply that never comes after the request went out is not "unreachable":
    // the client's own failure passes out.
    const std::string dropped = upload_error(request_for(services, {LocalAttachment{.path = file.string()}}));
    EXPECT_FALSE(dropped.empty());
    EXPECT_EQ(dropped.rfind("Upload failed", 0), std::string::npos) << dropped;

    UploadRequest unreachable = request_for(services, {LocalAttachment{.path = file.string()}});
    // closed_port gives a port with no listener, so the request is refused before any reply can
    // come.
    unreachable.base_url = "http://127.0.0.1:" + std::to_string(closed_port());
    const std::string refused = upload_error(unreachable);
    // A connection that cannot be made is reported as "Upload failed: " followed by some detail,
    // with no status code.
    EXPECT_EQ(refused.rfind("Upload failed: ", 0), 0u) << refused;
    EXPECT_GT(refused.size(), std::string("Upload failed: ").size());

    // Only http and https.
    unreachable.base_url = "file:///etc";
    // Only the non-empty error is checked, not its text.
    EXPECT_NE(upload_error(unreachable), "");
}

TEST(Upload, NonTextStoredPathIsWrittenAsText) {
    TempDir dir;
    const auto file = dir.write("a.txt", "x");
    FakeServices services(with_replies(Json::array({{{"json", {{"relative_path", 42}}}}})));
    // A numeric relative_path is accepted and written as its text, "42".
    EXPECT_EQ(upload(request_for(services, {LocalAttachment{.path = file.string()}}))[0]["file_path"], "42");
}

TEST(Upload, DebugPrintsRawReplyBeforeParsing) {
    TempDir dir;
    const auto file = dir.write("a.txt", "x");
    FakeServices services(with_replies(Json::array({{{"text", "OK\x1b[2J\nsecond line"}}})));
    UploadRequest req = request_for(services, {LocalAttachment{.path = file.string()}});
    req.debug = true;
    CapturedStdout out;
    // The error message keeps the reply exactly, escape byte included. Only the debug line is
    // filtered.
    EXPECT_EQ(upload_error(req), "Upload returned non-JSON response: OK\x1b[2J\nsecond line");
    // Escape sequences from the service never reach the terminal.
    EXPECT_EQ(out.text(), "[DEBUG][FILE_API][RESPONSE] OK[2J\nsecond line\n");
}

TEST(Upload, FirstFailureStopsTheRest) {
    TempDir dir;
    const auto file = dir.write("a.txt", "x");
    FakeServices services(with_replies(Json::array({{{"json", {{"relative_path", "p1"}}}},
                                                    {{"status", 500}, {"text", "boom"}}})));
    // Three copies of one file. The first request succeeds, the second gets 500, and no third
    // request is made.
    std::vector<LocalAttachment> list(3, LocalAttachment{.path = file.string()});
    EXPECT_EQ(upload_error(request_for(services, list)), "Upload failed (500): boom");
    EXPECT_EQ(services.records_of("files").size(), 2u);
}

TEST(Upload, EmptyListSendsNothing) {
    FakeServices services;
    // With no attachments, the result is empty and nothing is sent.
    EXPECT_TRUE(upload(request_for(services, {})).empty());
    EXPECT_TRUE(services.records_of("files").empty());
}

TEST(GuessType, FromTheFileName) {
    // The extension is matched without regard to case. .tar.gz and .tgz both map to the tar type,
    // while a lone .gz does not. A leading-dot name, a name with no extension, and a dot that
    // appears only in a directory name all give "file".
    const std::pair<const char*, const char*> cases[] = {
        {"a.txt", "text/plain"},
        {"/x/y/A.PDF", "application/pdf"},
        {"photo.jpeg", "image/jpeg"},
        {"archive.tar.gz", "application/x-tar"},
        {"archive.tgz", "application/x-tar"},
        {"notes.gz", "file"},
        {"Makefile", "file"},
        {".bashrc", "file"},
        {"dir.d/plain", "file"},
        {"strange.zzzunknown", "file"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(mirvel::ostrand::guess_type(name), type) << name;
}

// A file of hundreds of megabytes goes out byte for byte while the uploading
// process grows by far less than its size.
TEST(UploadLarge, StreamsTheFileFromDisk) {
    TempDir dir;
    const fs::path file = dir.path() / "big.bin";
    // 96 MiB plus 3 bytes, so the size is not a multiple of any power-of-two buffer.
    constexpr off_t size = (off_t{96} << 20) + 3;
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no disk blocks for the zeros
        // Marks at the start, the middle and 5 bytes before the end. A chunk that is misplaced or
        // dropped then changes the hash compared below.
        for (const off_t at : {off_t{0}, size / 2, size - 5})
            ASSERT_EQ(::pwrite(fd, "marks", 5, at), 5);
        ::close(fd);
    }
    FakeServices services;
    const UploadRequest req = request_for(services, {LocalAttachment{.path = file.string()}});

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The upload runs in a child, so its peak resident size reflects only this upload and not
    // earlier tests in the same process.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Child: reset the peak, upload, report how far the resident size rose.
        ::close(pipe_fds[0]);
        // Reads the value, in kB, of a "Key:" line in /proc/self/status. It gives -1 when the line
        // is missing.
        auto status_kib = [](const char* key) {
            std::ifstream in("/proc/self/status");
            std::string line;
            while (std::getline(in, line))
                if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
            return -1L;
        };
        // Writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one. Peak
        // minus the starting VmRSS then measures the growth during the upload.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kib("VmRSS:");
        std::string report;
        try {
            // The synchronous call is used here so the child needs no io_context of its own.
            const auto entry = mirvel::ostrand::upload_attachment_sync(req, req.attachments[0]);
            // The report is "growth-in-KiB stored-path", or "error message" when the upload
            // throws. The parent parses it with sscanf.
            report = std::to_string(status_kib("VmHWM:") - before) + " " + entry["file_path"].get<std::string>();
        } catch (const std::exception& e) {
            report = std::string("error ") + e.what();
        }
        (void)!::write(pipe_fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char buf[512];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);

    long growth_kib = -1;
    char stored[256] = {0};
    // An "error ..." report matches neither field, so the assertion fails and prints the child's
    // message.
    ASSERT_EQ(std::sscanf(report.c_str(), "%ld %255s", &growth_kib, stored), 2) << report;
    EXPECT_EQ(std::string(stored), "uploads/1/big.bin");
    // The bound is a quarter of the file size in KiB: (100663299 / 1024) / 4 = 24576 KiB.
    EXPECT_LT(growth_kib, (size / 1024) / 4) << "resident size grew by " << growth_kib << " KiB";

    const auto records = services.records_of("files");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(member(records[0], "/multipart_ok"));
    // The fake saw the full size and hash, including the sparse zeros, so streaming skipped no
    // range.
    EXPECT_EQ(member(records[0], "/parts/0/size"), size);
    EXPECT_EQ(member(records[0], "/parts/0/sha256"), sha256_of_file(file));
}

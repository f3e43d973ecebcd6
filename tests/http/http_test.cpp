/*
 * Exercises the HTTP client functions http_get, http_post and http_post_multipart against a local
 * scripted service, checking both the reply the client returns and the request the peer recorded.
 * The Http fixture's start builds a scenario in which two user service endpoints answer from the
 * same reply list. It must run before any request, and last reads the newest recorded request. The
 * TLS cases instead launch the services binary as a child process and wait for its port file. For
 * refused URLs, headers and part types, the record list is checked to stay empty, which shows the
 * input is checked before any byte is sent.
 */
#include "http/http.hpp"
#include "support/support.hpp"
#include "util/env.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>


using namespace mirvel::http;
using mirvel::util::Json;
using mirvel::util::get_env;
using mirvel::util::set_env;
using mirvel::util::unset_env;
using testsupport::FakeServices;
using testsupport::TempDir;

namespace {

// Scripted replies of two local user service endpoints serve as a plain HTTP
// peer; every request it receives is recorded.
class Http : public ::testing::Test {
protected:
    // Both endpoints get the same reply list, and each uses its own copy in order, so a test can
    // script replies for either one without the other taking them.
    void start(const Json& replies = Json::array()) {
        Json scenario = Json::object();
        scenario["user"]["replies"]["check"] = replies;
        scenario["user"]["replies"]["account"] = replies;
        fakes = std::make_unique<FakeServices>(scenario);
        url = fakes->http_url() + "/api/user/validUserToken.do";
        get_url = fakes->http_url() + "/api/deductScore/getUserInfo.do";
    }
    // Precondition: at least one request has been recorded since start, because back() on an empty
    // list is undefined.
    Json last() const { return fakes->records().back(); }

    std::unique_ptr<FakeServices> fakes;
    std::string url;      // takes POST
    std::string get_url;  // takes GET; each endpoint gets its own copy of the replies
};

using testsupport::closed_port;

TEST_F(Http, GetAndPostCarryHeadersAndBody) {
    // The expected body follows the service's own JSON serialization, with a space after the
    // colon, so the client must pass the bytes through unchanged.
    start(Json::array({{{"status", 201}, {"json", {{"ok", 1}}}}}));
    // X-Empty checks that a header with an empty value is still sent rather than dropped.
    const auto got = http_get(get_url, {{"Accept", "*/*"}, {"X-Empty", ""}});
    EXPECT_EQ(got.status, 201);
    EXPECT_EQ(got.body, R"({"ok": 1})");
    Json req = last();
    EXPECT_EQ(req["method"], "GET");
    EXPECT_EQ(req["headers"]["X-Empty"], "");
    // No User-Agent was passed here, so the client must add its default one.
    EXPECT_EQ(req["headers"]["User-Agent"], default_http_user_agent());

    const auto posted = http_post(url, "a=\xc3\xa9", {{"Content-Type", "text/plain"}, {"User-Agent", "mine"}});
    EXPECT_EQ(posted.status, 201);
    // ok() holds for 201, not only for 200.
    EXPECT_TRUE(posted.ok());
    EXPECT_EQ(posted.body, R"({"ok": 1})");
    req = last();
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(req["body"], "a=\xc3\xa9");
    EXPECT_EQ(req["headers"]["Content-Type"], "text/plain");
    EXPECT_EQ(req["headers"]["User-Agent"], "mine");
    EXPECT_FALSE(req["headers"].contains("Expect"));
}

TEST_F(Http, UserAgentRule) {
    start(Json::array());
    const auto saved = get_env("MIRVEL_HTTP_USER_AGENT");
    // An empty variable counts as set: the header is sent empty instead of falling back to the
    // default.
    set_env("MIRVEL_HTTP_USER_AGENT", "");
    http_get(get_url);
    EXPECT_EQ(last()["headers"]["User-Agent"], "");
    set_env("MIRVEL_HTTP_USER_AGENT", "probe/3");
    http_get(get_url);
    EXPECT_EQ(last()["headers"]["User-Agent"], "probe/3");
    // Restores the variable, so later tests in the same process see the environment they started
    // with.
    if (saved) set_env("MIRVEL_HTTP_USER_AGENT", *saved);
    else unset_env("MIRVEL_HTTP_USER_AGENT");
    // The fixed prefix and the library mark are checked on the default after the variable is
    // restored.
    EXPECT_TRUE(default_http_user_agent().starts_with("mirvel-cli/0.1 (+https://"));
    EXPECT_NE(default_http_user_agent().find(") Boost.Beast/"), std::string::npos);
}

TEST_F(Http, ErrorStatusesComeBackWithTheirBodyCapped) {
    // The cap as a number: a change of the constant must show here.
    constexpr std::size_t ONE_MIB = 1'048'576;
    // This is 4096 bytes over the error-body cap, so truncation must drop exactly that much.
    const std::size_t big = ONE_MIB + 4096;
    start(Json::array({{{"status", 401}, {"text", "nope"}},
                       {{"status", 500}, {"text_size", big}},
                       {{"status", 200}, {"text_size", big}}}));
    auto r = http_get(get_url);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, "nope");
    EXPECT_FALSE(r.body_truncated);
    // An error reply over 1 MiB is cut to exactly 1 MiB and flagged as truncated instead of
    // throwing.
    r = http_get(get_url);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.size(), ONE_MIB);
    EXPECT_TRUE(r.body_truncated);
    r = http_get(get_url);  // success bodies are read whole
    // The same size passes whole on a 200 reply, because the 1 MiB cap applies only to error
    // statuses.
    EXPECT_EQ(r.body.size(), big);
}

TEST_F(Http, SuccessBodyCapHoldsToTheByte) {
    // The cap as a number: a change of the constant must show here.
    constexpr std::size_t EIGHT_MIB = 8'388'608;
    // One reply sits exactly at the 8 MiB success limit and the next is one byte past it.
    start(Json::array({{{"status", 200}, {"text_size", EIGHT_MIB}}, {{"status", 200}, {"text_size", EIGHT_MIB + 1}}}));
    const auto r = http_get(get_url);
    EXPECT_EQ(r.body.size(), EIGHT_MIB);
    // A body that reaches the limit exactly does not count as truncated.
    EXPECT_FALSE(r.body_truncated);
    try {
        // One byte over on a success reply throws HttpError rather than returning a cut body,
        // unlike the error-status case above.
        http_get(get_url);
        ADD_FAILURE() << "read a body one byte over the cap";
    } catch (const HttpError& e) {
        EXPECT_NE(std::string(e.what()).find(" is larger than 8 MiB, the most this program reads"), std::string::npos)
            << e.what();
    }
}

TEST_F(Http, RedirectsAreNotFollowed) {
    start(Json::array({{{"status", 307}, {"headers", {{"Location", "/elsewhere"}}}, {"text", "moved"}}}));
    // The request carries a body, so following the 307 would send it again; a single recorded
    // request shows the 307 came back as is.
    const auto r = http_post(url, "secret");
    EXPECT_EQ(r.status, 307);
    EXPECT_EQ(fakes->records().size(), 1u);
}

TEST_F(Http, UnreachableIsANetworkError) {
    try {
        // closed_port gives a port with no listener, so the connect fails, and the message must
        // still carry some reason.
        http_get("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
        ADD_FAILURE();
    } catch (const HttpNetworkError& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    // The service drops the connection without replying, which is also a network error rather than
    // a status.
    start(Json::array({{{"close", true}}}));
    EXPECT_THROW(http_post(url, "x"), HttpNetworkError);
}

TEST_F(Http, SilentPeerTimesOut) {
    // The reply is delayed 4 s while the request below waits only 1 s.
    start(Json::array({{{"delay_ms", 4000}, {"text", "late"}}}));
    try {
        http_post(url, "body", {}, std::chrono::seconds(1));
        ADD_FAILURE();
    } catch (const HttpNetworkError& e) {
        EXPECT_TRUE(e.request_sent());  // the wait for the reply ran out
    }
}

TEST(HttpTls, UnverifiablePeerIsRefused) {
    // The test services' TLS endpoint has a self-signed certificate.
    TempDir dir;
    const std::string port_file = (dir.path() / "tls-port").string();
    // The child writes its TLS port into port_file, and its plain port into the second file.
    testsupport::Child services({.args = {MIRVEL_FAKES_BINARY, "--tls-port-file", port_file, "--port-file",
                                          (dir.path() / "port").string()}});
    // A result of 0 counts as failure, and the request is then skipped rather than sent to port 0.
    const unsigned port = testsupport::wait_for_port_file(port_file, services);
    EXPECT_NE(port, 0u);
    if (port != 0) {
        try {
            http_get("https://127.0.0.1:" + std::to_string(port) + "/", {}, std::chrono::seconds(10));
            ADD_FAILURE() << "accepted a self-signed certificate";
        } catch (const HttpNetworkError& e) {
            // The refusal reason must mention the certificate, which sets a verification failure
            // apart from other connection errors.
            EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
        }
    }
    services.stop(SIGTERM);
}

// With the test services' certificate trusted (through SSL_CERT_FILE, read
// when the first TLS connection is set up, so in a fresh run of this test),
// a request to the name it was made for is served; one to an address it does
// not name is still refused.
TEST(HttpTls, TrustedPeerIsServedUnderItsOwnNameOnly) {
    // The threadsafe style runs the test binary again for the death test, so the child starts with
    // no TLS setup yet and reads SSL_CERT_FILE as set inside it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string port_file = (dir.path() / "tls-port").string();
    const std::string certificate = (dir.path() / "peer.pem").string();
    testsupport::Child services({.args = {MIRVEL_FAKES_BINARY, "--tls-port-file", port_file, "--tls-certificate-file",
                                          certificate, "--port-file", (dir.path() / "port").string()}});
    const unsigned port = testsupport::wait_for_port_file(port_file, services);
    ASSERT_NE(port, 0u);
    // This runs only in the death-test child, so it reports through its exit code and stderr;
    // gtest expectations there would not reach the parent.
    const auto trusted_run = [&] {
        set_env("SSL_CERT_FILE", certificate);
        const auto served = http_get("https://localhost:" + std::to_string(port) + "/", {}, std::chrono::seconds(10));
        // Anything but the scripted 200 "ok" exits 1, so EXPECT_EXIT sees the wrong code.
        if (served.status != 200 || served.body != "ok") {
            std::fprintf(stderr, "served %ld %s\n", served.status, served.body.c_str());
            std::_Exit(1);
        }
        try {
            http_get("https://127.0.0.1:" + std::to_string(port) + "/", {}, std::chrono::seconds(10));
            std::fprintf(stderr, "accepted a certificate for another name\n");
            std::_Exit(1);
        } catch (const HttpNetworkError& e) {
            std::fprintf(stderr, "refused: %s\n", e.what());
            // It exits 0 only when the refusal names the certificate, and the parent also requires
            // "refused: " on stderr.
            std::_Exit(std::string(e.what()).find("certificate") != std::string::npos ? 0 : 1);
        }
    };
    EXPECT_EXIT(trusted_run(), ::testing::ExitedWithCode(0), "refused: ");
    services.stop(SIGTERM);
}

TEST_F(Http, RefusedRequestsSendNothing) {
    start(Json::array());
    const std::string host = fakes->http_url().substr(7);
    // Each entry must be refused before connecting: a wrong or missing scheme, a blank, a tab or
    // CR LF in the path, credentials, an empty host, port 0, a port over 65535, a port that is not
    // a number, and an unclosed IPv6 bracket.
    const std::string bad_urls[] = {
        "ftp://" + host + "/", "file:///etc/passwd", host + "/x", "gopher://" + host,
        // a blank or a line break would end the request line early
        "http://" + host + "/a b", "http://" + host + "/a\r\nInjected: 1", "http://" + host + "/a\tb",
        // credentials in the address are never sent anywhere
        "http://user:secret@" + host + "/",
        "http:///x", "http://127.0.0.1:0/", "http://127.0.0.1:99999/", "http://127.0.0.1:8x/", "http://[::1/",
    };
    for (const auto& bad : bad_urls)
        EXPECT_THROW(http_get(bad), HttpError) << bad;
    // The values hold CR, LF or NUL, the names hold CR LF, a blank or a colon or are empty, and
    // the last two are framing headers the client sets itself.
    const HttpHeaders bad_headers[] = {
        {{"X-A", "a\r\nInjected: 1"}}, {{"X-A", "a\nb"}}, {{"X-A", std::string("a\0b", 3)}},
        {{"X-A\r\nB", "v"}},           {{"X A", "v"}},    {{"", "v"}},
        {{"X:A", "v"}},
        // the body's framing is the client's own: a second length would split the request
        {{"Content-Length", "0"}},     {{"transfer-encoding", "chunked"}},
    };
    for (const auto& headers : bad_headers) EXPECT_THROW(http_get(url, headers), HttpError);
    // No request reached the service, so every refusal above happened before sending.
    EXPECT_TRUE(fakes->records().empty());
}

TEST_F(Http, MultipartStreamsFilesFromDescriptors) {
    // There is one scripted reply for each of the two multipart posts below.
    start(Json::array({{{"json", {{"relative_path", "x"}}}}, {{"json", Json::object()}}}));
    TempDir dir;
    const auto path = dir.write("notes.txt", "line one\nline two\n");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::lseek(fd, 5, SEEK_SET);  // the whole file is sent whatever the offset
    // A fixed boundary makes the body comparable byte for byte.
    MultipartForm form{"----b0undary",
                       {MultipartPart::file("file", "we\"ird\r\nname.txt", "text/plain", fd),
                        MultipartPart::text("thread_id", "t-1"), MultipartPart::text("user_id", "")}};
    const auto r = http_post_multipart(url, form, {{"x-user-id", "u"}});
    ::close(fd);
    EXPECT_EQ(r.status, 200);
    const Json req = last();
    EXPECT_EQ(req["headers"]["Content-Type"], "multipart/form-data; boundary=----b0undary");
    EXPECT_EQ(req["headers"]["x-user-id"], "u");
    // The quote and CR LF in the filename are percent-encoded, so they cannot end the header line.
    // Each boundary line is the boundary with two more dashes in front, every part ends with CR
    // LF, and the empty user_id part still gets its blank line.
    EXPECT_EQ(req["body"],
              "------b0undary\r\n"
              "Content-Disposition: form-data; name=\"file\"; filename=\"we%22ird%0D%0Aname.txt\"\r\n"
              "Content-Type: text/plain\r\n"
              "\r\n"
              "line one\nline two\n\r\n"
              "------b0undary\r\n"
              "Content-Disposition: form-data; name=\"thread_id\"\r\n"
              "\r\n"
              "t-1\r\n"
              "------b0undary\r\n"
              "Content-Disposition: form-data; name=\"user_id\"\r\n"
              "\r\n"
              "\r\n"
              "------b0undary--\r\n");
    // Content-Length matches the streamed body exactly, so the length was worked out before
    // sending.
    EXPECT_EQ(req["headers"]["Content-Length"], std::to_string(req["body"].get<std::string>().size()));

    // A descriptor of unknown length (a pipe) is streamed too.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "piped", 5), 5);
    ::close(fds[1]);
    // An empty boundary leaves the client to make its own, which the check below requires to start
    // with four dashes.
    http_post_multipart(url, MultipartForm{"", {MultipartPart::file("file", "p.bin", "application/octet-stream", fds[0])}});
    ::close(fds[0]);
    const std::string body = last()["body"];
    // The pipe's five bytes appear as the part content, followed by CR LF and the closing
    // boundary.
    EXPECT_NE(body.find("\r\n\r\npiped\r\n--"), std::string::npos);
    EXPECT_TRUE(last()["headers"]["Content-Type"].get<std::string>().starts_with("multipart/form-data; boundary=----"));
}

TEST_F(Http, MultipartRefusesABadPartType) {
    start(Json::array());
    TempDir dir;
    const int fd = ::open(dir.write("a", "x").c_str(), O_RDONLY | O_CLOEXEC);
    // CR LF in the part type is refused, as in headers, before anything is sent.
    EXPECT_THROW(http_post_multipart(url, MultipartForm{"", {MultipartPart::file("file", "a", "text/plain\r\nX: 1", fd)}}),
                 HttpError);
    ::close(fd);
    EXPECT_TRUE(fakes->records().empty());
}

}  // namespace

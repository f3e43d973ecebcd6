// wss:// checks the peer: a self-signed certificate is refused.

#include "harness.hpp"
#include "support/support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

extern char** environ;

using mirvel::pellow::AgentWsV3Client;
using mirvel::pellow::PellowConfig;
using namespace pellow_test;

namespace {

// The test services with their TLS endpoint; stopped at destruction.
class TlsEndpoint {
public:
    TlsEndpoint() {
        const auto port_file = dir_.path() / "tls-port";
        std::vector<std::string> args{MIRVEL_FAKES_BINARY, "--port-file", (dir_.path() / "port").string(),
                                      "--tls-port-file", port_file.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int rc = ::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start the test services");
        for (int i = 0; i < 1000 && port_ == 0; ++i) {
            std::ifstream in(port_file);
            if (!(in >> port_)) port_ = 0;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (port_ == 0) throw std::runtime_error("the TLS endpoint did not start");
    }
    ~TlsEndpoint() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    unsigned port() const { return port_; }

private:
    testsupport::TempDir dir_;
    pid_t pid_ = -1;
    unsigned port_ = 0;
};

TEST(Tls, SelfSignedCertificateFailsVerification) {
    TlsEndpoint endpoint;
    std::string error;
    run_async([&]() -> asio::awaitable<void> {
        auto config = std::make_shared<PellowConfig>();
        config->base_url = "wss://127.0.0.1:" + std::to_string(endpoint.port()) + "/v3";
        config->user_id = "u1";
        config->user_token = "secret";
        config->reconnect_attempts = 1;
        AgentWsV3Client client(config);
        error = co_await error_of(client.connect());
    });
    EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
}

}  // namespace

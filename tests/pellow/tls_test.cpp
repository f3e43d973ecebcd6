// wss:// checks the peer: a self-signed certificate is refused.

#include "harness.hpp"
#include "support/support.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>


using mirvel::pellow::AgentWsV3Client;
using mirvel::pellow::PellowConfig;
using namespace pellow_test;

namespace {

// The test services with their TLS endpoint; stopped at destruction.
class TlsEndpoint {
public:
    // Waits for the fake services to write their TLS port into the file passed as --tls-port-file;
    // a result of 0 is taken to mean the endpoint never started, so the test stops before trying
    // to connect.
    TlsEndpoint() {
        const auto port_file = dir_.path() / "tls-port";
        port_ = testsupport::wait_for_port_file(port_file, services_);
        if (port_ == 0) throw std::runtime_error("the TLS endpoint did not start");
    }
    // Stops the service process with SIGTERM when the endpoint goes out of scope at the end of the
    // test.
    ~TlsEndpoint() { services_.stop(SIGTERM); }
    unsigned port() const { return port_; }

private:
    // Declared before services_ so that the directory exists when services_' initializer builds
    // both port-file paths from it.
    testsupport::TempDir dir_;
    testsupport::Child services_{{.args = {MIRVEL_FAKES_BINARY, "--port-file", (dir_.path() / "port").string(),
                                           "--tls-port-file", (dir_.path() / "tls-port").string()}}};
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
        // error_of yields "" when connect() succeeds, which the first check below then rejects.
        error = co_await error_of(client.connect());
    });
    EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
}

}  // namespace

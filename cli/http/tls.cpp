/*
 * Builds the process's TLS client context once, on first call, with the system CA paths and peer
 * verification, and tells IP literals from host names.
 */
#include "http/tls.hpp"

#include <boost/asio/ip/address.hpp>

namespace mirvel::http {

bool is_ip_address(const std::string& host) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    return !ec;
}

boost::asio::ssl::context& tls_client_context() {
    static boost::asio::ssl::context ctx = [] {
        boost::asio::ssl::context c(boost::asio::ssl::context::tls_client);
        c.set_default_verify_paths();
        c.set_verify_mode(boost::asio::ssl::verify_peer);
        return c;
    }();
    return ctx;
}

}  // namespace mirvel::http

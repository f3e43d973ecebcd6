#pragma once
// TLS set-up shared by every connection the program opens (HTTP requests and
// the websocket): one client context and the same checks of the peer.

#include <boost/asio/ssl.hpp>
#include <openssl/ssl.h>

#include <string>

namespace mirvel::http {

// Whether `host` is an IP address literal rather than a name.
bool is_ip_address(const std::string& host);

// The process's one client context. Peer certificates are checked against
// the system's CA store; there is no way to turn that off.
boost::asio::ssl::context& tls_client_context();

// Sends `host` as the server name (names only, never addresses) and accepts
// only a certificate issued for `host`. False when the name cannot be set.
template <class Stream>
bool expect_peer(boost::asio::ssl::stream<Stream>& tls, const std::string& host) {
    if (!is_ip_address(host) && !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str())) return false;
    tls.set_verify_callback(boost::asio::ssl::host_name_verification(host));
    return true;
}

}  // namespace mirvel::http

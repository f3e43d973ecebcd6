#pragma once
// A TLS endpoint with a self-signed certificate made at start: clients that
// verify their peer must refuse it. It completes TLS handshakes (for clients
// that do not verify) and then closes the connection.

#include <boost/asio/io_context.hpp>

namespace fakes {

// Listens on 127.0.0.1 (a port picked by the system) and returns that port.
unsigned short start_tls_listener(boost::asio::io_context& io);

}  // namespace fakes

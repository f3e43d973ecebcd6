#pragma once
// A TLS endpoint with a self-signed certificate (for "localhost") made at
// start: clients that verify their peer must refuse it. It completes TLS
// handshakes (for clients that do not verify, or that were given the
// certificate to trust), answers one HTTP request with 200 and "ok", and
// closes the connection.

#include <boost/asio/io_context.hpp>

#include <string>

namespace fakes {

// Listens on 127.0.0.1 (a port picked by the system) and returns that port.
// The certificate is written to `certificate_file` (PEM) unless it is empty.
unsigned short start_tls_listener(boost::asio::io_context& io, const std::string& certificate_file);

}  // namespace fakes

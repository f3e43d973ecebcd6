/*
 * Starts a TLS endpoint on the shared io_context with a key and certificate made fresh at each
 * start. The listener completes the handshake, reads one request head, answers 200 with "ok" and
 * closes. The SSL context and acceptor live in shared pointers held by the detached coroutines, so
 * they outlive start_tls_listener.
 */
#include "tls_listener.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <memory>
#include <stdexcept>

namespace fakes {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// A fresh P-256 key and a certificate for "localhost" and 127.0.0.1 signed by itself.
void use_self_signed_certificate(ssl::context& ctx, const std::string& certificate_file) {
    // Both unique_ptrs free the key and certificate on every exit, including the throws below.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
    // The value 2 means X.509 version 3, because version numbers count from zero.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from one hour ago until one day ahead, so a small clock difference does not make it
    // not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                               -1, 0);
    // Using the subject as the issuer makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) throw std::runtime_error("cannot sign the test certificate");
    if (SSL_CTX_use_certificate(ctx.native_handle(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.native_handle(), key.get()) != 1)
        throw std::runtime_error("cannot load the test certificate");
    // The certificate file is written only after the context accepted the certificate and key.
    if (certificate_file.empty()) return;
    std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(certificate_file.c_str(), "w"), std::fclose);
    if (!out || PEM_write_X509(out.get(), cert.get()) != 1)
        throw std::runtime_error("cannot write the test certificate to " + certificate_file);
}

asio::awaitable<void> serve(std::shared_ptr<ssl::context> ctx, tcp::socket socket) {
    ssl::stream<tcp::socket> stream(std::move(socket), *ctx);
    boost::system::error_code ec;
    // Errors go to ec rather than throwing, so every path reaches the close at the end.
    co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
        std::string head;
        // Only the request head is read, up to 64 KiB; any body is ignored.
        co_await asio::async_read_until(stream, asio::dynamic_buffer(head, 64 * 1024), "\r\n\r\n",
                                        asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
            constexpr std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            co_await asio::async_write(stream, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
        }
    }
    // Closes the TCP socket without a TLS close_notify.
    stream.lowest_layer().close(ec);
}

asio::awaitable<void> accept_loop(std::shared_ptr<ssl::context> ctx, std::shared_ptr<tcp::acceptor> acceptor) {
    while (true) {
        auto socket = co_await acceptor->async_accept(asio::use_awaitable);
        boost::system::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(acceptor->get_executor(), serve(ctx, std::move(socket)), asio::detached);
    }
}

}  // namespace

unsigned short start_tls_listener(asio::io_context& io, const std::string& certificate_file) {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
    use_self_signed_certificate(*ctx, certificate_file);
    // Port 0 lets the system pick a free port on loopback.
    auto acceptor = std::make_shared<tcp::acceptor>(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const unsigned short port = acceptor->local_endpoint().port();
    // The loop starts accepting only once io.run is called, but the port is already bound, so
    // clients can connect as soon as it is written.
    asio::co_spawn(io, accept_loop(ctx, acceptor), asio::detached);
    return port;
}

}  // namespace fakes

// raw_reader: the floor of the stream benchmark. It opens the websocket,
// sends one query and reads the reply's bytes, only finding the frame
// boundaries, until a frame that says "complete". No JSON, no rendering: what
// is left of its time is the service's and the kernel's.
//
//   raw_reader ws://HOST:PORT/PATH?QUERY USER_ID QUERY_TEXT
//
// Writes "frames N bytes B" (text frames received, metadata included) to
// standard output; exit status 1 when the connection ends before "complete".

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A client frame must be masked; a zero key leaves the payload as it is.
std::string masked_text_frame(std::string_view payload) {
    std::string frame;
    frame += static_cast<char>(0x81);
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>((payload.size() >> 8) & 0xff);
        frame += static_cast<char>(payload.size() & 0xff);
    }
    frame.append(4, '\0');
    frame += payload;
    return frame;
}

std::string json_text(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: raw_reader ws://HOST:PORT/PATH USER_ID QUERY\n");
        return 2;
    }
    std::string url = argv[1];
    if (url.rfind("ws://", 0) != 0) return 2;
    url.erase(0, 5);
    const auto slash = url.find('/');
    const std::string authority = url.substr(0, slash);
    const std::string target = slash == std::string::npos ? "/" : url.substr(slash);
    const auto colon = authority.rfind(':');
    const std::string host = authority.substr(0, colon);
    const std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return 2;
    const int fd = socket(found->ai_family, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        std::perror("connect");
        return 1;
    }
    freeaddrinfo(found);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + authority +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!send_all(fd, request)) return 1;

    std::vector<char> buf(1 << 16);
    std::string pending;
    // The handshake reply, up to its blank line.
    while (pending.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) return 1;
        pending.append(buf.data(), static_cast<std::size_t>(n));
    }
    if (pending.compare(0, 12, "HTTP/1.1 101") != 0) {
        std::fprintf(stderr, "raw_reader: handshake refused\n");
        return 1;
    }
    pending.erase(0, pending.find("\r\n\r\n") + 4);

    const std::string query = std::string("{\"type\": \"query\", \"query\": ") + json_text(argv[3]) +
                              ", \"user_id\": " + json_text(argv[2]) + ", \"attachments\": []}";
    if (!send_all(fd, masked_text_frame(query))) return 1;

    std::size_t frames = 0, bytes = pending.size(), at = 0;
    bool complete = false;
    while (!complete) {
        // Every whole frame in the buffer.
        while (pending.size() - at >= 2) {
            const auto* p = reinterpret_cast<const unsigned char*>(pending.data() + at);
            const std::size_t avail = pending.size() - at;
            std::uint64_t len = p[1] & 0x7f;
            std::size_t head = 2;
            if (len == 126) {
                if (avail < 4) break;
                len = (std::uint64_t{p[2]} << 8) | p[3];
                head = 4;
            } else if (len == 127) {
                if (avail < 10) break;
                len = 0;
                for (int k = 0; k < 8; ++k) len = (len << 8) | p[2 + k];
                head = 10;
            }
            if (avail < head + len) break;
            const std::string_view payload(pending.data() + at + head, len);
            if ((p[0] & 0x0f) == 0x1) {
                ++frames;
                if (payload.find("\"complete\"") != std::string_view::npos) complete = true;
            }
            at += head + len;
            if (complete) break;
        }
        if (complete) break;
        pending.erase(0, at);
        at = 0;
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        bytes += static_cast<std::size_t>(n);
        pending.append(buf.data(), static_cast<std::size_t>(n));
    }
    close(fd);
    std::printf("frames %zu bytes %zu\n", frames, bytes);
    return complete ? 0 : 1;
}

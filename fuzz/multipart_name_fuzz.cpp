// The head of a multipart part: whatever the field and file names hold, the
// head keeps its shape (the boundary and two header lines for a file, the
// boundary and one for a field) and each quoted value stays inside its quotes.

#include "fuzz_support.hpp"
#include "http/http.hpp"

#include <algorithm>

namespace {

std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(what); pos != std::string_view::npos; pos = text.find(what, pos + what.size())) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace http = mirvel::http;
    // name NUL filename [NUL content type]
    const std::string_view text = fuzzsupport::as_text(data, size);
    const std::size_t first = text.find('\0');
    const std::string name(text.substr(0, first));
    std::string filename;
    std::string content_type = "application/octet-stream";
    if (first != std::string_view::npos) {
        const std::string_view rest = text.substr(first + 1);
        const std::size_t second = rest.find('\0');
        filename = std::string(rest.substr(0, second));
        if (second != std::string_view::npos) content_type = std::string(rest.substr(second + 1));
    }
    const std::string boundary = "----fuzz-boundary";

    const std::string field = http::multipart_part_head(http::MultipartPart::text(name, "v"), boundary);
    FUZZ_CHECK(count(field, "\r\n") == 3);
    FUZZ_CHECK(std::count(field.begin(), field.end(), '"') == 2);
    FUZZ_CHECK(count(field, "\n") == 3 && count(field, "\r") == 3);

    std::string head;
    try {
        head = http::multipart_part_head(http::MultipartPart::file(name, filename, content_type, 0), boundary);
    } catch (const http::HttpError&) {
        const bool bad_type = content_type.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
        FUZZ_CHECK(bad_type);
        return 0;
    }
    FUZZ_CHECK(count(head, "\r\n") == 4);
    FUZZ_CHECK(count(head, "\n") == 4 && count(head, "\r") == 4);
    // The content type is a plain header value (it may carry quoted
    // parameters of its own); only the disposition line quotes the names.
    const std::string_view disposition = std::string_view(head).substr(0, head.find("\r\nContent-Type: "));
    FUZZ_CHECK(std::count(disposition.begin(), disposition.end(), '"') == 4);
    FUZZ_CHECK(head.rfind("--" + boundary + "\r\n", 0) == 0);
    return 0;
}

// MIME type from a file name: the system's table (/etc/mime.types) when there
// is one, over a small built-in table.

#include "ostrand/ostrand.hpp"

#include "util/text.hpp"

#include <fstream>
#include <map>
#include <sstream>

namespace mirvel::ostrand {
namespace {

constexpr const char* SYSTEM_MIME_TABLE = "/etc/mime.types";

// Extensions that stand for a compressed tar archive.
const std::map<std::string, std::string> SUFFIX_ALIASES = {
    {".tgz", ".tar.gz"}, {".taz", ".tar.gz"}, {".tz", ".tar.gz"}, {".tbz2", ".tar.bz2"}, {".txz", ".tar.xz"},
};

// Compression suffixes: a content encoding, not a type; the type comes from
// the extension before them.
const char* const ENCODING_SUFFIXES[] = {".gz", ".Z", ".bz2", ".xz", ".br"};

const std::map<std::string, std::string> BUILTIN_TYPES = {
    {".bmp", "image/bmp"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".doc", "application/msword"},
    {".gif", "image/gif"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".md", "text/markdown"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".py", "text/x-python"},
    {".sh", "application/x-sh"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".txt", "text/plain"},
    {".wav", "audio/x-wav"},
    {".webp", "image/webp"},
    {".xls", "application/vnd.ms-excel"},
    {".xml", "text/xml"},
    {".zip", "application/zip"},
};

std::map<std::string, std::string> load_types() {
    std::map<std::string, std::string> types = BUILTIN_TYPES;
    std::ifstream in(SYSTEM_MIME_TABLE);
    std::string line;
    while (std::getline(in, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string type, ext;
        if (!(words >> type)) continue;
        // Later lines win, as they would for any table read in order.
        while (words >> ext) types["." + ext] = type;
    }
    return types;
}

const std::map<std::string, std::string>& types_table() {
    static const std::map<std::string, std::string> table = load_types();
    return table;
}

// The last ".ext" of a file name, or empty (a leading dot does not count).
std::string extension_of(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot);
}

}  // namespace

std::string guess_type(const std::string& local_path) {
    const auto slash = local_path.rfind('/');
    std::string name = slash == std::string::npos ? local_path : local_path.substr(slash + 1);

    std::string ext = extension_of(name);
    if (const auto alias = SUFFIX_ALIASES.find(ext); alias != SUFFIX_ALIASES.end()) {
        name = name.substr(0, name.size() - ext.size()) + alias->second;
        ext = extension_of(name);
    }
    for (const char* encoding : ENCODING_SUFFIXES) {
        if (ext == encoding) {
            name.resize(name.size() - ext.size());
            ext = extension_of(name);
            break;
        }
    }
    if (ext.empty()) return UNKNOWN_MIME_TYPE;
    const auto& table = types_table();
    if (const auto it = table.find(ext); it != table.end()) return it->second;
    if (const auto it = table.find(util::ascii_lower(ext)); it != table.end()) return it->second;
    return UNKNOWN_MIME_TYPE;
}

}  // namespace mirvel::ostrand

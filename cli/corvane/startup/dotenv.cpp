/*
 * Reads .env text into name/value assignments with a single-pass cursor parser, then applies them
 * to the environment without overriding variables already set. Reader walks the text once.
 * read_all skips blanks, empty lines and comments, then lets read_statement consume one
 * assignment. When that fails, read_all rewinds to the start of the line and drops it. load_dotenv
 * merges repeated names, keeping each name's first-seen position and its last value, and sets only
 * the variables that get_env reports missing.
 */
#include "corvane/startup/dotenv.hpp"

#include "util/env.hpp"
#include "util/fs.hpp"

#include <sys/stat.h>

#include <map>

namespace mirvel::corvane {
namespace {

constexpr const char* DOTENV_FILE = ".env";

// A newline is not a blank because it ends a statement, while "\r" is one, so CRLF line ends are
// skipped or trimmed like trailing spaces.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Anything outside this list is allowed, so names such as `a.b` or `my-var` are accepted.
bool valid_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (is_blank(c) || c == '=' || c == '#' || c == '\n' || c == '\0' || c == '"' || c == '\'') return false;
    return true;
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::vector<std::pair<std::string, std::string>> read_all() {
        std::vector<std::pair<std::string, std::string>> out;
        while (true) {
            skip_blanks();
            if (at_end()) break;
            if (peek() == '\n' || peek() == '#') {
                skip_to_next_line();
                continue;
            }
            const std::size_t line_start = pos_;
            if (auto entry = read_statement()) {
                out.push_back(std::move(*entry));
            } else {
                // Unreadable statement: drop the rest of the line it started on.
                pos_ = line_start;
                skip_to_next_line();
            }
        }
        return out;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++pos_;
    }
    void skip_to_next_line() {
        while (!at_end() && peek() != '\n') ++pos_;
        if (!at_end()) ++pos_;
    }
    // Only blanks and an optional comment up to the end of the line.
    bool finish_line() {
        skip_blanks();
        if (!at_end() && peek() == '#') {
            skip_to_next_line();
            return true;
        }
        if (at_end()) return true;
        if (peek() == '\n') {
            ++pos_;
            return true;
        }
        return false;
    }

    std::optional<std::pair<std::string, std::string>> read_statement() {
        // The word counts as a keyword only when a blank follows it. `export=1` assigns the name
        // "export", and `exportFOO=1` assigns the name "exportFOO".
        if (text_.substr(pos_).starts_with("export") && pos_ + 6 < text_.size() && is_blank(text_[pos_ + 6])) {
            pos_ += 6;
            skip_blanks();
        }
        const std::size_t name_start = pos_;
        while (!at_end() && peek() != '=' && peek() != '\n' && !is_blank(peek())) ++pos_;
        std::string name(text_.substr(name_start, pos_ - name_start));
        skip_blanks();
        if (at_end() || peek() != '=' || !valid_name(name)) return std::nullopt;
        ++pos_;
        skip_blanks();
        std::optional<std::string> value;
        if (!at_end() && peek() == '\'') {
            value = read_single_quoted();
            // After a closing quote, only blanks and a comment may follow, so `A='x'y` is rejected
            // as a whole line.
            if (!value || !finish_line()) return std::nullopt;
        } else if (!at_end() && peek() == '"') {
            value = read_double_quoted();
            if (!value || !finish_line()) return std::nullopt;
        } else {
            value = read_unquoted();
        }
        // Environment strings end at the first NUL byte, so such a value could not be stored whole
        // and is refused.
        if (value->find('\0') != std::string::npos) return std::nullopt;
        return std::pair{std::move(name), std::move(*value)};
    }

    std::optional<std::string> read_single_quoted() {
        ++pos_;
        // Single quotes have no escapes: the next `'` closes the value, even several lines later.
        const auto close = text_.find('\'', pos_);
        if (close == std::string_view::npos) return std::nullopt;
        std::string value(text_.substr(pos_, close - pos_));
        pos_ = close + 1;
        return value;
    }

    std::optional<std::string> read_double_quoted() {
        ++pos_;
        std::string value;
        while (!at_end()) {
            const char c = peek();
            ++pos_;
            if (c == '"') return value;
            // A backslash that is the last character of the text falls through as a literal; the
            // loop then ends without a closing quote, and the value is refused.
            if (c == '\\' && !at_end()) {
                const char e = peek();
                ++pos_;
                switch (e) {
                    case 'n': value += '\n'; break;
                    case 't': value += '\t'; break;
                    case '"': value += '"'; break;
                    case '\\': value += '\\'; break;
                    // Unknown escapes keep their backslash, so `\x` stays `\x`.
                    default:
                        value += '\\';
                        value += e;
                }
                continue;
            }
            value += c;
        }
        return std::nullopt;
    }

    std::string read_unquoted() {
        const std::size_t start = pos_;
        std::size_t end = start;
        while (end < text_.size() && text_[end] != '\n') {
            // " #" starts a comment; a "#" inside a word is part of the value.
            if (text_[end] == '#' && end > start && is_blank(text_[end - 1])) break;
            ++end;
        }
        std::size_t value_end = end;
        while (value_end > start && is_blank(text_[value_end - 1])) --value_end;
        std::string value(text_.substr(start, value_end - start));
        pos_ = end;
        // The remainder of the line, including any comment and the newline, is consumed here.
        skip_to_next_line();
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
    // A leading UTF-8 byte order mark is removed so it cannot become part of the first name.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return Reader(text).read_all();
}

void load_dotenv() {
    struct stat info {};
    // A directory or other non-regular file named .env is skipped silently.
    if (::stat(DOTENV_FILE, &info) != 0 || !S_ISREG(info.st_mode)) return;
    const auto text = util::read_file_if_exists(DOTENV_FILE);
    if (!text) return;
    // The last assignment of a name counts, and only names not set before.
    std::map<std::string, std::string> values;
    std::vector<std::string> order;
    for (auto& [name, value] : parse_dotenv(*text)) {
        if (!values.contains(name)) order.push_back(name);
        values[name] = std::move(value);
    }
    for (const auto& name : order)
        if (!util::get_env(name)) util::set_env(name, values[name], false);
}

}  // namespace mirvel::corvane

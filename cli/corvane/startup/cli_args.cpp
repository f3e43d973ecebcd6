#include "corvane/startup/cli_args.hpp"

#include "corvane/constants.hpp"
#include "util/env.hpp"
#include "util/errors.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

#include <sys/ioctl.h>
#include <unistd.h>
#include <utf8proc.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <mutex>
#include <span>

namespace mirvel::corvane {
namespace {

// ---------------------------------------------------------------------------
// Characters

// Decodes the code point at `i` and advances past it; no value (one byte
// consumed) for a byte that does not start a valid UTF-8 sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return std::nullopt;
    }
    if (i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return std::nullopt;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

bool is_decimal_digit(char32_t cp) {
    if (cp >= '0' && cp <= '9') return true;
    if (cp < 0x80) return false;
    return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ND;
}

// Value of a decimal digit. Unicode keeps every decimal digit in runs of ten
// that start at zero, so the value is the position within the run.
int digit_value(char32_t cp) {
    if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
    int before = 0;
    while (before < 64 && cp > static_cast<char32_t>(before) && is_decimal_digit(cp - static_cast<char32_t>(before) - 1))
        ++before;
    return before % 10;
}

// The text with surrounding Unicode white space removed and every decimal digit
// written as its ASCII digit; no value when it holds a byte that is not UTF-8.
std::optional<std::string> ascii_number_text(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto cp = next_code_point(text, i);
        if (!cp) return std::nullopt;
        if (*cp < 0x80) {
            out += static_cast<char>(*cp);
        } else if (is_decimal_digit(*cp)) {
            out += static_cast<char>('0' + digit_value(*cp));
        } else if (util::is_unicode_space(*cp)) {
            out += ' ';
        } else {
            return std::nullopt;
        }
    }
    std::size_t b = 0;
    std::size_t e = out.size();
    while (b < e && (out[b] == ' ' || (out[b] >= '\t' && out[b] <= '\r') || (out[b] >= 0x1c && out[b] <= 0x1f))) ++b;
    while (e > b && (out[e - 1] == ' ' || (out[e - 1] >= '\t' && out[e - 1] <= '\r') ||
                     (out[e - 1] >= 0x1c && out[e - 1] <= 0x1f)))
        --e;
    return out.substr(b, e - b);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, starting at `i`; advances past
// them and appends the digits to `out`. False when there is no digit or an
// underscore is misplaced.
bool read_digit_part(std::string_view s, std::size_t& i, std::string& out) {
    if (i >= s.size() || !is_ascii_digit(s[i])) return false;
    while (i < s.size()) {
        if (is_ascii_digit(s[i])) {
            out += s[i++];
        } else if (s[i] == '_' && i + 1 < s.size() && is_ascii_digit(s[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return true;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Quoted form of a value in error messages, as Python's repr() writes it.

std::string py_quoted(std::string_view s) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    auto hex = [&](const char* prefix, unsigned v, int digits) {
        static constexpr char d[] = "0123456789abcdef";
        out += prefix;
        for (int k = digits - 1; k >= 0; --k) out += d[(v >> (4 * k)) & 0xF];
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const auto cp = next_code_point(s, i);
        if (!cp) {
            // Undecodable bytes show as Python shows undecodable arguments.
            hex("\\udc", static_cast<unsigned char>(s[start]), 2);
            continue;
        }
        const char32_t c = *cp;
        if (c == static_cast<char32_t>(quote) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            hex("\\x", c, 2);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
            const bool printable = !(cat == UTF8PROC_CATEGORY_CC || cat == UTF8PROC_CATEGORY_CF ||
                                     cat == UTF8PROC_CATEGORY_CS || cat == UTF8PROC_CATEGORY_CO ||
                                     cat == UTF8PROC_CATEGORY_CN || cat == UTF8PROC_CATEGORY_ZL ||
                                     cat == UTF8PROC_CATEGORY_ZP || cat == UTF8PROC_CATEGORY_ZS);
            if (printable) {
                out.append(s.substr(start, i - start));
            } else if (c <= 0xFF) {
                hex("\\x", c, 2);
            } else if (c <= 0xFFFF) {
                hex("\\u", c, 4);
            } else {
                hex("\\U", c, 8);
            }
        }
    }
    out += quote;
    return out;
}

// ---------------------------------------------------------------------------
// The option table

enum class Kind { Help, Version, Flag, Text, Append, Int, Float };

struct OptionSpec {
    std::string_view short_name;  // "-h", or empty
    std::string_view long_name;   // "--url"
    Kind kind;
    std::string_view metavar;     // for options that take a value
    std::string_view help;
    // Stores a value (or, for a flag, sets it); false for a value the type rejects.
    bool (*apply)(CliArguments&, const std::string&);

    bool takes_value() const { return kind == Kind::Text || kind == Kind::Append || kind == Kind::Int || kind == Kind::Float; }
};

#define MIRVEL_TEXT(field) [](CliArguments& a, const std::string& v) { a.field = v; return true; }
#define MIRVEL_FLAG(field) [](CliArguments& a, const std::string&) { a.field = true; return true; }

constexpr std::string_view HELP_HELP = "show this help message and exit";
constexpr std::string_view VERSION_HELP = "show program's version number and exit";

const OptionSpec HELP_OPTION{"-h", "--help", Kind::Help, "", HELP_HELP, nullptr};
const OptionSpec VERSION_OPTION{"-v", "--version", Kind::Version, "", VERSION_HELP, nullptr};

// The run options, in the order they are listed in help and stored.
const OptionSpec RUN_OPTIONS[] = {
    {"", "--url", Kind::Text, "URL", "WebSocket endpoint URL.", MIRVEL_TEXT(url)},
    {"", "--token", Kind::Text, "TOKEN", "Auth token. If omitted, MIRVEL_AUTH_TOKEN is used.", MIRVEL_TEXT(token)},
    {"", "--user-id", Kind::Text, "USER_ID", "User ID.", MIRVEL_TEXT(user_id)},
    {"", "--thread-id", Kind::Text, "THREAD_ID", "Thread ID. If omitted, a new websocket session is created.",
     MIRVEL_TEXT(thread_id)},
    {"", "--language", Kind::Text, "LANGUAGE", "Language code (e.g. en, zh-CN, ja).", MIRVEL_TEXT(language)},
    {"", "--config", Kind::Text, "CONFIG",
     "Config object sent in query payload. Accepts JSON like '{\"tessaro_account\":\"123\"}' or "
     "PowerShell-friendly object text like \"{tessaro_account:123}\".",
     MIRVEL_TEXT(config)},
    {"", "--system-prompt", Kind::Text, "SYSTEM_PROMPT", "Optional system_prompt sent in query payload.",
     MIRVEL_TEXT(system_prompt)},
    {"", "--query", Kind::Text, "QUERY", "One-shot mode: send one query and exit after complete.", MIRVEL_TEXT(query)},
    {"", "--scenario", Kind::Text, "SCENARIO", "Optional scenario sent in query payload (defaults to \"keyword\").",
     MIRVEL_TEXT(scenario)},
    {"", "--file-api-url", Kind::Text, "FILE_API_URL", "File API base URL used to upload local attachments.",
     MIRVEL_TEXT(file_api_url)},
    {"", "--attachment", Kind::Append, "ATTACHMENT", "Local file path to upload and attach (repeat for multiple files).",
     [](CliArguments& a, const std::string& v) {
         if (!a.attachment) a.attachment.emplace();
         a.attachment->push_back(v);
         return true;
     }},
    {"", "--attachments", Kind::Text, "ATTACHMENTS", "Comma-separated local file paths, e.g. --attachments file1,file2",
     MIRVEL_TEXT(attachments)},
    {"", "--timeout", Kind::Int, "TIMEOUT", "One-shot mode timeout in seconds (default: 1000000).",
     [](CliArguments& a, const std::string& v) {
         const auto n = parse_python_int(v);
         if (!n) return false;
         a.timeout = *n;
         return true;
     }},
    {"", "--debug", Kind::Flag, "", "Print raw websocket messages for both send and receive.", MIRVEL_FLAG(debug)},
    {"", "--hide-session-details", Kind::Flag, "", "Hide endpoint/user_id/thread_id in the session banner.",
     MIRVEL_FLAG(hide_session_details)},
    {"", "--non-interactive", Kind::Flag, "", "Auto-answer prompts instead of reading stdin.",
     MIRVEL_FLAG(non_interactive)},
    {"", "--plain-output", Kind::Flag, "",
     "Plain output without animation or heavy styling, for running as a subprocess or under an IM host.",
     MIRVEL_FLAG(plain_output)},
    {"", "--prompt-shell", Kind::Flag, "", "Use the experimental line-editing shell in interactive mode.",
     MIRVEL_FLAG(prompt_shell)},
    {"", "--default-freeform-answer", Kind::Text, "DEFAULT_FREEFORM_ANSWER",
     "Fallback answer used for freeform AskUserQuestion prompts in non-interactive mode.",
     MIRVEL_TEXT(default_freeform_answer)},
    {"", "--idle-finish-seconds", Kind::Float, "IDLE_FINISH_SECONDS",
     "Optional idle-finish shortcut for one-shot mode. By default the CLI waits for complete or timeout.",
     [](CliArguments& a, const std::string& v) {
         const auto n = parse_python_float(v);
         if (!n) return false;
         a.idle_finish_seconds = *n;
         return true;
     }},
    {"", "--wheel-server-url", Kind::Text, "WHEEL_SERVER_URL", "Base URL for wheel server used by self-upgrade.",
     MIRVEL_TEXT(wheel_server_url)},
    {"", "--upgrade", Kind::Flag, "", "Upgrade CLI from wheel server and exit.", MIRVEL_FLAG(upgrade)},
};

#undef MIRVEL_TEXT
#undef MIRVEL_FLAG

struct Subcommand {
    std::string_view name;
    std::string_view help;
};

constexpr Subcommand SUBCOMMANDS[] = {
    {"login", "Log in via browser OAuth flow."},
    {"logout", "Clear saved OAuth tokens and log out."},
    {"run", "Start an agent session (default)."},
};

constexpr std::string_view PROGRAM = "mirvel";
constexpr std::string_view DESCRIPTION = "Vantrel CLI for websocket streaming messages.";

// One parser: the main one, or the one of a subcommand.
struct ParserSpec {
    std::string prog;
    bool is_main = false;
    bool has_run_options = false;

    std::vector<const OptionSpec*> options() const {
        std::vector<const OptionSpec*> out{&HELP_OPTION};
        if (is_main) out.push_back(&VERSION_OPTION);
        if (has_run_options)
            for (const auto& o : RUN_OPTIONS) out.push_back(&o);
        return out;
    }
};

ParserSpec main_parser() { return {std::string(PROGRAM), true, true}; }
ParserSpec sub_parser(std::string_view word) {
    return {std::string(PROGRAM) + " " + std::string(word), false, word == "run"};
}

// ---------------------------------------------------------------------------
// Help and usage

std::string action_name(const OptionSpec& o) {
    if (o.short_name.empty()) return std::string(o.long_name);
    return std::string(o.short_name) + "/" + std::string(o.long_name);
}

std::string usage_part(const OptionSpec& o) {
    std::string name(o.short_name.empty() ? o.long_name : o.short_name);
    if (o.takes_value()) name += " " + std::string(o.metavar);
    return "[" + name + "]";
}

std::string subcommand_metavar() {
    std::string out = "{";
    for (const auto& s : SUBCOMMANDS) {
        if (out.size() > 1) out += ',';
        out += s.name;
    }
    return out + "}";
}

std::vector<std::string> wrap_words(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    for (const auto& word : util::split(text, ' ')) {
        if (word.empty()) continue;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Lines of parts filled up to `text_width`, each line after the first indented.
std::vector<std::string> usage_lines(const std::vector<std::string>& parts, std::size_t indent,
                                     std::size_t text_width, std::optional<std::size_t> prefix_len) {
    std::vector<std::string> lines;
    std::vector<std::string> line;
    std::size_t line_len = prefix_len ? *prefix_len - 1 : indent - 1;
    auto flush = [&] {
        std::string joined;
        for (const auto& p : line) {
            if (!joined.empty()) joined += ' ';
            joined += p;
        }
        lines.push_back(std::string(indent, ' ') + joined);
        line.clear();
    };
    for (const auto& part : parts) {
        if (line_len + 1 + part.size() > text_width && !line.empty()) {
            flush();
            line_len = indent - 1;
        }
        line.push_back(part);
        line_len += part.size() + 1;
    }
    if (!line.empty()) flush();
    if (prefix_len && !lines.empty()) lines[0] = lines[0].substr(indent);
    return lines;
}

std::string format_usage(const ParserSpec& p, std::size_t width) {
    const std::string prefix = "usage: ";
    std::vector<std::string> opt_parts;
    for (const auto* o : p.options()) opt_parts.push_back(usage_part(*o));
    std::vector<std::string> pos_parts;
    if (p.is_main) {
        pos_parts.push_back(subcommand_metavar());
        pos_parts.push_back("...");
    }
    std::string one_line = p.prog;
    for (const auto& part : opt_parts) one_line += " " + part;
    for (const auto& part : pos_parts) one_line += " " + part;
    if (prefix.size() + one_line.size() <= width) return prefix + one_line + "\n";

    std::vector<std::string> lines;
    if (static_cast<double>(prefix.size() + p.prog.size()) <= 0.75 * static_cast<double>(width)) {
        const std::size_t indent = prefix.size() + p.prog.size() + 1;
        std::vector<std::string> first{p.prog};
        first.insert(first.end(), opt_parts.begin(), opt_parts.end());
        lines = usage_lines(first, indent, width, prefix.size());
        for (auto& l : usage_lines(pos_parts, indent, width, std::nullopt)) lines.push_back(l);
    } else {
        const std::size_t indent = prefix.size();
        std::vector<std::string> all = opt_parts;
        all.insert(all.end(), pos_parts.begin(), pos_parts.end());
        lines = usage_lines(all, indent, width, std::nullopt);
        if (lines.size() > 1) {
            lines = usage_lines(opt_parts, indent, width, std::nullopt);
            for (auto& l : usage_lines(pos_parts, indent, width, std::nullopt)) lines.push_back(l);
        }
        lines.insert(lines.begin(), p.prog);
    }
    std::string out = prefix;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out + "\n";
}

struct HelpEntry {
    std::size_t indent;
    std::string invocation;
    std::string help;
};

std::string invocation_of(const OptionSpec& o) {
    std::string out;
    for (auto name : {o.short_name, o.long_name}) {
        if (name.empty()) continue;
        if (!out.empty()) out += ", ";
        out += name;
        if (o.takes_value()) out += " " + std::string(o.metavar);
    }
    return out;
}

std::string format_entries(const std::vector<HelpEntry>& entries, std::size_t help_position, std::size_t width) {
    std::string out;
    const std::size_t help_width = std::max<std::size_t>(width > help_position ? width - help_position : 0, 11);
    for (const auto& e : entries) {
        const std::size_t action_width = help_position > e.indent + 2 ? help_position - e.indent - 2 : 0;
        std::string head = std::string(e.indent, ' ') + e.invocation;
        if (e.help.empty()) {
            out += head + "\n";
            continue;
        }
        const auto lines = wrap_words(e.help, help_width);
        if (e.invocation.size() <= action_width) {
            head += std::string(action_width - e.invocation.size(), ' ') + "  ";
            out += head + (lines.empty() ? "" : lines[0]) + "\n";
        } else {
            out += head + "\n";
            if (!lines.empty()) out += std::string(help_position, ' ') + lines[0] + "\n";
        }
        for (std::size_t i = 1; i < lines.size(); ++i) out += std::string(help_position, ' ') + lines[i] + "\n";
    }
    return out;
}

std::string format_help(const ParserSpec& p, std::size_t width) {
    const std::size_t max_help_position = std::min<std::size_t>(24, std::max<std::size_t>(width > 20 ? width - 20 : 0, 4));
    std::vector<HelpEntry> positionals;
    if (p.is_main) {
        positionals.push_back({2, subcommand_metavar(), ""});
        for (const auto& s : SUBCOMMANDS) positionals.push_back({4, std::string(s.name), std::string(s.help)});
    }
    std::vector<HelpEntry> optionals;
    for (const auto* o : p.options()) optionals.push_back({2, invocation_of(*o), std::string(o->help)});

    std::size_t longest = 0;
    for (const auto* list : {&positionals, &optionals})
        for (const auto& e : *list) longest = std::max(longest, e.indent + e.invocation.size());
    const std::size_t help_position = std::min(longest + 2, max_help_position);

    std::string out = format_usage(p, width) + "\n";
    if (p.is_main) {
        for (const auto& line : wrap_words(DESCRIPTION, width)) out += line + "\n";
        out += "\n";
    }
    if (!positionals.empty()) out += "positional arguments:\n" + format_entries(positionals, help_position, width) + "\n";
    out += "options:\n" + format_entries(optionals, help_position, width);
    return out;
}

// ---------------------------------------------------------------------------
// Parsing

struct UsageError {
    ParserSpec parser;
    std::string message;
};

struct EarlyExit {
    int status;
    std::string out;
};

// How one command-line word reads for a parser.
struct Token {
    enum class Type { Positional, Option, EndOfOptions } type = Type::Positional;
    const OptionSpec* option = nullptr;  // null for an unknown option
    std::string option_string;           // the option as matched ("--url")
    std::optional<std::string> explicit_value;  // "--url=x" or "-hx"
};

bool looks_like_negative_number(std::string_view s) {
    // "-5", "-1.5", "-.5"
    if (s.size() < 2 || s[0] != '-') return false;
    std::size_t i = 1;
    std::vector<char32_t> cps;
    while (i < s.size()) {
        const auto cp = next_code_point(s, i);
        if (!cp) return false;
        cps.push_back(*cp);
    }
    std::size_t k = 0;
    while (k < cps.size() && is_decimal_digit(cps[k])) ++k;
    if (k == cps.size()) return k > 0;
    if (cps[k] != '.') return false;
    ++k;
    const std::size_t frac_start = k;
    while (k < cps.size() && is_decimal_digit(cps[k])) ++k;
    return k == cps.size() && k > frac_start;
}

// Options whose names begin with `prefix` (abbreviations), each with the
// explicit value the word carries.
std::vector<Token> option_matches(const ParserSpec& p, std::string_view word) {
    std::vector<Token> out;
    const auto options = p.options();
    auto each_name = [&](auto fn) {
        for (const auto* o : options)
            for (auto name : {o->short_name, o->long_name})
                if (!name.empty()) fn(o, name);
    };
    if (word.size() >= 2 && word[0] == '-' && word[1] == '-') {
        std::string_view prefix = word;
        std::optional<std::string> explicit_value;
        if (const auto eq = word.find('='); eq != std::string_view::npos) {
            prefix = word.substr(0, eq);
            explicit_value = std::string(word.substr(eq + 1));
        }
        each_name([&](const OptionSpec* o, std::string_view name) {
            if (name.starts_with(prefix))
                out.push_back({Token::Type::Option, o, std::string(name), explicit_value});
        });
    } else if (word.size() >= 2 && word[0] == '-') {
        const std::string_view short_prefix = word.substr(0, 2);
        each_name([&](const OptionSpec* o, std::string_view name) {
            if (name == short_prefix)
                out.push_back({Token::Type::Option, o, std::string(name), std::string(word.substr(2))});
            else if (name.starts_with(word))
                out.push_back({Token::Type::Option, o, std::string(name), std::nullopt});
        });
    }
    return out;
}

const OptionSpec* exact_option(const ParserSpec& p, std::string_view name) {
    for (const auto* o : p.options())
        if (name == o->short_name || name == o->long_name) return o;
    return nullptr;
}

Token classify(const ParserSpec& p, const std::string& word) {
    if (word.empty() || word[0] != '-') return {};
    if (const auto* o = exact_option(p, word)) return {Token::Type::Option, o, word, std::nullopt};
    if (word.size() == 1) return {};
    if (const auto eq = word.find('='); eq != std::string::npos) {
        if (const auto* o = exact_option(p, std::string_view(word).substr(0, eq)))
            return {Token::Type::Option, o, word.substr(0, eq), word.substr(eq + 1)};
    }
    const auto matches = option_matches(p, word);
    if (matches.size() > 1) {
        std::string names;
        for (const auto& m : matches) {
            if (!names.empty()) names += ", ";
            names += m.option_string;
        }
        const std::string shown = word.substr(0, word.find('='));
        throw UsageError{p, "ambiguous option: " + shown + " could match " + names};
    }
    if (matches.size() == 1) return matches[0];
    if (looks_like_negative_number(word)) return {};
    if (word.find(' ') != std::string::npos) return {};
    return {Token::Type::Option, nullptr, word, std::nullopt};
}

class Parse {
public:
    Parse(const ParserSpec& parser, std::span<const std::string> words, CliArguments& args,
          std::vector<std::string>& extras, std::size_t width)
        : p_(parser), words_(words), args_(args), extras_(extras), width_(width) {}

    void run() {
        // Every word is read first, so an ambiguous abbreviation is reported
        // before any option takes effect.
        bool options_ended = false;
        for (const auto& w : words_) {
            if (options_ended) {
                tokens_.push_back({});
            } else if (w == "--") {
                tokens_.push_back(Token{Token::Type::EndOfOptions, nullptr, {}, std::nullopt});
                options_ended = true;
            } else {
                tokens_.push_back(classify(p_, w));
            }
        }
        std::size_t i = 0;
        while (i < words_.size()) {
            switch (tokens_[i].type) {
                case Token::Type::EndOfOptions: ++i; break;
                case Token::Type::Option: i = consume_option(i); break;
                case Token::Type::Positional:
                    if (p_.is_main) {
                        consume_subcommand(i);
                        return;
                    }
                    extras_.push_back(words_[i]);
                    ++i;
                    break;
            }
        }
    }

private:
    [[noreturn]] void fail(const OptionSpec& o, const std::string& message) const {
        throw UsageError{p_, "argument " + action_name(o) + ": " + message};
    }

    std::size_t consume_option(std::size_t i) {
        Token t = tokens_[i];
        if (!t.option) {
            extras_.push_back(words_[i]);
            return i + 1;
        }
        struct Step {
            const OptionSpec* option;
            std::string value;
        };
        std::vector<Step> steps;
        std::size_t stop = i + 1;
        while (true) {
            const OptionSpec& o = *t.option;
            if (t.explicit_value) {
                if (o.takes_value()) {
                    steps.push_back({&o, *t.explicit_value});
                    break;
                }
                // "-hv": a short flag followed by more short flags.
                const bool short_form = t.option_string.size() >= 2 && t.option_string[1] != '-';
                if (!short_form || t.explicit_value->empty())
                    fail(o, "ignored explicit argument " + py_quoted(*t.explicit_value));
                steps.push_back({&o, ""});
                std::size_t n = 0;
                next_code_point(*t.explicit_value, n);
                const std::string next_name = "-" + t.explicit_value->substr(0, n);
                const std::string rest = t.explicit_value->substr(n);
                const OptionSpec* next = exact_option(p_, next_name);
                if (!next) fail(o, "ignored explicit argument " + py_quoted(*t.explicit_value));
                t = Token{Token::Type::Option, next, next_name,
                          rest.empty() ? std::nullopt : std::optional<std::string>(rest)};
                continue;
            }
            if (!o.takes_value()) {
                steps.push_back({&o, ""});
                break;
            }
            std::size_t j = i + 1;
            while (j < words_.size() && tokens_[j].type == Token::Type::EndOfOptions) ++j;
            if (j >= words_.size() || tokens_[j].type != Token::Type::Positional) fail(o, "expected one argument");
            steps.push_back({&o, words_[j]});
            stop = j + 1;
            break;
        }
        for (const auto& s : steps) take(*s.option, s.value);
        return stop;
    }

    void take(const OptionSpec& o, const std::string& value) {
        switch (o.kind) {
            case Kind::Help: throw EarlyExit{0, format_help(p_, width_)};
            case Kind::Version: throw EarlyExit{0, version_text(CLI_RELEASE_TAG) + "\n"};
            case Kind::Int:
                if (!o.apply(args_, value)) fail(o, "invalid int value: " + py_quoted(value));
                return;
            case Kind::Float:
                if (!o.apply(args_, value)) fail(o, "invalid float value: " + py_quoted(value));
                return;
            default: o.apply(args_, value); return;
        }
    }

    void consume_subcommand(std::size_t i) {
        const std::string& word = words_[i];
        const Subcommand* chosen = nullptr;
        for (const auto& s : SUBCOMMANDS)
            if (s.name == word) chosen = &s;
        if (!chosen) {
            std::string choices;
            for (const auto& s : SUBCOMMANDS) {
                if (!choices.empty()) choices += ", ";
                choices += py_quoted(s.name);
            }
            throw UsageError{p_, "argument command: invalid choice: " + py_quoted(word) + " (choose from " + choices + ")"};
        }
        const ParserSpec sub = sub_parser(chosen->name);
        CliArguments fresh;
        CliArguments& target = sub.has_run_options ? fresh : args_;
        Parse(sub, words_.subspan(i + 1), target, extras_, width_).run();
        if (sub.has_run_options) {
            // The subcommand's parser sets every run option again, defaults included.
            args_ = fresh;
        }
        args_.command = std::string(chosen->name);
    }

    const ParserSpec& p_;
    std::span<const std::string> words_;
    CliArguments& args_;
    std::vector<std::string>& extras_;
    std::size_t width_;
    std::vector<Token> tokens_;
};

std::string error_text(const ParserSpec& p, const std::string& message, std::size_t width) {
    return format_usage(p, width) + p.prog + ": error: " + util::valid_utf8(message) + "\n";
}

std::mutex& process_args_mutex() {
    static std::mutex m;
    return m;
}

std::vector<std::string>& process_args() {
    static std::vector<std::string> args;
    return args;
}

int terminal_columns() {
    if (const auto env = util::get_env("COLUMNS")) {
        if (const auto n = parse_python_int(*env); n && *n > 0 && *n < 100000) return static_cast<int>(*n);
    }
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace

std::optional<std::int64_t> parse_python_int(std::string_view text) {
    const auto ascii = ascii_number_text(text);
    if (!ascii) return std::nullopt;
    std::string_view s = *ascii;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    std::size_t i = 0;
    std::string digits;
    if (!read_digit_part(s, i, digits) || i != s.size()) return std::nullopt;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (char c : digits) {
        const int d = c - '0';
        if (!negative) {
            if (value > (max - d) / 10) return max;
            value = value * 10 + d;
        } else {
            if (value < (min + d) / 10) return min;
            value = value * 10 - d;
        }
    }
    return value;
}

std::optional<double> parse_python_float(std::string_view text) {
    const auto ascii = ascii_number_text(text);
    if (!ascii) return std::nullopt;
    std::string_view s = *ascii;
    std::string clean;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        clean += s[0];
        s.remove_prefix(1);
    }
    const bool negative = !clean.empty() && clean[0] == '-';
    if (equals_ignore_case(s, "inf") || equals_ignore_case(s, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ignore_case(s, "nan")) return negative ? -std::nan("") : std::nan("");

    std::size_t i = 0;
    const bool int_part = read_digit_part(s, i, clean);
    if (i < s.size() && s[i] == '.') {
        clean += '.';
        ++i;
        const bool frac_part = read_digit_part(s, i, clean);
        if (!int_part && !frac_part) return std::nullopt;
    } else if (!int_part) {
        return std::nullopt;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        clean += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
        if (!read_digit_part(s, i, clean)) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // The "C" locale, so the decimal point is always "."; overflow gives an
    // infinity and underflow zero, as Python's float() does.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return ::strtod_l(clean.c_str(), nullptr, c_locale);
}

std::string installed_package_version() { return "0.0.0"; }

std::string version_text(std::string_view release_tag) {
    const std::string installed = installed_package_version();
    return std::string(PROGRAM) + " " + (release_tag.empty() ? installed : std::string(release_tag));
}

ParseOutcome parse_command_line(const std::vector<std::string>& argv, int columns) {
    const std::size_t width = static_cast<std::size_t>(std::max(columns - 2, 11));
    const ParserSpec main = main_parser();
    ParseOutcome outcome;
    try {
        CliArguments args;
        std::vector<std::string> extras;
        Parse(main, argv, args, extras, width).run();
        if (!extras.empty()) {
            std::string joined;
            for (const auto& e : extras) {
                if (!joined.empty()) joined += ' ';
                joined += e;
            }
            throw UsageError{main, "unrecognized arguments: " + joined};
        }
        outcome.args = std::move(args);
    } catch (const UsageError& e) {
        outcome.exit_status = 2;
        outcome.err = error_text(e.parser, e.message, width);
    } catch (const EarlyExit& e) {
        outcome.exit_status = e.status;
        outcome.out = e.out;
    }
    return outcome;
}

void set_process_arguments(std::vector<std::string> argv) {
    std::lock_guard lock(process_args_mutex());
    process_args() = std::move(argv);
}

CliArguments parse_args(const std::optional<std::vector<std::string>>& argv) {
    std::vector<std::string> words;
    if (argv) {
        words = *argv;
    } else {
        std::lock_guard lock(process_args_mutex());
        words = process_args();
    }
    ParseOutcome outcome = parse_command_line(words, terminal_columns());
    if (outcome.args) return std::move(*outcome.args);
    if (!outcome.out.empty()) util::write_stdout(outcome.out);
    if (!outcome.err.empty()) util::write_stderr(outcome.err);
    throw util::ExitRequest(outcome.exit_status);
}

}  // namespace mirvel::corvane

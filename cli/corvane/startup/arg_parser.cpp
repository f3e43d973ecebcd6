/*
 * Parses a command line in the manner of Python's argparse. A main parser offers help, version and
 * the run options, and its first positional word picks a subcommand, whose own parser reads the
 * remaining words. Parse classifies every word into a Token before walking the tokens. Failures
 * and help or version requests are thrown as UsageError and EarlyExit, which parse_with_spec turns
 * into an exit status and text. Usage and help wrap to the terminal width.
 */
#include "corvane/startup/arg_parser.hpp"

#include "util/digits.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <optional>

namespace mirvel::corvane {
namespace {

// ---------------------------------------------------------------------------
// Quoted form of a value in error messages, as Python's repr() writes it.

std::string py_quoted(std::string_view s) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    // Single quotes are used unless the text holds a single quote and no double one: it's gives
    // "it's". With both kinds present, it stays single-quoted and its single quotes are escaped
    // below.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    // Appends the prefix and the low `digits` hex digits of v, most significant first and in lower
    // case: hex("\\x", 0x1B, 2) gives \x1b.
    auto hex = [&](const char* prefix, unsigned v, int digits) {
        static constexpr char d[] = "0123456789abcdef";
        out += prefix;
        for (int k = digits - 1; k >= 0; --k) out += d[(v >> (4 * k)) & 0xF];
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const auto cp = util::next_code_point(s, i);
        if (!cp) {
            // Undecodable bytes show as Python shows undecodable arguments:
            // one escape per byte.
            for (std::size_t b = start; b < i; ++b) hex("\\udc", static_cast<unsigned char>(s[b]), 2);
            continue;
        }
        const char32_t c = *cp;
        // Only the chosen quote and the backslash need escaping; the other quote character passes
        // unchanged.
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
                // A printable character is copied as its original bytes.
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

constexpr std::string_view HELP_HELP = "show this help message and exit";
constexpr std::string_view VERSION_HELP = "show program's version number and exit";

const OptionSpec HELP_OPTION{"-h", "--help", OptionKind::Help, "", HELP_HELP, nullptr};
const OptionSpec VERSION_OPTION{"-v", "--version", OptionKind::Version, "", VERSION_HELP, nullptr};

// One parser: the main one, or the one of a subcommand.
struct ParserSpec {
    const CommandLineSpec* spec = nullptr;
    std::string prog;
    bool is_main = false;
    // This is true for the main parser and for the subcommand named run_subcommand; only these two
    // list the run options.
    bool has_run_options = false;

    // The order is help, then version, then the run options. Usage, the help listing and
    // exact_option's first-match lookup all follow it.
    std::vector<const OptionSpec*> options() const {
        std::vector<const OptionSpec*> out{&HELP_OPTION};
        if (is_main) out.push_back(&VERSION_OPTION);
        if (has_run_options)
            for (const auto& o : spec->run_options) out.push_back(&o);
        return out;
    }
};

ParserSpec main_parser(const CommandLineSpec& spec) { return {&spec, std::string(spec.program), true, true}; }
ParserSpec sub_parser(const CommandLineSpec& spec, std::string_view word) {
    return {&spec, std::string(spec.program) + " " + std::string(word), false, word == spec.run_subcommand};
}

// ---------------------------------------------------------------------------
// Help and usage

std::string action_name(const OptionSpec& o) {
    // The name used in error messages: "-h/--help", or the long name alone when there is no short
    // one.
    if (o.short_name.empty()) return std::string(o.long_name);
    return std::string(o.short_name) + "/" + std::string(o.long_name);
}

// Usage prefers the short name and adds the metavar for a value option: "[-h]" or "[-x METAVAR]".
std::string usage_part(const OptionSpec& o) {
    std::string name(o.short_name.empty() ? o.long_name : o.short_name);
    if (o.takes_value()) name += " " + std::string(o.metavar);
    return "[" + name + "]";
}

std::string subcommand_metavar(const ParserSpec& p) {
    std::string out = "{";
    for (const auto& s : p.spec->subcommands) {
        if (out.size() > 1) out += ',';
        out += s.name;
    }
    return out + "}";
}

// Greedy fill on single spaces. Empty words from runs of spaces are dropped, and a word longer
// than width stays whole on its own line.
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
    // line_len is the column where the line ends. It starts one below the indent because each part
    // adds its size plus one space, so with indent 10 a first part of 5 characters leaves it at
    // 15.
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
        // A part wider than text_width still gets a line of its own rather than being broken.
        if (line_len + 1 + part.size() > text_width && !line.empty()) {
            flush();
            line_len = indent - 1;
        }
        line.push_back(part);
        line_len += part.size() + 1;
    }
    if (!line.empty()) flush();
    // With prefix_len, the first line follows "usage: " directly, so its indent is cut; later
    // lines keep theirs.
    if (prefix_len && !lines.empty()) lines[0] = lines[0].substr(indent);
    return lines;
}

std::string format_usage(const ParserSpec& p, std::size_t width) {
    const std::string prefix = "usage: ";
    std::vector<std::string> opt_parts;
    for (const auto* o : p.options()) opt_parts.push_back(usage_part(*o));
    std::vector<std::string> pos_parts;
    if (p.is_main) {
        pos_parts.push_back(subcommand_metavar(p));
        pos_parts.push_back("...");
    }
    std::string one_line = p.prog;
    for (const auto& part : opt_parts) one_line += " " + part;
    for (const auto& part : pos_parts) one_line += " " + part;
    // Everything stays on one line when "usage: " plus the whole line fits the width.
    if (prefix.size() + one_line.size() <= width) return prefix + one_line + "\n";

    std::vector<std::string> lines;
    // A short enough program name keeps the options beside it. For width 78 and a 10-character
    // prog, 17 is at most 58.5, so continuation lines indent to 18.
    if (static_cast<double>(prefix.size() + p.prog.size()) <= 0.75 * static_cast<double>(width)) {
        const std::size_t indent = prefix.size() + p.prog.size() + 1;
        std::vector<std::string> first{p.prog};
        first.insert(first.end(), opt_parts.begin(), opt_parts.end());
        // Options continue after the name, and positionals always start a fresh line at the same
        // indent.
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

// Each name carries the metavar of a value option: "-x METAVAR, --xx METAVAR".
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
    // Help text wraps to the space right of help_position, never narrower than 11 columns.
    const std::size_t help_width = std::max<std::size_t>(width > help_position ? width - help_position : 0, 11);
    for (const auto& e : entries) {
        // An invocation fits beside its help when it leaves two spaces before help_position: with
        // help_position 24 and indent 2, that allows up to 20 characters.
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
    // The help column is at most 24 and shrinks on narrow terminals: width 78 gives 24, width 30
    // gives 10, and 24 columns or fewer give 4.
    const std::size_t max_help_position = std::min<std::size_t>(24, std::max<std::size_t>(width > 20 ? width - 20 : 0, 4));
    std::vector<HelpEntry> positionals;
    if (p.is_main) {
        positionals.push_back({2, subcommand_metavar(p), ""});
        for (const auto& s : p.spec->subcommands) positionals.push_back({4, std::string(s.name), std::string(s.help)});
    }
    std::vector<HelpEntry> optionals;
    for (const auto* o : p.options()) optionals.push_back({2, invocation_of(*o), std::string(o->help)});

    std::size_t longest = 0;
    for (const auto* list : {&positionals, &optionals})
        for (const auto& e : *list) longest = std::max(longest, e.indent + e.invocation.size());
    // Help aligns two columns past the longest indented invocation, unless that would pass the
    // cap.
    const std::size_t help_position = std::min(longest + 2, max_help_position);

    // The layout is usage, a blank line, the wrapped description and a blank line, positional
    // arguments, and then options; only the main parser has a description and positionals.
    std::string out = format_usage(p, width) + "\n";
    if (p.is_main) {
        for (const auto& line : wrap_words(p.spec->description, width)) out += line + "\n";
        out += "\n";
    }
    if (!positionals.empty()) out += "positional arguments:\n" + format_entries(positionals, help_position, width) + "\n";
    out += "options:\n" + format_entries(optionals, help_position, width);
    return out;
}

// ---------------------------------------------------------------------------
// Parsing

struct UsageError {
    // The parser travels with the message, so the error shows that parser's usage, including a
    // subcommand's own.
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

// A minus followed by digits, optionally a dot and more digits, where the fraction needs a digit:
// "-5." and "-." are rejected, and "-" is too short.
bool looks_like_negative_number(std::string_view s) {
    // "-5", "-1.5", "-.5"
    if (s.size() < 2 || s[0] != '-') return false;
    std::size_t i = 1;
    std::vector<char32_t> cps;
    while (i < s.size()) {
        const auto cp = util::next_code_point(s, i);
        if (!cp) return false;
        cps.push_back(*cp);
    }
    std::size_t k = 0;
    while (k < cps.size() && util::is_decimal_digit(cps[k])) ++k;
    if (k == cps.size()) return k > 0;
    if (cps[k] != '.') return false;
    ++k;
    const std::size_t frac_start = k;
    while (k < cps.size() && util::is_decimal_digit(cps[k])) ++k;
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
    // A long word matches every long name it is a prefix of. Text after the first "=" is the
    // explicit value of each match.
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

// Returns the first option in options() order whose short or long name equals name, or null.
const OptionSpec* exact_option(const ParserSpec& p, std::string_view name) {
    for (const auto* o : p.options())
        if (name == o->short_name || name == o->long_name) return o;
    return nullptr;
}

// Plain words, exact names and "--name=value" with an exact name are settled before any
// abbreviation search. An exact long name therefore never counts as ambiguous with longer names it
// prefixes.
Token classify(const ParserSpec& p, const std::string& word) {
    if (word.empty() || word[0] != '-') return {};
    if (const auto* o = exact_option(p, word)) return {Token::Type::Option, o, word, std::nullopt};
    if (word.size() == 1) return {};
    if (const auto eq = word.find('='); eq != std::string::npos) {
        if (const auto* o = exact_option(p, std::string_view(word).substr(0, eq)))
            return {Token::Type::Option, o, word.substr(0, eq), word.substr(eq + 1)};
    }
    const auto matches = option_matches(p, word);
    // Two or more candidates are a usage error naming each of them; the word is shown without its
    // "=value" part.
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
    // With no match, negative numbers and words holding a space are values. Anything else is an
    // unknown option, whose null option later sends it to the extras.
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
                // After "--", every word is positional, even one that begins with a dash.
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
                    // The main parser's first positional word names the subcommand, whose parser
                    // takes every remaining word, so the main loop ends here.
                    if (p_.is_main) {
                        consume_subcommand(i);
                        return;
                    }
                    // A subcommand accepts no positional words; they collect in extras and become
                    // an unrecognized-arguments error.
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

    // Returns the index of the next unread word. Steps are gathered and checked before any is
    // applied, so "-hz" with no -z option fails before help could exit.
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
            // An attached value goes to a value option as it is, for "--name=value" and "-xVALUE"
            // alike.
            if (t.explicit_value) {
                if (o.takes_value()) {
                    steps.push_back({&o, *t.explicit_value});
                    break;
                }
                // "-hv": a short flag followed by more short flags.
                const bool short_form = t.option_string.size() >= 2 && t.option_string[1] != '-';
                // A flag rejects "--flag=..." and an empty attached value. After a short flag, the
                // rest is read as more short flags: "-hv" runs -h, then -v.
                if (!short_form || t.explicit_value->empty())
                    fail(o, "ignored explicit argument " + py_quoted(*t.explicit_value));
                steps.push_back({&o, ""});
                std::size_t n = 0;
                // An undecodable byte is one character of its own, as in Python.
                if (!util::next_code_point(*t.explicit_value, n)) n = 1;
                const std::string next_name = std::string("-").append(*t.explicit_value, 0, n);
                const std::string rest = t.explicit_value->substr(n);
                const OptionSpec* next = exact_option(p_, next_name);
                // An unknown letter is blamed on the flag before it, quoting the whole remaining
                // text.
                if (!next) fail(o, "ignored explicit argument " + py_quoted(*t.explicit_value));
                t = Token{Token::Type::Option, next, next_name,
                          rest.empty() ? std::nullopt : std::optional<std::string>(rest)};
                continue;
            }
            if (!o.takes_value()) {
                steps.push_back({&o, ""});
                break;
            }
            // Otherwise the value is the next word after any "--" tokens, and it must classify as
            // positional. A following option word gives "expected one argument", while a negative
            // number is accepted.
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
            case OptionKind::Help: throw EarlyExit{0, format_help(p_, width_)};
            case OptionKind::Version: throw EarlyExit{0, p_.spec->version + "\n"};
            // Int and Float options report text that apply rejects, quoted as repr would show it;
            // the results of other kinds are ignored.
            case OptionKind::Int:
                if (!o.apply(args_, value)) fail(o, "invalid int value: " + py_quoted(value));
                return;
            case OptionKind::Float:
                if (!o.apply(args_, value)) fail(o, "invalid float value: " + py_quoted(value));
                return;
            default: o.apply(args_, value); return;
        }
    }

    // Subcommand names are matched exactly, never abbreviated. An unknown word lists every choice
    // in spec order.
    void consume_subcommand(std::size_t i) {
        const std::string& word = words_[i];
        const SubcommandSpec* chosen = nullptr;
        for (const auto& s : p_.spec->subcommands)
            if (s.name == word) chosen = &s;
        if (!chosen) {
            std::string choices;
            for (const auto& s : p_.spec->subcommands) {
                if (!choices.empty()) choices += ", ";
                choices += py_quoted(s.name);
            }
            throw UsageError{p_, "argument command: invalid choice: " + py_quoted(word) + " (choose from " + choices + ")"};
        }
        const ParserSpec sub = sub_parser(*p_.spec, chosen->name);
        CliArguments fresh;
        // A subcommand without run options writes into args_ directly, which keeps run options
        // given before its name.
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

// The message may carry raw argument bytes, unquoted in "unrecognized arguments", so it is made
// valid UTF-8 before it follows the usage as a "prog: error:" line.
std::string error_text(const ParserSpec& p, const std::string& message, std::size_t width) {
    return format_usage(p, width) + p.prog + ": error: " + util::valid_utf8(message) + "\n";
}

}  // namespace

ParseOutcome parse_with_spec(const CommandLineSpec& spec, const std::vector<std::string>& argv, int columns) {
    // The text width is two below the terminal columns and at least 11: 80 columns give 78.
    const std::size_t width = static_cast<std::size_t>(std::max(columns - 2, 11));
    const ParserSpec main = main_parser(spec);
    ParseOutcome outcome;
    try {
        CliArguments args;
        std::vector<std::string> extras;
        Parse(main, argv, args, extras, width).run();
        // Words that no parser accepted fail only after the whole line is read, joined by spaces:
        // "unrecognized arguments: a b".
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
        // A usage error gives status 2 with usage and error text in err, and args is filled only
        // when parsing succeeds.
        outcome.exit_status = 2;
        outcome.err = error_text(e.parser, e.message, width);
    } catch (const EarlyExit& e) {
        outcome.exit_status = e.status;
        outcome.out = e.out;
    }
    return outcome;
}

}  // namespace mirvel::corvane

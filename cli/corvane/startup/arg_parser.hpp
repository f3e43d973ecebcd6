#pragma once
// The engine under the command line: a parser driven by a table of options and
// subcommands that behaves as Python's argparse does for them (abbreviated
// long options, "--opt=value", "-hv", repeated scalars keep the last value,
// values that look like options are refused, usage errors end with status 2,
// help laid out for the terminal width). The table itself is where the
// command line is read (cli_args.cpp).

#include "corvane/startup/cli_args.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::corvane {

enum class OptionKind { Help, Version, Flag, Text, Append, Int, Float };

struct OptionSpec {
    std::string_view short_name;  // "-h", or empty
    std::string_view long_name;   // "--url"
    OptionKind kind;
    std::string_view metavar;     // for options that take a value
    std::string_view help;
    // Stores a value (or, for a flag, sets it); false for a value the type rejects.
    bool (*apply)(CliArguments&, const std::string&);

    bool takes_value() const { return kind == OptionKind::Text || kind == OptionKind::Append || kind == OptionKind::Int || kind == OptionKind::Float; }
};

struct SubcommandSpec {
    std::string_view name;
    std::string_view help;
};

// One program's command line as the engine reads it.
struct CommandLineSpec {
    std::string_view program;      // "mirvel"
    std::string_view description;  // the paragraph under the usage in help
    std::span<const OptionSpec> run_options;     // of the main parser and of `run_subcommand`
    std::span<const SubcommandSpec> subcommands;
    std::string_view run_subcommand;  // the subcommand that takes the run options again
    std::string version;              // what -v / --version prints
};

// Parses `argv` (without the program name) by `spec`. Never throws.
// `columns` is the terminal width the help text is laid out for.
ParseOutcome parse_with_spec(const CommandLineSpec& spec, const std::vector<std::string>& argv, int columns);

}  // namespace mirvel::corvane

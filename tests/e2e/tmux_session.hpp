#pragma once
// The real mirvel in a tmux pane, so that it runs on a terminal.

#include "support/support.hpp"
#include "support/tmux.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tmux_e2e {

using testsupport::shell_quote;

// What the shell's empty prompt shows.
inline const std::string PLACEHOLDER = "Ask Mirvel anything or type / for commands";

// Runs mirvel with `args` in `home`, in the isolated environment of `home`
// plus `env` (a variable without value is removed), in a pane of the given
// size. The waits look at the whole history.
inline testsupport::PaneOptions mirvel_pane(const std::vector<std::string>& args, const std::string& home,
                                            const std::map<std::string, std::optional<std::string>>& env,
                                            int columns = 120, int rows = 40) {
    testsupport::PaneOptions options;
    options.args = {MIRVEL_BINARY};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = testsupport::isolated_env(home);
    options.env["LANG"] = "C.UTF-8";
    options.env.erase("TERM");  // the pane's own, unless the caller sets or removes it
    for (const auto& [name, value] : env) options.env[name] = value;
    options.cwd = home;
    options.columns = columns;
    options.rows = rows;
    return options;
}

class MirvelPane : public testsupport::TmuxPane {
public:
    MirvelPane(const std::vector<std::string>& args, const std::string& home,
               const std::map<std::string, std::optional<std::string>>& env, int columns = 120, int rows = 40)
        : TmuxPane(mirvel_pane(args, home, env, columns, rows)) {}
};

}  // namespace tmux_e2e

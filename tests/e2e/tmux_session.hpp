#pragma once
// The real mirvel in a tmux pane, so that it runs on a terminal.

#include "support/support.hpp"
#include "support/tmux.hpp"

#include <map>
#include <optional>
#include <regex>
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


// What a form on the screen shows of a long list: the numbers of the items
// shown, top down, the highlighted one, and what the lines "↑ N more" and
// "↓ N more" count (0 without such a line).
struct ListOnScreen {
    std::vector<int> shown;
    std::optional<int> highlighted;
    int above = 0;
    int below = 0;

    // The items shown follow one another, and with those counted above and
    // below they make `total`.
    bool adds_up(int total) const {
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (shown[i] != above + static_cast<int>(i)) return false;
        return above + static_cast<int>(shown.size()) + below == total;
    }
};

// `item` matches an item's row, its first group the mark (`highlight` for
// the highlighted item), its second the item's number.
inline ListOnScreen list_on_screen(const std::string& screen, const std::regex& item, const std::string& highlight) {
    static const std::regex above("\u2191 ([0-9]+) more");
    static const std::regex below("\u2193 ([0-9]+) more");
    ListOnScreen out;
    std::smatch m;
    std::size_t start = 0;
    while (start <= screen.size()) {
        std::size_t end = screen.find('\n', start);
        if (end == std::string::npos) end = screen.size();
        const std::string row = screen.substr(start, end - start);
        if (std::regex_search(row, m, item)) {
            out.shown.push_back(std::stoi(m[2].str()));
            if (m[1].str() == highlight) out.highlighted = out.shown.back();
        } else if (std::regex_search(row, m, above)) {
            out.above = std::stoi(m[1].str());
        } else if (std::regex_search(row, m, below)) {
            out.below = std::stoi(m[1].str());
        }
        start = end + 1;
    }
    return out;
}

}  // namespace tmux_e2e

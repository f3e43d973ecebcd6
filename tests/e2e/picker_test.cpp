// Choosing a saved session to resume, end to end: the real mirvel on a
// terminal (tmux) with a prepared history file, against the local test
// services. "/resume" without a thread id opens the picker.

#include "session_fixture.hpp"
#include "tmux_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::TempDir;
using tmux_e2e::MirvelPane;

namespace {

using tmux_e2e::PLACEHOLDER;
// The heading shown while the picker is open; its absence means the picker was erased or never
// opened.
const std::string PICKER_TITLE = "Resume a previous session";
// The picker's filter line; wait_for_rows requires it, so rows are judged only while the picker is
// still up.
const std::string SEARCH = "Search: ";
const std::string NO_MATCH = "No saved sessions match your search";
// (capture-pane drops the trailing space of the prompt)
const std::string LIST_PROMPT = "Resume session (1):";

// Formats the moment `age` before now as a UTC timestamp with a fixed +00:00 offset; hours(1)
// yields the time one hour ago, which the picker shows as 1 hour ago.
std::string iso_before(std::chrono::seconds age) {
    const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    // Forty bytes hold the 25 characters of this format plus the terminating null.
    char out[40];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return out;
}

// Builds one history entry whose update and creation times lie the given ages in the past; keys in
// extra are merged in by update and replace any of the same name.
Json saved(const std::string& thread_id, const std::string& endpoint, std::chrono::seconds updated,
           std::chrono::seconds created, Json extra = Json::object()) {
    Json entry{{"thread_id", thread_id},
               {"created_at", iso_before(created)},
               {"endpoint", endpoint},
               {"user_id", USER},
               {"updated_at", iso_before(updated)}};
    entry.update(extra);
    return entry;
}

// A resumed thread replays one answer, then ends its replay.
Json resumed_connection() {
    // The answer carries the {thread_id} placeholder, and the tests expect the resumed id in its
    // place, as in old answer of T-gamma.
    return agent({bind_existing(), answer("old answer of {thread_id}"), complete(),
                  send({{"type", "resume_complete"}})});
}

// The thread the n-th connection (from 1) asked for.
std::string thread_of_connection(const FakeServices& services, std::size_t n) {
    // Gives an empty id when fewer than n connections were made, so a missing connection fails the
    // comparison instead of indexing past the end.
    const auto connections = upgrades(services);
    if (connections.size() < n) return "";
    return connections[n - 1].value("params", Json::object()).value("thread_id", "");
}

bool on_screen(MirvelPane& pane, const std::string& text) { return contains(pane.screen(), text); }

void wait_for_prompt(MirvelPane& pane) {
    // The prompt counts as shown only with its placeholder text, that is, with nothing typed yet.
    pane.wait_for_screen([](const std::string& s) { return contains(s, "> " + PLACEHOLDER); }, "the prompt");
}

// Waits until the picker shows exactly these thread ids among its rows.
void wait_for_rows(MirvelPane& pane, const std::vector<std::string>& shown, const std::vector<std::string>& hidden) {
    // Every check is a substring match on the whole screen, so a hidden entry can be any text,
    // such as a search word, not only a thread id.
    pane.wait_for_screen(
        [&](const std::string& s) {
            for (const auto& id : shown)
                if (!contains(s, id)) return false;
            for (const auto& id : hidden)
                if (contains(s, id)) return false;
            return contains(s, SEARCH);
        },
        "the picker's rows");
}

}  // namespace

TEST(SessionPickerInTerminal, FilterPickEscapeAndNoMatch) {
    TempDir home;
    // The first connection binds nothing, so the history holds only what is prepared here.
    FakeServices services(with_user_service({{"agent", {{"connections", {agent(Json::array())}},
                                                        {"default", resumed_connection()}}}}));
    using std::chrono::hours;
    using std::chrono::minutes;
    // The history is written in its object form with a sessions array; T-elsewhere belongs to
    // another endpoint and must never be listed.
    const Json history{
        {"sessions",
         {
             saved("T-alpha", services.ws_url(), hours(1), hours(48),
                   {{"branch", "main"}, {"conversation", "Quarterly report"}}),
             saved("T-beta", services.ws_url(), hours(5), hours(72), {{"branch", "feature\u2014login"}}),
             saved("T-gamma", services.ws_url(), hours(72), hours(24 * 40), {{"cwd", "/srv/app"}}),
             saved("T-elsewhere", "ws://127.0.0.1:1/v3", minutes(1), minutes(1)),
         }},
    };
    home.write(".mirvel/sessions.json", history.dump(2));
    // The shell starts on the first connection, which binds no thread, so every later connection
    // comes from a resume.
    MirvelPane pane(service_args(services), home.str(), service_env(services));
    wait_for_prompt(pane);

    {
        SCOPED_TRACE("the picker lists this endpoint's sessions, newest first, with their ages");
        pane.line("/resume");
        pane.wait_for_text(PICKER_TITLE);
        wait_for_rows(pane, {"T-alpha", "T-beta", "T-gamma"}, {"T-elsewhere"});
        const std::string screen = pane.screen();
        EXPECT_TRUE(contains(screen, "Thread ID                              Updated at      Created at")) << screen;
        // The highlight marker opens the first row, and a 48 hour creation age reads as 2 days
        // ago.
        EXPECT_TRUE(contains(screen, "\u25b6 T-alpha                               1 hour ago      2 days ago"))
            << screen;
        // Rows without the highlight start with two spaces; 72 hours reads as 3 days ago and 40
        // days as 1 month ago.
        EXPECT_TRUE(contains(screen, "  T-gamma                               3 days ago      1 month ago")) << screen;
        // Rows run newest update first: 1, 5, then 72 hours ago.
        EXPECT_LT(screen.find("T-alpha"), screen.find("T-beta"));
        EXPECT_LT(screen.find("T-beta"), screen.find("T-gamma"));
    }
    {
        SCOPED_TRACE("typing filters (case ignored, dashes folded); backspace widens again");
        // LOGIN matches only T-beta's branch, whose letters are lower case and whose dash is an em
        // dash.
        pane.type("LOGIN");
        wait_for_rows(pane, {"\u25b6 T-beta", SEARCH + "LOGIN"}, {"T-alpha", "T-gamma"});
        pane.type("x");
        wait_for_rows(pane, {NO_MATCH}, {"T-alpha", "T-beta", "T-gamma"});
        // Six backspaces remove all of LOGINx and bring back the full list.
        for (int i = 0; i < 6; ++i) pane.keys({"BSpace"});
        wait_for_rows(pane, {"T-alpha", "T-beta", "T-gamma"}, {"LOGIN"});
        // The search reaches T-gamma's cwd, /srv/app.
        pane.type("srv");  // the folder is searched though not shown
        wait_for_rows(pane, {"\u25b6 T-gamma"}, {"T-alpha", "T-beta"});
        // Three backspaces empty the filter again, and the highlight goes back to the first row.
        pane.keys({"BSpace", "BSpace", "BSpace"});
        wait_for_rows(pane, {"\u25b6 T-alpha", "T-beta", "T-gamma"}, {"srv"});
    }
    {
        SCOPED_TRACE("up from the first row wraps to the last; Enter resumes it");
        // The highlight is on T-alpha, so Up wraps to T-gamma, the last row.
        pane.keys({"Up"});
        wait_for_rows(pane, {"\u25b6 T-gamma"}, {});
        pane.keys({"Enter"});
        pane.wait_for_text("old answer of T-gamma");
        wait_for_prompt(pane);
        // Connection 1 is the shell's start, so the first resume is connection 2.
        EXPECT_EQ(thread_of_connection(services, 2), "T-gamma");
        const std::string screen = pane.screen();
        EXPECT_FALSE(contains(screen, PICKER_TITLE)) << "the picker is erased when it ends:\n" << screen;
        EXPECT_FALSE(contains(screen, SEARCH)) << screen;
    }
    {
        SCOPED_TRACE("Enter on no match leads to the numbered list; a number picks from it");
        pane.line("/resume");
        wait_for_rows(pane, {"T-alpha", "T-beta", "T-gamma"}, {});
        pane.type("zzz");
        wait_for_rows(pane, {NO_MATCH}, {"T-alpha"});
        pane.keys({"Enter"});
        pane.wait_for_text(LIST_PROMPT);
        const std::string screen = pane.screen();
        // The resumed thread was saved again, so it now comes first.
        EXPECT_TRUE(contains(screen, "  1. T-gamma                               just now")) << screen;
        EXPECT_TRUE(contains(screen, "  2. T-alpha                               1 hour ago      2 days ago"))
            << screen;
        EXPECT_TRUE(contains(screen, "  3. T-beta ")) << screen;
        EXPECT_FALSE(contains(screen, NO_MATCH)) << screen;
        // Entry 3 of the list is T-beta.
        pane.line("3");
        pane.wait_for_text("old answer of T-beta");
        wait_for_prompt(pane);
        EXPECT_EQ(thread_of_connection(services, 3), "T-beta");
    }
    {
        SCOPED_TRACE("Escape leads to the numbered list; Enter alone takes the first session");
        pane.line("/resume");
        // T-beta was resumed last, so it now comes first, ahead of T-gamma and T-alpha.
        wait_for_rows(pane, {"\u25b6 T-beta", "T-gamma", "T-alpha"}, {});
        pane.keys({"Escape"});
        // Waits for a second list prompt, because the one from the previous step can still be on
        // screen.
        pane.wait_for_count(LIST_PROMPT, 2);
        pane.keys({"Enter"});
        // The earlier T-beta answer is still on screen, so only a second one shows the new resume.
        pane.wait_for_count("old answer of T-beta", 2);
        wait_for_prompt(pane);
        EXPECT_EQ(thread_of_connection(services, 4), "T-beta");
    }
    {
        SCOPED_TRACE("a reply that names no listed session resumes nothing");
        pane.line("/resume");
        wait_for_rows(pane, {"T-beta"}, {});
        pane.keys({"Escape"});
        pane.wait_for_count(LIST_PROMPT, 3);
        // T-elsewhere is in the file but not in the list, so this reply resumes nothing and the
        // shell goes back to its prompt.
        pane.line("T-elsewhere");
        wait_for_prompt(pane);
        pane.line("/exit");
        pane.wait_for_text("[exit 0]");
        // Still four connections: the start and three resumes.
        EXPECT_EQ(upgrades(services).size(), 4u);
    }
}

// Twenty saved sessions on a screen of twenty rows, then of fifteen rows of
// sixty columns, where each row wraps: the highlighted row stays in view with
// lines that count the rows above and below it, and Enter resumes that row.
TEST(SessionPickerInTerminal, PickerTallerThanTheScreen) {
    TempDir home;
    FakeServices services(with_user_service({{"agent", {{"connections", {agent(Json::array())}},
                                                        {"default", resumed_connection()}}}}));
    Json sessions = Json::array();
    for (int i = 0; i < 20; ++i) {
        // Ids are zero padded, T-00 to T-19, and update ages grow with the index, so row i shows
        // T-i.
        const std::string id = std::string("T-") + (i < 10 ? "0" : "") + std::to_string(i);
        sessions.push_back(saved(id, services.ws_url(), std::chrono::minutes(i + 1), std::chrono::hours(48)));
    }
    home.write(".mirvel/sessions.json", Json{{"sessions", sessions}}.dump(2));
    // A pane of 100 columns and 20 rows, too short for twenty rows plus the picker's other lines.
    MirvelPane pane(service_args(services), home.str(), service_env(services), 100, 20);
    wait_for_prompt(pane);

    // Matches one row: its marker, highlighted or blank, and the number in its id.
    const std::regex row("(\u25b6| ) T-([0-9]+)");
    const std::string highlight = "\u25b6";
    // At 60 columns each row takes two: fewer of them fit.
    std::size_t fit = 10;
    const auto picker_shown = [&](int selected) {
        return [&, selected](const std::string& screen) {
            const auto list = tmux_e2e::list_on_screen(screen, row, highlight);
            // Each wait requires the expected highlighted row, at least fit rows shown, and the
            // title, key hint and search line still present.
            return list.highlighted == selected && list.adds_up(20) && list.shown.size() >= fit &&
                   contains(screen, PICKER_TITLE) && contains(screen, "Enter resume") && contains(screen, SEARCH);
        };
    };

    pane.line("/resume");
    pane.wait_for_screen(picker_shown(0), "the picker's top");
    pane.keys({"Up"});
    pane.wait_for_screen(picker_shown(19), "the last row, after Up from the first");
    // Starts at -1 because the highlight is on row 19 and one Down wraps it to 0; six Downs then
    // reach 5, and nine more reach 14.
    int selected = -1;
    for (const int downs : {6, 9}) {
        for (int i = 0; i < downs; ++i) pane.keys({"Down"});
        selected += downs;
        pane.wait_for_screen(picker_shown(selected), "row " + std::to_string(selected));
    }
    // At 60 columns each row wraps over two lines, so only two rows need to fit.
    pane.resize(60, 15);
    fit = 2;
    pane.wait_for_screen(picker_shown(selected), "the picker at 60x15");
    pane.keys({"Down", "Down"});
    // Two more Downs reach row 16, whose id T-16 has no padding, so the expected answer text built
    // from the number matches it.
    selected += 2;
    pane.wait_for_screen(picker_shown(selected), "row " + std::to_string(selected) + " at 60x15");
    pane.keys({"Enter"});
    pane.wait_for_text("old answer of T-" + std::to_string(selected));
    wait_for_prompt(pane);
    EXPECT_EQ(thread_of_connection(services, 2), "T-" + std::to_string(selected));
    pane.line("/exit");
    pane.wait_for_text("[exit 0]");
}

TEST(SessionPickerInTerminal, EmptyHistory) {
    TempDir home;
    // No history file is written, and the only connection is the shell's start.
    FakeServices services(with_user_service({{"agent", {{"default", agent(Json::array())}}}}));
    MirvelPane pane(service_args(services), home.str(), service_env(services));
    wait_for_prompt(pane);
    pane.line("/resume");
    pane.wait_for_text("No saved sessions found.");
    wait_for_prompt(pane);
    EXPECT_FALSE(on_screen(pane, PICKER_TITLE));
    pane.line("/exit");
    pane.wait_for_text("[exit 0]");
    // Only the start connection exists: with an empty history, /resume opens no picker and resumes
    // nothing.
    EXPECT_EQ(upgrades(services).size(), 1u);
}

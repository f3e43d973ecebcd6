/*
 * Tests the session picker in two forms. SessionPickerNavigator is an in-memory model built from
 * history JSON and a fixed current time. It turns entries into rows, filters them by typed text,
 * moves a selection that wraps, and renders fragments, optionally windowed to a width and height.
 * _pick_saved_session is a coroutine that reads the history through MirvelHemlin, prints a
 * numbered list and reads a reply from standard input. It is driven with a pipe on descriptor 0,
 * captured standard output and a boost::asio io_context run to completion.
 */
#include "corvane/shell/picker_navigator.hpp"
#include "corvane/shell/session_picker.hpp"

#include "corvane/fd_redirect.hpp"
#include "hemlin/hemlin.hpp"
#include "support/support.hpp"
#include "term/console.hpp"
#include "term/layout.hpp"
#include "util/text.hpp"
#include "util/output.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using mirvel::corvane::SessionPickerNavigator;
using mirvel::term::Fragment;
using mirvel::term::Fragments;
using mirvel::util::Json;
namespace chr = std::chrono;

// A fixed instant, so the relative ages shown ("5 minutes ago", "2 days ago") do not drift with
// the real clock.
const chr::system_clock::time_point NOW = chr::sys_days{chr::year{2024} / 6 / 15} + chr::hours(12);

std::vector<Json> fixture_sessions() {
    // Five entries, of which three become rows. A blank or missing thread_id drops the entry, a
    // thread_id with spaces is trimmed, and a null branch shows as "-".
    return {
        Json{{"thread_id", "alpha-1111"},
             {"branch", "main"},
             {"conversation", "Quarterly report"},
             {"cwd", "/home/u/reports"},
             {"created_at", "2024-06-13T12:00:00+00:00"},
             {"updated_at", "2024-06-15T11:55:00Z"}},
        Json{{"thread_id", "  beta-2222  "}, {"branch", "feature\u2014login"}, {"cwd", "/srv/app"}},
        Json{{"thread_id", "   "}, {"branch", "main"}},  // no thread: no row
        Json{{"conversation", "lost"}},                   // no thread: no row
        Json{{"thread_id", "gamma-3333"}, {"branch", nullptr}, {"conversation", "D\u00e9j\u00e0 Vu"}},
    };
}

// One user action on the picker.
struct Step {
    // Type appends text to the search, Move shifts the selection by delta, and Back removes one
    // character.
    enum Kind { Type, Move, Back } kind;
    std::string text{};
    int delta = 0;
};
// Built by aggregate initialisation, so fields that are not given keep their defaults.
Step type(std::string text) { return {Step::Type, std::move(text)}; }
Step move(int delta) { return {Step::Move, {}, delta}; }
Step back() { return {Step::Back}; }

TEST(SessionPickerNavigator, RowsFromHistoryEntries) {
    // The model is built from the fixture and the fixed NOW.
    const SessionPickerNavigator model(fixture_sessions(), NOW);
    ASSERT_EQ(model.entries().size(), 3u);
    const auto& alpha = model.entries()[0];
    EXPECT_EQ(alpha.thread_id, "alpha-1111");
    EXPECT_EQ(alpha.created_at, "2 days ago");
    EXPECT_EQ(alpha.updated_at, "5 minutes ago");
    EXPECT_EQ(alpha.branch, "main");
    // The search text joins thread id, branch, conversation and folder with single spaces, and
    // missing fields are skipped.
    EXPECT_EQ(alpha.search_text, "alpha-1111 main Quarterly report /home/u/reports");
    const auto& beta = model.entries()[1];
    EXPECT_EQ(beta.thread_id, "beta-2222");
    EXPECT_EQ(beta.created_at, "-");
    // Entries without timestamps show "-" in both date columns.
    EXPECT_EQ(beta.updated_at, "-");
    EXPECT_EQ(beta.branch, "feature-login");
    // The displayed branch has its dash folded to "-", but the search text keeps the branch as
    // stored.
    EXPECT_EQ(beta.search_text, "beta-2222 feature\u2014login /srv/app");  // searched as written too
    EXPECT_EQ(model.entries()[2].branch, "-");
    EXPECT_EQ(model.filter_text(), "");
    EXPECT_EQ(model.selected_index(), 0);
}

TEST(SessionPickerNavigator, BranchDashesFolded) {
    const struct {
        Json branch;
        const char* folded;
    } cases[] = {
        {"a\u2013b\u2015c\u2014d", "a-b-c-d"},
        {"  \u2014  ", "-"},
        {"   ", "-"},
        {"", "-"},
        {false, "-"},
        {7, "7"},
    };
    // Dash-like characters fold to "-" and spaces are trimmed. An empty result, a blank string or
    // a non-string such as false shows "-", while a number is written out.
    for (const auto& c : cases) {
        const SessionPickerNavigator model({Json{{"thread_id", "t"}, {"branch", c.branch}}}, NOW);
        EXPECT_EQ(model.entries().at(0).branch, c.folded) << c.branch.dump();
    }
}

// Rows are alpha (0), beta (1) and gamma (2). move(-7) from row 0 wraps: -7 mod 3 is 2, which
// lands on gamma. "ma" matches alpha and gamma only, so move(1) reaches gamma at index 1, and
// move(2) wraps back to alpha.
TEST(SessionPickerNavigator, TypedFiltersAndMoves) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::optional<std::string> current;
        int selected;
    } cases[] = {
        {"nothing typed", {}, "alpha-1111", 0},
        {"up from the first wraps to the last", {move(-1)}, "gamma-3333", 2},
        {"down from the last wraps to the first", {move(-1), move(1)}, "alpha-1111", 0},
        {"down twice", {move(1), move(1)}, "gamma-3333", 2},
        {"a large step wraps too", {move(-7)}, "gamma-3333", 2},
        {"capitals find a branch in small letters", {type("FEATURE")}, "beta-2222", 0},
        {"a folded dash matches a hyphen", {type("feature-login")}, "beta-2222", 0},
        {"the folder is searched though not shown", {type("reports")}, "alpha-1111", 0},
        {"the title is searched though not shown", {type("quarterly")}, "alpha-1111", 0},
        {"Unicode case folding", {type("D\u00c9J\u00c0")}, "gamma-3333", 0},
        {"typing puts the highlight back on the first row", {move(1), type("-")}, "alpha-1111", 0},
        {"moves stay inside the matching rows", {type("ma"), move(1)}, "gamma-3333", 1},
        {"and wrap inside them", {type("ma"), move(2)}, "alpha-1111", 0},
        {"no match", {type("zzz")}, std::nullopt, 0},
        {"move with no match", {type("zzz"), move(1)}, std::nullopt, 0},
        {"blanks match everything", {type("   "), move(-1)}, "gamma-3333", 2},
        {"backspace on an empty search resets the highlight", {move(1), back()}, "alpha-1111", 0},
        {"backspace widens the search again", {type("gammx"), back()}, "gamma-3333", 0},
        {"backspace removes a whole character", {type("\u00e9"), back(), move(2)}, "gamma-3333", 2},
        {"a paste is one piece of search text", {type("srv/app")}, "beta-2222", 0},
    };
    for (const auto& c : cases) {
        SessionPickerNavigator model(fixture_sessions(), NOW);
        std::string typed;
        for (const auto& step : c.steps) {
            switch (step.kind) {
                case Step::Type: model.append_filter(step.text); break;
                case Step::Move: model.move(step.delta); break;
                case Step::Back: model.backspace_filter(); break;
            }
        }
        // With no matching row there is no current thread, and the selected index stays 0.
        EXPECT_EQ(model.current_thread_id(), c.current) << c.name;
        EXPECT_EQ(model.selected_index(), c.selected) << c.name;
    }
}

TEST(SessionPickerNavigator, BackspaceEditsTheSearchText) {
    SessionPickerNavigator model(fixture_sessions(), NOW);
    model.append_filter("ab\u00e9");
    // The trailing character takes two bytes in UTF-8, and a single backspace removes both.
    model.backspace_filter();
    EXPECT_EQ(model.filter_text(), "ab");
    model.backspace_filter();
    model.backspace_filter();
    // Backspaces beyond the start leave the search empty.
    model.backspace_filter();
    EXPECT_EQ(model.filter_text(), "");
}

Fragments header() {
    // The expected fixed lines above the rows. The blank line after the key hints is part of the
    // third fragment.
    return {
        {"class:ask-title", "Resume a previous session\n"},
        {"class:ask-hint", "Sort: Updated at\n"},
        {"class:ask-hint", "Type to search | \u2191\u2193 select | Enter resume | Esc cancel\n\n"},
        {"class:ask-hint", "Thread ID                              Updated at      Created at\n"},
    };
}

Fragments footer(const std::string& typed) {
    // The typed text is shown verbatim, spaces included, between the label and a block cursor.
    return {
        {"", "\n"},
        {"class:ask-custom-label", "Search: "},
        {"class:ask-custom-text", typed},
        {"class:ask-custom-cursor", "\u2588"},
        {"", "\n"},
    };
}

Fragments concat(Fragments a, const Fragments& b) {
    // a is taken by value, so the caller's fragments are left alone.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SessionPickerNavigator, RendersColumnsAndHighlight) {
    const std::string long_id(40, 'x');
    SessionPickerNavigator model(
        {
            Json{{"thread_id", "t-1"}, {"created_at", "2024-06-13T12:00:00Z"}, {"updated_at", "2024-06-15T11:55:00Z"}},
            Json{{"thread_id", long_id}, {"updated_at", "not a time"}},
        },
        NOW);
    // Moves the highlight to the second row, which is marked and given the selected class.
    model.move(1);
    // A 40-character id is not cut. It pushes the later columns right, with still two spaces after
    // it. An unparsable updated_at is shown as written, and a missing created_at as "-".
    const Fragments expected = concat(concat(header(),
                                             {
                                                 {"class:ask-option",
                                                  "  t-1                                   5 minutes ago   2 days ago\n"},
                                                 {"class:ask-option-selected",
                                                  "\u25b6 " + long_id + "  not a time      -\n"},
                                             }),
                                      footer(""));
    EXPECT_EQ(model.render_fragments(), expected);
}

TEST(SessionPickerNavigator, RendersNoMatchAndTypedText) {
    SessionPickerNavigator model(fixture_sessions(), NOW);
    model.append_filter("  nothing ");
    // Any search that matches nothing gives the single message row in place of options.
    const Fragments expected =
        concat(concat(header(), {{"class:ask-option", "  No saved sessions match your search\n"}}), footer("  nothing "));
    EXPECT_EQ(model.render_fragments(), expected);
}

TEST(SessionPickerNavigator, NoUsableEntries) {
    // A blank id, a null id and a non-object entry are all dropped. Moving on an empty list keeps
    // index 0.
    SessionPickerNavigator model({Json{{"thread_id", " "}}, Json{{"thread_id", nullptr}}, Json("not an object")}, NOW);
    EXPECT_TRUE(model.entries().empty());
    EXPECT_EQ(model.current_thread_id(), std::nullopt);
    model.move(1);
    EXPECT_EQ(model.selected_index(), 0);
    const Fragments expected =
        concat(concat(header(), {{"class:ask-option", "  No saved sessions match your search\n"}}), footer(""));
    EXPECT_EQ(model.render_fragments(), expected);
}

TEST(SessionPickerNavigator, HistoryTextIsShownWithoutControlSequences) {
    SessionPickerNavigator model({Json{{"thread_id", "t\x1b]0;owned\x07-1"}, {"updated_at", "\x1b[2Jlate"}}}, NOW);
    const Fragments fragments = model.render_fragments();
    // Fragment 4 is the first row, after the four header fragments.
    const std::string row = fragments.at(4).text;
    EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
    EXPECT_EQ(row.find('\x07'), std::string::npos) << row;
    // Escape and bell bytes are removed, while the printable text around them stays.
    EXPECT_NE(row.find("t]0;owned-1"), std::string::npos) << row;
    EXPECT_NE(row.find("[2Jlate"), std::string::npos) << row;
    // The thread resumed is the one stored.
    EXPECT_EQ(model.current_thread_id(), "t\x1b]0;owned\x07-1");
}

// Twenty sessions on a screen of 18 rows: the highlighted row stays in view,
// with lines that count the rows hidden above and below it.
TEST(SessionPickerNavigator, TallPickerShowsAWindowOfItsRows) {
    std::vector<Json> sessions;
    for (int i = 0; i < 20; ++i) sessions.push_back(Json{{"thread_id", "t-" + std::to_string(100 + i)}});
    const auto row = [](int i, bool selected) {
        const std::string mark = selected ? "\u25b6 " : "  ";
        // The thread-id column is 36 characters wide and the updated column 14 wide, each followed
        // by two spaces. For example, "t-100" plus 31 spaces fills 36.
        return mark + "t-" + std::to_string(100 + i) + std::string(31, ' ') + "  -" + std::string(13, ' ') + "  -";
    };
    const std::string title = "Resume a previous session";
    const std::string sort = "Sort: Updated at";
    const std::string keys = "Type to search | \u2191\u2193 select | Enter resume | Esc cancel";
    const std::string heads = "Thread ID                              Updated at      Created at";
    const std::string search = "Search: \u2588";
    struct Case {
        const char* name;
        int moves;
        std::string typed;
        int height;
        std::vector<std::string> shown;
    };
    std::vector<Case> cases = {
        {"top", 0, "", 18, {title, sort, keys, heads}},
        {"up from the first row", -1, "", 18, {title, sort, keys, heads, "  \u2191 8 more"}},
        {"middle", 12, "", 18, {title, sort, keys, heads, "  \u2191 2 more"}},
        {"lower than the fixed parts", 12, "", 3, {keys, row(12, true), search}},
        {"no match on two rows", 0, "zzz", 2, {"  No saved sessions match your search", "Search: zzz\u2588"}},
    };
    for (int i = 0; i < 12; ++i) cases[0].shown.push_back(row(i, i == 0));
    cases[0].shown.push_back("  \u2193 8 more");
    // Moving up from the first row wraps to row 19, so rows 8 to 19 are shown and there is no
    // count line below.
    for (int i = 8; i < 20; ++i) cases[1].shown.push_back(row(i, i == 19));
    for (int i = 2; i < 13; ++i) cases[2].shown.push_back(row(i, i == 12));
    cases[2].shown.push_back("  \u2193 7 more");
    for (auto& c : {&cases[0], &cases[1], &cases[2]}) c->shown.push_back(search);

    for (const auto& c : cases) {
        SessionPickerNavigator model(sessions, NOW);
        model.move(c.moves);
        if (!c.typed.empty()) model.append_filter(c.typed);
        // At width 98, no line here wraps, so each rendered line is one screen row.
        const auto fragments = model.render_fragments(98, c.height);
        EXPECT_EQ(mirvel::util::split(mirvel::term::layout_fragments(fragments, 98, true).text(), '\n'), c.shown)
            << c.name;
    }
}

// ---- the whole choice, with the numbered list (standard output is no terminal here)

using mirvel::corvane::_build_saved_session_label;
using mirvel::corvane::_pick_saved_session;

using testsupport::CapturedStdout;

// Measured from the real clock, because the numbered picker ages entries against the current time
// and not against NOW.
std::string iso_before(chr::seconds age) { return mirvel::hemlin::format_utc_iso(chr::system_clock::now() - age); }

Json saved(const std::string& thread_id, const std::string& endpoint, const std::string& user_id, chr::seconds age) {
    // created_at is 72 hours earlier than updated_at, so it prints as "3 days ago".
    return Json{{"thread_id", thread_id},
                {"created_at", iso_before(age + chr::hours(72))},
                {"endpoint", endpoint},
                {"user_id", user_id},
                {"branch", "main"},
                {"updated_at", iso_before(age)}};
}

struct PickOutcome {
    std::optional<std::string> thread_id;
    std::string printed;
};

// Runs the choice over a history file holding `entries`, with `reply` (no value:
// end of input) on standard input.
PickOutcome pick(const std::vector<Json>& entries, const std::optional<std::string>& reply,
                 const std::string& endpoint = "ws://e/v3", const std::optional<std::string>& user_id = "u1") {
    // The history is written to a temporary directory, and the console has no colours, so the
    // captured text is plain.
    testsupport::TempDir dir;
    const auto path = dir.write("sessions.json", Json(entries).dump());
    const mirvel::hemlin::MirvelHemlin hemlin(path.string());
    const mirvel::term::Console console({.no_color = true});
    corvane_test::Pipe input;
    corvane_test::FdSwap in(0, input.read_end());
    // The reply is written and the write end closed before the coroutine runs. The read then sees
    // the line followed by end of input, or end of input alone when no reply is given.
    if (reply) input.write(*reply + "\n");
    input.close_write();
    CapturedStdout out;
    boost::asio::io_context io;
    // The io_context runs until the coroutine finishes. result.get() returns its value or throws
    // what it threw.
    auto result = boost::asio::co_spawn(io, _pick_saved_session(console, hemlin, endpoint, user_id),
                                        boost::asio::use_future);
    io.run();
    PickOutcome outcome;
    outcome.thread_id = result.get();
    // The text is read while the capture is still active, before out is destroyed.
    outcome.printed = out.text();
    return outcome;
}

std::vector<Json> three_sessions() {
    // Three sessions on the caller's endpoint for user u1, listed newest first. t-other is the
    // newest of all but sits on another endpoint.
    return {
        saved("t-1", "ws://e/v3", "u1", chr::minutes(5)),
        saved("t-2", "ws://e/v3", "u1", chr::minutes(10)),
        saved("t-3", "ws://e/v3", "u1", chr::hours(2)),
        saved("t-other", "ws://elsewhere/v3", "u1", chr::seconds(1)),
    };
}

TEST(SavedSessionPicker, RepliesToTheNumberedList) {
    const struct {
        std::optional<std::string> reply;
        std::optional<std::string> chosen;
    } cases[] = {
        {"", "t-1"},        // Enter alone takes the default "1"
        {"   ", "t-1"},     // so does white space
        {"2", "t-2"},
        {" 3 ", "t-3"},
        {"\xef\xbc\x93", "t-3"},  // a full-width digit is a decimal digit
        {"0", std::nullopt},
        {"4", std::nullopt},
        {"99999999999999999999999999", std::nullopt},
        {"\xc2\xb2", std::nullopt},  // a superscript digit is no number
        {"-1", std::nullopt},
        {"t-2", "t-2"},
        {"  t-3 ", "t-3"},
        {"T-2", std::nullopt},
        {"t-other", std::nullopt},  // saved, but not among the listed sessions
        {"nonsense", std::nullopt},
        {std::nullopt, std::nullopt},  // end of input
    };
    for (const auto& c : cases) {
        const PickOutcome outcome = pick(three_sessions(), c.reply);
        EXPECT_EQ(outcome.thread_id, c.chosen) << c.reply.value_or("<end of input>");
    }
}

TEST(SavedSessionPicker, PrintsTheNumberedList) {
    std::vector<Json> entries = three_sessions();
    entries[1].erase("created_at");
    entries[2]["thread_id"] = std::string(40, 'x');
    // Numbered mode prints no search or key-hint line. The prompt names the default and ends
    // without a newline.
    const PickOutcome outcome = pick(entries, "1");
    EXPECT_EQ(outcome.printed,
              "Resume a previous session\n"
              "Sort: Updated at\n"
              "Thread ID                              Updated at      Created at\n"
              "  1. t-1                                   5 minutes ago   3 days ago\n"
              "  2. t-2                                   10 minutes ago  -\n"
              "  3. " + std::string(40, 'x') + "  2 hours ago     3 days ago\n"
              "Resume session (1): ");
}

TEST(SavedSessionPicker, OtherEndpointsAndUsersWhenNoneOfOurOwn) {
    std::vector<Json> entries;
    // No entry matches the caller's endpoint and user, so all 25 are candidates. Only the 20
    // newest are listed; ages are i minutes, so those are t-1 to t-20.
    for (int i = 1; i <= 25; ++i)
        entries.push_back(saved(std::string("t-").append(std::to_string(i)), i % 2 ? "ws://a/v3" : "ws://b/v3",
                                std::string("u").append(std::to_string(i)), chr::minutes(i)));
    EXPECT_EQ(pick(entries, "20", "ws://mine/v3", "me").thread_id, "t-20");
    EXPECT_EQ(pick(entries, "21", "ws://mine/v3", "me").thread_id, std::nullopt);
    EXPECT_EQ(pick(entries, "t-21", "ws://mine/v3", "me").thread_id, std::nullopt);  // beyond the 20 newest
}

TEST(SavedSessionPicker, NoUserIdFiltersNothingButTheEndpointStillDoes) {
    const std::vector<Json> entries{
        saved("t-a", "ws://e/v3", "u1", chr::minutes(1)),
        saved("t-b", "ws://e/v3", "u2", chr::minutes(2)),
        saved("t-c", "ws://f/v3", "u1", chr::minutes(3)),
    };
    // Without a user id, only the endpoint filters, which lists t-a and t-b.
    EXPECT_EQ(pick(entries, "2", "ws://e/v3", std::nullopt).thread_id, "t-b");
    EXPECT_EQ(pick(entries, "3", "ws://e/v3", std::nullopt).thread_id, std::nullopt);
    // With user u1 on this endpoint, only t-a is listed, so 2 is out of range.
    EXPECT_EQ(pick(entries, "2", "ws://e/v3", "u1").thread_id, std::nullopt);  // u1 has one session here
}

TEST(SavedSessionPicker, EmptyHistory) {
    const PickOutcome outcome = pick({}, "1");
    EXPECT_EQ(outcome.thread_id, std::nullopt);
    // With nothing saved, only the message is printed and no prompt is shown.
    EXPECT_EQ(outcome.printed, "No saved sessions found.\n");
}

TEST(SavedSessionPicker, HistoryTextIsPrintedAsText) {
    std::vector<Json> entries{saved("[red]t[/red]\x1b[2J", "ws://e/v3", "u1", chr::minutes(5))};
    entries[0]["updated_at"] = "[bold]soon\x1b]0;x\x07";
    const PickOutcome outcome = pick(entries, "1");
    EXPECT_EQ(outcome.thread_id, "[red]t[/red]\x1b[2J");
    // Square-bracket markup is printed literally, while control bytes are removed from the printed
    // text.
    EXPECT_NE(outcome.printed.find("  1. [red]t[/red][2J"), std::string::npos) << outcome.printed;
    EXPECT_NE(outcome.printed.find("[bold]soon]0;x"), std::string::npos) << outcome.printed;
    EXPECT_EQ(outcome.printed.find('\x1b'), std::string::npos) << outcome.printed;
    EXPECT_EQ(outcome.printed.find('\x07'), std::string::npos) << outcome.printed;
}

TEST(SavedSessionPicker, RowLabel) {
    // A blank thread id becomes "-" and a missing created_at "-". The columns are padded to the
    // same widths as the rows above.
    EXPECT_EQ(_build_saved_session_label(Json{{"thread_id", "  "}, {"created_at", nullptr}}),
              "-                                     -               -");
    // A numeric thread id is written out, and an updated_at that is not a time is printed as
    // given.
    EXPECT_EQ(_build_saved_session_label(Json{{"thread_id", 12}, {"updated_at", "later"}}),
              "12                                    later           -");
}

}  // namespace


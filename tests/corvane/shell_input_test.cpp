/*
 * Pins the interactive shell's input pieces: the slash command table and placeholder, the thread
 * label and bottom toolbar text, and the prompt fragments and their style classes. The completer
 * tests feed a line and cursor through _slash_command_completions over the table from
 * _build_slash_command_specs. Some check the offered text and replacement range. Others accept a
 * row through term::apply_completion and check the resulting line and cursor.
 */
#include "corvane/shell/shell_input.hpp"

#include "term/line_editor.hpp"

#include <gtest/gtest.h>

namespace mirvel::corvane {
namespace {

// Each row is insert text, display text and description; rows whose command takes an argument
// insert a trailing space, so accepting one leaves the cursor ready for the argument.
TEST(SlashCommandTable, TwelveRowsInOrder) {
    const std::vector<std::vector<std::string>> expected{
        {"/help", "/help", "show available commands"},
        {"/new", "/new", "open a fresh session"},
        {"/resume ", "/resume <thread_id>", "resume a specific thread"},
        {"/thread", "/thread", "show current thread id"},
        {"/attach ", "/attach <path>", "queue a local attachment"},
        {"/attachments", "/attachments", "list queued attachments"},
        {"/detach ", "/detach <index|all>", "remove queued attachments"},
        {"/clear", "/clear", "clear terminal output"},
        {"/interrupt", "/interrupt", "interrupt the running turn"},
        {"/upgrade", "/upgrade", "upgrade the CLI"},
        {"/thinking", "/thinking", "list cached thinking blocks"},
        {"/exit", "/exit", "exit the shell"},
    };
    std::vector<std::vector<std::string>> rows;
    for (const auto& spec : _build_slash_command_specs())
        rows.push_back({spec.insert_text, spec.display_text, spec.description});
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(_build_interactive_placeholder(), "Ask Mirvel anything or type / for commands");
}

// Hiding wins over any id, and a missing or empty id reads as awaiting metadata. Ids of up to 12
// characters are kept whole. Longer ones keep the first 8 and last 4 around "...", e.g. 13-letter
// "abcdefghijklm" becomes "abcdefgh" + "..." + "jklm". The two CJK rows show the count is in
// characters, not bytes.
TEST(Toolbar, ThreadLabel) {
    const struct {
        std::optional<std::string> thread_id;
        bool hide;
        std::string label;
    } cases[] = {
        {std::nullopt, false, "(awaiting metadata)"},
        {"", false, "(awaiting metadata)"},
        {std::nullopt, true, "(hidden)"},
        {"abcdefghijkl", true, "(hidden)"},
        {"abcdefghijkl", false, "abcdefghijkl"},
        {"abcdefghijklm", false, "abcdefgh...jklm"},
        {"abcdefghijklmn", false, "abcdefgh...klmn"},
        {"123e4567-e89b-12d3-a456-426614174000", false, "123e4567...4000"},
        {"线程一二三四五六七八九十", false, "线程一二三四五六七八九十"},    // 12 characters
        {"线程一二三四五六七八九十百", false, "线程一二三四五六...八九十百"},  // 13
    };
    for (const auto& c : cases)
        EXPECT_EQ(_short_thread_label(c.thread_id, c.hide), c.label) << c.thread_id.value_or("<none>");
}

// An empty or missing language shows as "-". A zero attachment count drops its segment, 1 is
// singular and 3 is plural. The hide flag turns any thread id into "(hidden)".
TEST(Toolbar, Segments) {
    const struct {
        InteractivePromptState state;
        std::string line;
    } cases[] = {
        {{"zh", std::nullopt, 0, false},
         "language zh | thread (awaiting metadata) | type / for commands | /new fresh session"},
        {{"", "abcdefghijklm", 1, false},
         "language - | thread abcdefgh...jklm | attachment 1 queued | type / for commands | /new fresh session"},
        {{std::nullopt, "t-1", 3, true},
         "language - | thread (hidden) | attachments 3 queued | type / for commands | /new fresh session"},
    };
    for (const auto& c : cases) EXPECT_EQ(_build_interactive_toolbar(c.state), c.line);
}

TEST(PromptPieces, FormattedTextAndStyleSheet) {
    EXPECT_EQ(_build_prompt_message(), (term::Fragments{{"class:prompt", "> "}}));
    EXPECT_EQ(_build_prompt_placeholder_formatted(),
              (term::Fragments{{"class:placeholder", "Ask Mirvel anything or type / for commands"}}));
    const InteractivePromptState state{"en", "thread-1", 0, false};
    // The toolbar fragment wraps exactly the plain toolbar text, so both share one source for
    // their segments.
    EXPECT_EQ(_build_prompt_toolbar_formatted(state),
              (term::Fragments{{"class:bottom-toolbar", _build_interactive_toolbar(state)}}));
    // The escape strings are pinned as exact byte sequences per class name.
    const term::StyleSheet style = _build_prompt_style();
    EXPECT_EQ(style.sgr("class:prompt"), "\x1b[0;1;96m");
    EXPECT_EQ(style.sgr("class:placeholder"), "\x1b[0;3;90m");
    EXPECT_EQ(style.sgr("class:bottom-toolbar"), "\x1b[0;90;40m");
}

// The completion fields the range tests compare; the defaulted equality lets EXPECT_EQ compare
// whole vectors.
struct Offered {
    std::string text;
    std::size_t start;
    std::size_t end;
    bool operator==(const Offered&) const = default;
};

// Completes against a freshly built table at the given cursor and keeps only text and replacement
// range.
std::vector<Offered> offered(const std::string& line, std::size_t cursor) {
    std::vector<Offered> out;
    for (const auto& c : _slash_command_completions(_build_slash_command_specs(), {line, cursor}))
        out.push_back({c.text, c.start, c.end});
    return out;
}

// Completes with the cursor at the end of the line and keeps only the display text of each offered
// row.
std::vector<std::string> displays(const std::string& line) {
    std::vector<std::string> out;
    for (const auto& c : _slash_command_completions(_build_slash_command_specs(), {line, line.size()}))
        out.push_back(c.display);
    return out;
}

TEST(SlashCompletion, WhatIsOffered) {
    // A lone "/" offers the whole table (its texts are pinned above), in its order.
    std::vector<std::string> every_row;
    for (const auto& spec : _build_slash_command_specs()) every_row.push_back(spec.display_text);
    EXPECT_EQ(displays("/"), every_row);
    // Matching is a case-sensitive prefix test on a command word that starts the line. An exact
    // full word such as "/attachments" is still offered, while text before the slash or an unknown
    // prefix offers nothing.
    EXPECT_EQ(displays("/att"), (std::vector<std::string>{"/attach <path>", "/attachments"}));
    EXPECT_EQ(displays("/attachments"), (std::vector<std::string>{"/attachments"}));
    EXPECT_EQ(displays("/resume"), (std::vector<std::string>{"/resume <thread_id>"}));
    EXPECT_TRUE(displays("/ATT").empty());
    EXPECT_TRUE(displays("/HELP").empty());
    EXPECT_TRUE(displays("hello /help").empty());
    EXPECT_TRUE(displays("").empty());
    EXPECT_TRUE(displays("/nothing").empty());

    const auto items = _slash_command_completions(_build_slash_command_specs(), {"/he", 3});
    ASSERT_EQ(items.size(), 1u);
    // The row's description travels as display_meta.
    EXPECT_EQ(items[0].display_meta, "show available commands");
}

TEST(SlashCompletion, RangeIsTheCommandWord) {
    // At the end of the word: the row's insert text, trailing space kept.
    EXPECT_EQ(offered("/res", 4), (std::vector<Offered>{{"/resume ", 0, 4}}));
    // Leading blanks stay; only the typed word is replaced.
    EXPECT_EQ(offered("   /he", 6), (std::vector<Offered>{{"/help", 3, 6}}));
    // Cursor inside the word: matched on what is before it, the whole word replaced.
    EXPECT_EQ(offered("/hexyz", 3), (std::vector<Offered>{{"/help", 0, 6}}));
    // Cursor after an argument: the command word, not the text before the cursor.
    EXPECT_EQ(offered("/resume abc", 11), (std::vector<Offered>{{"/resume", 0, 7}}));
    // With an argument after the word, both "/att" matches replace columns 0 to 4 only, and
    // neither carries the trailing space.
    EXPECT_EQ(offered("/att  x", 7), (std::vector<Offered>{{"/attach", 0, 4}, {"/attachments", 0, 4}}));
}

TEST(SlashCompletion, AcceptingARowAfterAnArgumentKeepsTheArgument) {
    // The row comes first: GCC 12 at -O3 takes the destruction of a table
    // whose first member is a Document for a use of uninitialised memory.
    const struct {
        // Cases name the row to accept by its display text, because two rows can share a prefix.
        std::string row;  // display text of the accepted row
        term::Document typed;
        term::Document result;
    } cases[] = {
        {"/resume <thread_id>", {"/resume abc", 11}, {"/resume abc", 7}},
        {"/resume <thread_id>", {"/res abc", 8}, {"/resume abc", 7}},
        {"/detach <index|all>", {"/det all", 8}, {"/detach all", 7}},
        {"/attach <path>", {"/att", 4}, {"/attach ", 8}},
        {"/help", {"  /he", 5}, {"  /help", 7}},
        {"/attachments", {"/a你好 x", 2}, {"/attachments x", 12}},
    };
    // Each case finds the named row among what was offered and applies it to the typed document.
    for (const auto& c : cases) {
        const auto items = _slash_command_completions(_build_slash_command_specs(), c.typed);
        const auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.display == c.row; });
        ASSERT_NE(it, items.end()) << c.typed.text;
        // For "/res abc" with the cursor at 8, the word at 0 to 4 becomes "/resume" and the cursor
        // lands at 7, after the command. For a bare "/att", the row's trailing space is kept and
        // the cursor moves to 8.
        EXPECT_EQ(term::apply_completion(c.typed, *it), c.result) << c.typed.text;
    }
}

}  // namespace
}  // namespace mirvel::corvane

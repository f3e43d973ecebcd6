/*
 * Tests the AskPromptNavigator model of the ask form, built from JSON questions with "later" as
 * the default free-form answer. play turns short key names into navigator calls. shown flattens
 * render_fragments into plain text so that cases can look for substrings in it. The cases check
 * the returned answers, the current question, custom mode and the screen after each key sequence.
 * They cover wrapping moves, editing custom text, which question comes next after an accept,
 * reading loose request JSON, the exact fragment list, removal of control bytes, the empty form,
 * and the scrolling window used when a form is taller than the given height.
 */
#include "corvane/shell/ask_navigator.hpp"

#include "ask_questions.hpp"

#include "renderer/stream_renderer.hpp"
#include "term/layout.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

namespace mirvel::corvane {
namespace {

using util::Json;

using corvane_test::question;

// "later" is the default free-form answer: a free-form or custom answer accepted with blank text
// becomes "later", as the "blank custom text gives the default" case shows.
AskPromptNavigator navigator(Json questions, std::string id = "ask-1") {
    return AskPromptNavigator(renderer::AskPromptRequest{std::move(id), std::move(questions)}, "later");
}

// Keys as the form maps them onto the model: "<" ">" move between questions,
// "^" "v" between options, "tab", "esc" (also Shift+Tab), "bs", "enter", and
// any other text typed in custom mode. Returns what the last Enter returned.
std::optional<Json> play(AskPromptNavigator& nav, const std::vector<std::string>& keys) {
    // Stays empty unless some "enter" is played. An Enter that does not finish the form also gives
    // std::nullopt, so a case can expect nullopt even after pressing Enter.
    std::optional<Json> last;
    for (const auto& key : keys) {
        if (key == "<") nav.move_question(-1);
        else if (key == ">") nav.move_question(+1);
        else if (key == "^") nav.move_option(-1);
        else if (key == "v") nav.move_option(+1);
        else if (key == "tab") nav.toggle_custom_mode();
        else if (key == "esc") nav.cancel_custom_mode();
        else if (key == "bs") nav.backspace_custom_text();
        else if (key == "enter") last = nav.accept_current();
        else if (nav.custom_mode()) nav.append_custom_text(key);
    }
    return last;
}

// Joins the fragment texts and drops their style classes, so cases match on visible text alone.
std::string shown(const AskPromptNavigator& nav) { return term::fragments_text(nav.render_fragments()); }

// Two option questions and a free-form third, used for wrap tests and for the order in which
// unanswered questions are visited.
const Json THREE = Json::array({question("Colour?", {"Red", "Green", "Blue"}), question("Size?", {"S", "M"}),
                                 question("Name?")});

TEST(AskPromptNavigator, KeySequences) {
    struct Case {
        std::string name;
        Json questions;
        std::vector<std::string> keys;
        // std::nullopt when no Enter was played or when the last Enter did not finish the form.
        std::optional<Json> result;  // what the last Enter returned
        // Expected current_index() once all keys are played.
        std::size_t current;
        bool custom;
        // Substrings that must appear in shown(); not_shown lists substrings that must not appear.
        std::vector<std::string> shown;
        std::vector<std::string> not_shown = {};
    };
    // An empty label, a null label and a missing label all count as no label, so the question is
    // free-form and custom mode cannot be left.
    const Json labelless = Json::array(
        {Json{{"question", "Why?"}, {"options", Json::array({Json{{"label", ""}}, Json{{"label", nullptr}}, Json::object()})}}});
    // Glyphs in the expected text: ❯ marks the cursor, ◉ the selected option and ○ the others;
    // tabs show ✓ for answered, ● for current and ○ for unanswered; ▌ is the text cursor. Example
    // trace: "^" from option 0 of three wraps to 2, so Enter answers "Blue". Answers are keyed by
    // question text, so for a repeated text the later answer ("D") replaces the earlier one but
    // keeps the key's first position.
    const std::vector<Case> cases = {
        {"up from the first option wraps to the last; enter answers at once",
         Json::array({question("Colour?", {"Red", "Green", "Blue"})}), {"^", "enter"},
         Json{{"Colour?", "Blue"}}, 0, false, {" \u276f \u25c9 Blue\n", "   \u25cb Red\n"}},
        {"down twice picks the third", Json::array({question("Colour?", {"Red", "Green", "Blue"})}),
         {"v", "v", "enter"}, Json{{"Colour?", "Blue"}}, 0, false, {}},
        {"options without labels make a free-form question: tab and escape keep custom mode", labelless,
         {"tab", "esc", "enter"}, Json{{"Why?", "later"}}, 0, true, {" Free-form answer required\n", "Custom answer: \u258c"}},
        {"custom text is trimmed", Json::array({question("Name?")}), {"  ", "Ann", "  ", "enter"},
         Json{{"Name?", "Ann"}}, 0, true, {"Custom answer:   Ann  \u258c"}},
        {"blank custom text gives the default", Json::array({question("Name?")}), {"   ", "enter"},
         Json{{"Name?", "later"}}, 0, true, {}},
        {"backspace removes one character, not one byte", Json::array({question("Name?")}), {"Zoë", "bs", "bs", "enter"},
         Json{{"Name?", "Z"}}, 0, true, {"Custom answer: Z\u258c"}},
        {"backspace on empty custom text stays empty", Json::array({question("Name?")}), {"bs", "enter"},
         Json{{"Name?", "later"}}, 0, true, {}},
        {"tab then enter with nothing typed gives the default", Json::array({question("Colour?", {"Red", "Green"})}),
         {"tab", "enter"}, Json{{"Colour?", "later"}}, 0, true, {}},
        {"typing in option mode changes nothing", Json::array({question("Colour?", {"Red", "Green"})}),
         {"x", "y", "enter"}, Json{{"Colour?", "Red"}}, 0, false, {"Tab to type a custom answer for this question\n"},
         {"Custom answer"}},
        {"after tab letters build the custom answer; no option shows as selected",
         Json::array({question("Colour?", {"Red", "Green"})}), {"v", "tab", "te", "al"}, std::nullopt, 0, true,
         {"   \u25cb Red\n   \u25cb Green\n", "Custom answer: teal\u258c"}, {"\u276f", "\u25c9", "Tab to type"}},
        {"up and down do nothing in custom mode", Json::array({question("Colour?", {"Red", "Green", "Blue"})}),
         {"tab", "v", "v", "tab", "enter"}, Json{{"Colour?", "Red"}}, 0, false, {}},
        {"tab back to option mode gives the question back to its option",
         Json::array({question("Colour?", {"Red", "Green"}), question("Size?", {"S", "M"})}),
         {"tab", "teal", "enter", "<", "tab", "enter", "enter"}, Json{{"Colour?", "Red"}, {"Size?", "S"}}, 1, false, {}},
        {"accepted custom text survives escape and moving away",
         Json::array({question("Colour?", {"Red", "Green"}), question("Size?", {"S", "M"})}),
         {"tab", "teal", "enter", "<", "esc", ">", "enter"}, Json{{"Colour?", "teal"}, {"Size?", "S"}}, 1, false, {}},
        {"accepting again in option mode gives the option",
         Json::array({question("Colour?", {"Red", "Green"}), question("Size?", {"S", "M"})}),
         {"tab", "teal", "enter", "<", "esc", "v", "enter", "enter"}, Json{{"Colour?", "Green"}, {"Size?", "S"}}, 1,
         false, {}},
        {"moving back to a custom answer re-opens custom mode with its text",
         Json::array({question("Colour?", {"Red", "Green"}), question("Size?", {"S", "M"})}),
         {"tab", "teal", "enter", "<"}, std::nullopt, 0, true, {"Custom answer: teal\u258c", " \u2713 Q1 ", " \u25cb Q2 "}},
        {"typed but not accepted: option mode after a move, the text stays for tab",
         Json::array({question("Colour?", {"Red", "Green"}), question("Size?", {"S", "M"})}),
         {"tab", "teal", ">", "<"}, std::nullopt, 0, false, {"Tab to type"}, {"teal"}},
        {"typed but not accepted: tab shows the text again",
         Json::array({question("Colour?", {"Red", "Green"}), question("Size?", {"S", "M"})}),
         {"tab", "teal", ">", "<", "tab"}, std::nullopt, 0, true, {"Custom answer: teal\u258c"}},
        {"one question: left re-derives the mode", Json::array({question("Colour?", {"Red", "Green"})}),
         {"tab", "teal", "<"}, std::nullopt, 0, false, {" \u276f \u25c9 Red\n"}},
        {"accepting the second moves to the third when it is unanswered", THREE, {">", "enter"}, std::nullopt, 2, true,
         {" \u25cb Q1 ", " \u2713 Q2 ", " \u25cf Q3 ", "Name?\n"}},
        {"accepting the second moves to the first when the third is answered", THREE,
         {"<", "enter", ">", "enter"}, std::nullopt, 0, false, {" \u25cf Q1 ", " \u2713 Q2 ", " \u2713 Q3 "}},
        {"only the current question left: accept returns the answers", THREE,
         {"<", "enter", "enter", "v", "enter"}, Json{{"Colour?", "Red"}, {"Size?", "M"}, {"Name?", "later"}}, 1,
         false, {}},
        {"enter on a question that is not the last unanswered one moves on", THREE, {"enter"}, std::nullopt, 1, false,
         {" \u2713 Q1 ", " \u25cf Q2 "}},
        {"once all are answered any accept returns the answers", THREE,
         {"enter", "enter", "Bo", "enter", ">", "enter"}, Json{{"Colour?", "Red"}, {"Size?", "S"}, {"Name?", "Bo"}}, 0,
         false, {}},
        {"a question without text has a tab, must be accepted, and is left out",
         Json::array({question("", {"Yes", "No"}), question("Size?", {"S", "M"})}), {"enter", "enter"},
         Json{{"Size?", "S"}}, 1, false, {" \u2713 Q1 ", " \u2713 Q2 "}},
        {"the same text twice keeps the later answer in the first place",
         Json::array({question("Same?", {"A", "B"}), question("Other?", {"X"}), question("Same?", {"C", "D"})}),
         {"enter", "enter", "v", "enter"}, Json{{"Same?", "D"}, {"Other?", "X"}}, 2, false, {}},
        {"labels are not trimmed: a blank label is an option", Json::array({question("Pick?", {"  ", "B"})}),
         {"enter"}, Json{{"Pick?", "  "}}, 0, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh navigator for each case, so no mode or answer carries over from the previous
        // case.
        auto nav = navigator(c.questions);
        EXPECT_EQ(play(nav, c.keys), c.result);
        EXPECT_EQ(nav.current_index(), c.current);
        EXPECT_EQ(nav.custom_mode(), c.custom);
        const std::string text = shown(nav);
        // find only checks for a substring; the full screen is printed on failure to show the
        // context.
        for (const auto& s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << "missing: " << s << "\n" << text;
        for (const auto& s : c.not_shown) EXPECT_EQ(text.find(s), std::string::npos) << "unexpected: " << s << "\n" << text;
    }
}

// Custom mode is on at the start only when the first question has no labels; an empty form starts
// with it off.
TEST(AskPromptNavigator, StartsInCustomModeOnlyOnAFreeFormFirstQuestion) {
    EXPECT_TRUE(navigator(Json::array({question("Name?"), question("Colour?", {"Red"})})).custom_mode());
    EXPECT_FALSE(navigator(Json::array({question("Colour?", {"Red"}), question("Name?")})).custom_mode());
    EXPECT_FALSE(navigator(Json::array()).custom_mode());
}

// With three questions, and three options on the first question, each delta acts modulo 3 with a
// non-negative result: -7 gives 2, 4 gives 1. LLONG_MAX leaves remainder 1, and LLONG_MIN ≡ -2 ≡
// 1, so both extremes must land on 1 without overflowing.
TEST(AskPromptNavigator, MovesWrapInBothDirections) {
    const struct {
        long long delta;
        std::size_t index;
    } cases[] = {{-1, 2}, {4, 1}, {-4, 2}, {3, 0}, {-7, 2}, {LLONG_MAX, 1}, {LLONG_MIN, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        auto nav = navigator(THREE);
        nav.move_question(c.delta);
        EXPECT_EQ(nav.current_index(), c.index);
        // Options are moved on the first question, Colour?, which also has three entries, so the
        // same expected indices hold.
        auto options = navigator(THREE);
        options.move_option(c.delta);
        EXPECT_EQ(options.current().selected_index, c.index);
    }
}

// A non-string question text is shown as its JSON text (42 becomes "42"), a null text becomes "",
// and missing options give no labels.
TEST(AskPromptNavigator, ReadsTheRequest) {
    const Json questions = Json::array({
        Json{{"question", 42}, {"options", Json::array({Json{{"label", 7}}, Json{{"label", 0}}, Json{{"label", "x"}}})}},
        Json{{"question", nullptr}},
        Json{{"options", Json::array()}},
    });
    const auto nav = navigator(questions, "id-9");
    EXPECT_EQ(nav.message_id(), "id-9");
    ASSERT_EQ(nav.questions().size(), 3u);
    EXPECT_EQ(nav.questions()[0].question_text, "42");
    // Label 7 is kept as "7" and "x" is kept, but label 0 is left out.
    EXPECT_EQ(nav.questions()[0].labels, (std::vector<std::string>{"7", "x"}));
    EXPECT_EQ(nav.questions()[1].question_text, "");
    EXPECT_TRUE(nav.questions()[2].labels.empty());
}

TEST(AskPromptNavigator, WholeForm) {
    auto nav = navigator(Json::array({question("Colour?", {"Red", "Green"}), question("Name?")}));
    // Selects Green, the second option, so the highlighted row below is Green.
    nav.move_option(1);
    const term::Fragments option_mode{
        {"class:ask-title", "Need input \u00b7 ask-1\n"},
        {"class:ask-hint",
         "Use \u2191\u2193 to choose \u2022 \u2190\u2192 to switch \u2022 Enter to confirm \u2022 Tab custom answer\n\n"},
        {"class:ask-tab-current", " \u25cf Q1 "},
        {"class:ask-tab", " \u25cb Q2 "},
        {"", "\n\n"},
        {"class:ask-question", "Colour?\n"},
        {"class:ask-option", "   \u25cb Red\n"},
        {"class:ask-option-selected", " \u276f \u25c9 Green\n"},
        {"", "\n"},
        {"class:ask-hint", "Tab to type a custom answer for this question\n"},
    };
    EXPECT_EQ(nav.render_fragments(), option_mode);
    // Rendering twice must give the same result, so rendering changes no state.
    EXPECT_EQ(nav.render_fragments(), option_mode);  // rendering changes nothing

    // Q2 is still unanswered, so accepting Q1 returns nothing and moves to Q2. Q2 is free-form,
    // which turns custom mode on, so text can be appended without Tab.
    EXPECT_EQ(nav.accept_current(), std::nullopt);
    nav.append_custom_text("Bo");
    const term::Fragments free_form{
        {"class:ask-title", "Need input \u00b7 ask-1\n"},
        {"class:ask-hint",
         "Use \u2191\u2193 to choose \u2022 \u2190\u2192 to switch \u2022 Enter to confirm \u2022 Tab custom answer\n\n"},
        {"class:ask-tab", " \u2713 Q1 "},
        {"class:ask-tab-current", " \u25cf Q2 "},
        {"", "\n\n"},
        {"class:ask-question", "Name?\n"},
        {"class:ask-hint", " Free-form answer required\n"},
        {"", "\n"},
        {"class:ask-custom-label", "Custom answer: "},
        {"class:ask-custom-text", "Bo"},
        {"class:ask-custom-cursor", "\u258c"},
        {"", "\n"},
    };
    // Q1 now shows ✓. A free-form question shows the "required" hint and the custom line in place
    // of any options.
    EXPECT_EQ(nav.render_fragments(), free_form);
}

// Texts from the service never carry terminal control sequences onto the
// screen; the answers keep the question text as the service sent it.
TEST(AskPromptNavigator, ServiceTextIsShownWithoutControlSequences) {
    // ESC and BEL bytes are dropped from the screen, while the printable rest of each sequence
    // (such as "[31m") stays visible.
    auto nav = navigator(Json::array({question("Pick\x1b[2J one?", {"A\x1b]0;title\x07", "B"})}), "id\x1b[31m-1");
    const std::string text = shown(nav);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    EXPECT_NE(text.find("Need input \u00b7 id[31m-1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Pick[2J one?\n"), std::string::npos) << text;
    // The answer uses the raw question text and label, control bytes included.
    EXPECT_EQ(nav.accept_current(), (Json{{"Pick\x1b[2J one?", "A\x1b]0;title\x07"}}));
}

TEST(AskPromptNavigator, NoQuestions) {
    auto nav = navigator(Json::array());
    EXPECT_EQ(nav.render_fragments(), (term::Fragments{{"", "No questions."}}));
    EXPECT_EQ(nav.answers(), Json::object());
    // With no questions there is no unanswered index to find.
    EXPECT_EQ(nav._next_unanswered_index(0), std::nullopt);
    nav.move_question(1);
    nav.move_question(-1);
    // Moves on an empty form leave the index at 0 instead of wrapping by a zero count.
    EXPECT_EQ(nav.current_index(), 0u);
    // Nothing is current: the operations that need a question say so.
    EXPECT_THROW(nav.current(), std::out_of_range);
    EXPECT_THROW(nav.move_option(1), std::out_of_range);
    EXPECT_THROW(nav.toggle_custom_mode(), std::out_of_range);
    EXPECT_THROW(nav.cancel_custom_mode(), std::out_of_range);
    EXPECT_THROW(nav.accept_current(), std::out_of_range);
    EXPECT_THROW(nav.append_custom_text("x"), std::out_of_range);
    EXPECT_TRUE(nav.custom_mode());
    EXPECT_THROW(nav.backspace_custom_text(), std::out_of_range);
}


// ---- a form taller than the screen

Json many_options(int count) {
    // One question, "Pick?", whose options are opt0, opt1, … up to count-1.
    std::vector<std::string> labels;
    for (int i = 0; i < count; ++i) labels.push_back("opt" + std::to_string(i));
    return Json::array({question("Pick?", labels)});
}

std::vector<std::string> rows_at(const term::Fragments& fragments, int width) {
    // Lays the fragments out at the given width and splits the result into screen rows, so wrapped
    // lines count as separate rows.
    return util::split(term::layout_fragments(fragments, width, true).text(), '\n');
}

// Trace of "top" at height 18: title, key hints, tabs and question take 4 rows, and the "↓ 48
// more" marker and the hint take 2 more, leaving 12 option rows (opt0–opt11), with 60 - 12 = 48
// below. After 40 Downs both markers are shown, so 11 options fit (opt30–opt40), with the selected
// one on the last row. As the height shrinks, the markers go first, then the title, key hints and
// tabs, and finally the question and hint.
TEST(AskPromptNavigator, TallFormShowsAWindowOfItsOptions) {
    const std::string title = "Need input \u00b7 ask-1";
    const std::string keys =
        "Use \u2191\u2193 to choose \u2022 \u2190\u2192 to switch \u2022 Enter to confirm \u2022 Tab custom answer";
    const std::string custom_hint = "Tab to type a custom answer for this question";
    const std::string tabs = " \u25cf Q1 ";
    // Options first..last-1, `selected` highlighted (none: -1).
    const auto options = [](int first, int last, int selected) {
        std::vector<std::string> out;
        for (int i = first; i < last; ++i)
            out.push_back((i == selected ? " \u276f \u25c9 opt" : "   \u25cb opt") + std::to_string(i));
        return out;
    };
    const auto rows = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    struct Case {
        const char* name;
        // A negative count moves Up; the wrap test shows that one large delta is reduced modulo
        // the option count.
        long long moves;  // Down (or, below zero, Up) this many times
        bool custom;      // then Tab and type "xyz"
        int width;
        int height;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"top", 0, false, 98, 18,
         rows({{title, keys, tabs, "Pick?"}, options(0, 12, 0), {"   \u2193 48 more", custom_hint}})},
        {"after 40 Downs", 40, false, 98, 18,
         rows({{title, keys, tabs, "Pick?", "   \u2191 30 more"},
               options(30, 41, 40),
               {"   \u2193 19 more", custom_hint}})},
        {"bottom", 59, false, 98, 18,
         rows({{title, keys, tabs, "Pick?", "   \u2191 48 more"}, options(48, 60, 59), {custom_hint}})},
        {"up from the first option", -1, false, 98, 18,
         rows({{title, keys, tabs, "Pick?", "   \u2191 48 more"}, options(48, 60, 59), {custom_hint}})},
        {"narrower: the key hints wrap and take a row more", 40, false, 58, 13,
         rows({{title, "Use \u2191\u2193 to choose \u2022 \u2190\u2192 to switch \u2022 Enter to confirm \u2022 Tab c",
                "ustom answer", tabs, "Pick?", "   \u2191 36 more"},
               options(36, 41, 40),
               {"   \u2193 19 more", custom_hint}})},
        {"custom mode: the window stays, nothing highlighted", 40, true, 98, 18,
         rows({{title, keys, tabs, "Pick?", "   \u2191 30 more"},
               options(30, 41, -1),
               {"   \u2193 19 more", "Custom answer: xyz\u258c"}})},
        {"room for the fixed parts only", 40, false, 98, 6,
         rows({{title, keys, tabs, "Pick?"}, options(40, 41, 40), {custom_hint}})},
        {"lower than the fixed parts", 40, false, 98, 3, rows({{"Pick?"}, options(40, 41, 40), {custom_hint}})},
        {"one row: the highlighted option", 40, false, 98, 1, options(40, 41, 40)},
        {"custom mode on one row: the custom answer", 40, true, 98, 1, {"Custom answer: xyz\u258c"}},
    };
    for (const auto& c : cases) {
        // A fresh 60-option form per case, so the window always starts from the top.
        auto nav = navigator(many_options(60));
        // Passed as a single delta, so -1 wraps to opt59 just as 59 Downs would.
        nav.move_option(c.moves);
        if (c.custom) {
            nav.toggle_custom_mode();
            nav.append_custom_text("xyz");
        }
        EXPECT_EQ(rows_at(nav.render_fragments(c.width, c.height), c.width), c.shown) << c.name;
    }
}

TEST(AskPromptNavigator, FormThatFitsIsShownWhole) {
    // 12 rows is exactly THREE at width 98: title, key hints, blank, tabs, blank, question, three
    // options, blank, hint and the empty row after its final newline. The same count for 60
    // options is 69. One row less must switch to the windowed layout.
    for (const auto& [questions, height] : {std::pair{many_options(60), 69}, std::pair{THREE, 12}}) {
        auto nav = navigator(questions);
        EXPECT_EQ(nav.render_fragments(98, height), nav.render_fragments());
        EXPECT_NE(nav.render_fragments(98, height - 1), nav.render_fragments());
    }
    // The empty form renders the same placeholder at any height, even a height of 1.
    EXPECT_EQ(navigator(Json::array()).render_fragments(98, 1), (term::Fragments{{"", "No questions."}}));
}

// A long option wraps; the window counts the rows it takes.
TEST(AskPromptNavigator, WrappedOptionsCountTheirRows) {
    // At width 60 the "   ○ " prefix takes 5 columns, so the 150 b's wrap into 55 + 60 + 35
    // columns over rows 6–8. Rows 0–4 are the title, the two rows of wrapped key hints, the tabs
    // and the question. opt "c" is selected, "a" is the first option so no ↑ marker is shown, and
    // d and e remain below.
    auto nav = navigator(Json::array({question("Pick?", {"a", std::string(150, 'b'), "c", "d", "e"})}));
    nav.move_option(2);
    const auto shown = rows_at(nav.render_fragments(60, 12), 60);
    ASSERT_EQ(shown.size(), 12u);
    EXPECT_EQ(shown[5], "   \u25cb a");
    EXPECT_EQ(shown[6], "   \u25cb " + std::string(55, 'b'));
    // Continuation rows of a wrapped option carry no indent.
    EXPECT_EQ(shown[8], std::string(35, 'b'));
    EXPECT_EQ(shown[9], " \u276f \u25c9 c");
    EXPECT_EQ(shown[10], "   \u2193 2 more");
    EXPECT_EQ(shown[11], "Tab to type a custom answer for this question");
}

}  // namespace
}  // namespace mirvel::corvane

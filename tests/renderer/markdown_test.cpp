/*
 * Tests the markdown renderer and the splitter that cuts a streamed answer into complete blocks.
 * The layout cases pass a source and a column width to render_markdown and compare the plain text
 * of the resulting lines. Other tests check the style on each fragment, the coloured terminal
 * output, and that rendering reads only the bytes it is given. The splitter tests append text
 * piece by piece and take blocks as they finish. They then check that the cut points, the bytes
 * still held, the digest and comparisons against later snapshots all agree with what feeding the
 * whole text at once gives.
 */
#include "renderer/layout.hpp"
#include "renderer/markdown.hpp"
#include "lines.hpp"
#include "term/console.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using namespace mirvel::renderer;

using renderer_test::plain;

// The style of the run holding `text`.
std::string style_of(const std::vector<Line>& lines, const std::string& text) {
    // Lines are scanned in order and the first fragment whose text contains `text` as a substring
    // wins, so a needle must not also occur inside an earlier run.
    for (const auto& line : lines)
        for (const auto& fragment : line)
            if (fragment.text.find(text) != std::string::npos) return fragment.style;
    // A sentinel that no real style uses, so a missing run fails with a readable value instead of
    // matching an empty style.
    return "<missing>";
}

// One layout case: `name` becomes the gtest name suffix, `width` is the column budget passed to
// render_markdown, and `expected` is compared with plain() of the lines.
struct MarkdownCase {
    const char* name;
    std::string source;
    // Zero means no wrapping, as the no_wrap_without_width case shows.
    int width;
    std::string expected;
};

class MarkdownRendering : public testing::TestWithParam<MarkdownCase> {};

TEST_P(MarkdownRendering, LaysOutText) {
    // Only the plain text is compared here; styles are covered by StylesFollowTheMarkup.
    EXPECT_EQ(plain(render_markdown(GetParam().source, GetParam().width)), GetParam().expected);
}

// Worked widths: at 16 columns, "│ one two three" takes 15 columns and adding " four" would take
// 20, so the quote wraps there and every line keeps its bar. Each Han character takes 2 columns,
// so 8 columns hold four of them. A word longer than the width is cut at exactly 10 columns. An
// unknown entity stays literal and &#0; becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Blocks, MarkdownRendering,
    testing::Values(
        MarkdownCase{"heading_and_paragraph", "# Title\n\nSome text.", 60, "Title\n\nSome text."},
        MarkdownCase{"inline_styles_and_link", "a *b* **c** `d` [e](https://x.io/p)", 60, "a b c d e (https://x.io/p)"},
        MarkdownCase{"autolink_shown_once", "see https://x.io/a and www.y.io", 60, "see https://x.io/a and www.y.io"},
        MarkdownCase{"image", "![a cat](cat.png)", 60, "[image: a cat] (cat.png)"},
        MarkdownCase{"entities", "&amp; &#x41; &#0; &bogus; &copy;", 60, "& A \uFFFD &bogus; ©"},
        MarkdownCase{"html_is_text", "<b>bold?</b> <script>x</script>", 60, "<b>bold?</b> <script>x</script>"},
        MarkdownCase{"tight_nested_list", "- one\n- two\n  - inner\n- three", 60, " • one\n • two\n   ◦ inner\n • three"},
        MarkdownCase{"loose_list_keeps_gaps", "- a\n\n- b", 60, " • a\n\n • b"},
        MarkdownCase{"ordered_list_start", "3. c\n4. d", 60, " 3. c\n 4. d"},
        MarkdownCase{"task_list", "- [x] done\n- [ ] open", 60, " ☑ done\n ☐ open"},
        MarkdownCase{"paragraph_then_list", "Intro\n\n- a", 60, "Intro\n\n • a"},
        MarkdownCase{"quote_wraps_with_bar", "> one two three four five six", 16, "│ one two three\n│ four five six"},
        MarkdownCase{"quote_with_two_paragraphs", "> a\n>\n> b", 60, "│ a\n│\n│ b"},
        MarkdownCase{"list_item_wraps_under_its_text", "- alpha beta gamma delta", 14, " • alpha beta\n   gamma delta"},
        MarkdownCase{"code_block_framed", "```python\nprint(1)\n\nx = 1\n```", 10,
                     "╭─ python\n│ print(1)\n│\n│ x = 1\n╰─"},
        MarkdownCase{"indented_code_block", "    raw  text", 60, "╭─\n│ raw  text\n╰─"},
        MarkdownCase{"table_with_alignment", "| a | bb | c |\n|--:|:--:|---|\n| 1 | 2 | 333 |", 60,
                     "a │ bb │ c\n──┼────┼────\n1 │ 2  │ 333"},
        MarkdownCase{"rule_fills_width", "x\n\n---\n\ny", 8, "x\n\n────────\n\ny"},
        MarkdownCase{"hard_break", "a  \nb", 60, "a\nb"},
        MarkdownCase{"wide_characters_wrap_by_columns", "汉字汉字汉字", 8, "汉字汉字\n汉字"},
        MarkdownCase{"long_word_is_cut", "abcdefghijkl", 10, "abcdefghij\nkl"},
        MarkdownCase{"no_wrap_without_width", "one two three four", 0, "one two three four"}),
    [](const testing::TestParamInfo<MarkdownCase>& info) { return info.param.name; });

// One source covers each inline style, so each style_of needle has to be unique within it.
TEST(Markdown, StylesFollowTheMarkup) {
    const auto lines = render_markdown("# Head\n\n*it* **bo** `co` [li](https://x.io) ~~st~~", 60);
    EXPECT_EQ(style_of(lines, "Head"), "bold underline");
    EXPECT_EQ(style_of(lines, "it"), "italic");
    EXPECT_EQ(style_of(lines, "bo"), "bold");
    EXPECT_EQ(style_of(lines, "co"), "cyan");
    EXPECT_EQ(style_of(lines, "li"), "link");
    // The link target is shown after the link text in parentheses, as a separate dim run.
    EXPECT_EQ(style_of(lines, "(https://x.io)"), "dim");
    EXPECT_EQ(style_of(lines, "st"), "strike");
}

// The source mixes bracketed markup, raw escape and control sequences (in text, inside a link
// target and inside a fenced code block) and invalid UTF-8 bytes.
TEST(Markdown, OutsideTextCannotStyleOrControlTheTerminal) {
    const std::string source =
        "[red]alert[/red] \x1b]52;c;QUJD\x07 \x1b[2J \xc2\x9b" "31m [x](https://e.io/\x1b[2J) \xff\xfe end\n\n"
        "```\n\x1b[31mcode\n```";
    std::string colored;
    // Lines go through to_markup and then render_markup with colour on, so the only escapes in the
    // output come from styles the renderer chose.
    for (const auto& line : render_markdown(source, 80)) colored += mirvel::term::render_markup(to_markup(line), true);
    // None of the control sequences from the source may reach the output, whether they sat in
    // text, a link target or a code block.
    EXPECT_EQ(colored.find("\x1b]"), std::string::npos);
    EXPECT_EQ(colored.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(colored.find("\x1b[31m"), std::string::npos);  // the markup is shown, not obeyed
    EXPECT_EQ(colored.find("\xc2\x9b"), std::string::npos);
    // Bracket markup in the source comes out as literal text, because to_markup escapes run text
    // (see MarkupOfARunEscapesItsText).
    EXPECT_NE(colored.find("[red]alert[/red]"), std::string::npos);
    EXPECT_NE(colored.find("\uFFFD"), std::string::npos);  // invalid bytes are replaced
    // Text after the hostile bytes is still rendered.
    EXPECT_NE(colored.find("end"), std::string::npos);
}

TEST(Markdown, NeverReadsPastTheEndOfItsText) {
    // A link left open at the very end of a malformed table: the parser once
    // looked past the end for its closing parenthesis and reported a run
    // reaching into whatever followed. Here the text sits in a larger buffer
    // whose next bytes close it; they must neither be read nor shown.
    static const char input[] =
        "\x00m\x00-\x00\x00\x00\x00\x00\x00\x00\x00sis\xae\xae\xae\xae\xae\xae\xae\x83\xf5{*, *eher\x00 |\n"
        "|:----|------:|\n"
        "| url b\\x0b\x00\x00" "1m\"\n"
        "```\n"
        "o|l \xb6%p:[link](h/e [link-----:|\n"
        "| url b\\x0b\x00\x00" "1m\"\n"
        "```\n"
        "o|l \xb6%p:[link]([eilh/ nk](http:/xa/emp,";
    // The literal holds embedded NUL bytes, so the length comes from sizeof, minus the terminator
    // the literal adds, rather than from strlen.
    const std::string_view source(input, sizeof(input) - 1);
    std::string buffer(source);
    // The 32 ')' bytes sit right after the viewed range and could close the open link if the
    // parser looked beyond the view.
    buffer.append(32, ')');
    // `exact` owns only the source bytes, so nothing follows them.
    const std::string exact(source);
    // Width 28 forces the malformed table and link to wrap; markup is compared so that styles as
    // well as text must match.
    auto markup = [](std::string_view text) {
        std::vector<std::string> out;
        for (const auto& line : render_markdown(text, 28)) out.push_back(to_markup(line));
        return out;
    };
    // Equal output shows that the rendering depends only on the bytes inside the view.
    EXPECT_EQ(markup(std::string_view(buffer.data(), source.size())), markup(exact));
}

TEST(Markdown, DeepNestingStaysReadable) {
    // 200 nested quote markers before the text.
    const std::string source = std::string(200, '>') + " deep";
    const auto lines = render_markdown(source, 60);
    ASSERT_FALSE(lines.empty());
    // At width 60 the first line must stay under 40 columns, so the quote bars drawn for deep
    // nesting are bounded rather than one per level.
    EXPECT_LT(line_width(lines.front()), 40);
    // The text itself must still appear on that first line.
    EXPECT_NE(mirvel::term::fragments_text(lines.front()).find("deep"), std::string::npos);
}

// ---- splitting a streamed answer into complete blocks

std::vector<std::string> feed_by_character(const std::string& text) {
    // One character per append; a non-empty take_complete means a block finished with that
    // character, and take_all at the end returns the unfinished remainder.
    MarkdownSplitter splitter;
    std::vector<std::string> chunks;
    for (char c : text) {
        splitter.append(std::string(1, c));
        if (auto chunk = splitter.take_complete(); !chunk.empty()) chunks.push_back(chunk);
    }
    if (auto rest = splitter.take_all(); !rest.empty()) chunks.push_back(rest);
    return chunks;
}

// Expected cuts: a blank line ends a paragraph, a heading ends at its own newline, and a fenced
// block stays whole even with a blank line inside. An indented continuation keeps "- a … still a"
// in one chunk. The final "- b" has no terminator, so only take_all returns it.
TEST(MarkdownSplitter, CutsAtBlockBoundariesAsTheTextArrives) {
    const std::string text =
        "Para one\n\nPara two\n\n# Head\nText\n```\ncode\n\nmore\n```\nafter\n\n- a\n\n  still a\n\n- b";
    EXPECT_EQ(feed_by_character(text),
              (std::vector<std::string>{"Para one\n\n", "Para two\n\n", "# Head\n", "Text\n",
                                        "```\ncode\n\nmore\n```\n", "after\n\n", "- a\n\n  still a\n\n", "- b"}));
}

// Each chunk is rendered on its own and the pieces are joined with a blank line; the result must
// equal rendering the whole text at once.
TEST(MarkdownSplitter, StreamedBlocksRenderAsTheWholeAnswer) {
    const std::string text = "# T\n\nOne *two*\nthree.\n\n> quote\n\n```sh\nls\n```\n\n| a |\n|---|\n| 1 |\n\nEnd.";
    std::string streamed;
    for (const auto& chunk : feed_by_character(text)) {
        const auto lines = render_markdown(chunk, 40);
        if (lines.empty()) continue;  // a chunk of blank lines only
        // A blank line between blocks, matching the gap the whole-text render puts between them.
        if (!streamed.empty()) streamed += "\n\n";
        streamed += plain(lines);
    }
    EXPECT_EQ(streamed, plain(render_markdown(text, 40)));
}

// Taking an open code block with take_all and then appending more checks how the rest of the block
// is handed out.
TEST(MarkdownSplitter, ReopensACodeBlockTakenWhileOpen) {
    MarkdownSplitter splitter;
    splitter.append("```py\nline1\n");
    EXPECT_EQ(splitter.take_complete(), "");
    EXPECT_EQ(splitter.take_all(), "```py\nline1\n");
    splitter.append("line2\n```\nafter");
    // The next complete chunk starts with the fence line "```py" again, so the later piece still
    // renders as a code block in the same language.
    EXPECT_EQ(splitter.take_complete(), "```py\nline2\n```\n");
    EXPECT_EQ(splitter.take_all(), "after");
}

TEST(MarkdownSplitter, ReplaceKeepsWhatWasTaken) {
    MarkdownSplitter splitter;
    splitter.append("Done part.\n\nOpen ta");
    // The paragraph ended by the blank line is taken; "Open ta" stays held as the open tail.
    EXPECT_EQ(splitter.take_complete(), "Done part.\n\n");
    // A snapshot that extends the text reads on.
    EXPECT_TRUE(splitter.replace("Done part.\n\nOpen tail grows"));
    // One that only rewrites the open tail is taken as the new tail.
    EXPECT_TRUE(splitter.replace("Done part.\n\nRewritten tail"));
    // take_all returns only the tail after the part already taken.
    EXPECT_EQ(splitter.take_all(), "Rewritten tail");
    // One that changes text already taken is refused.
    EXPECT_FALSE(splitter.replace("Other start.\n\nRewritten tail"));
    // The refused replace leaves the held text unchanged.
    EXPECT_TRUE(splitter.equals("Done part.\n\nRewritten tail"));
}

// Streams `text` in pieces of `piece` bytes as a terminal would take it: the
// complete blocks, and an open block in pieces of at most `limit` bytes.
struct Streamed {
    // Every chunk handed out, in order, including the final remainder.
    std::vector<std::string> chunks;
    std::size_t most_held = 0;  // the largest part held in full along the way
};
// After each piece of `text` is appended, complete blocks are drained first and
// take_long_tail(limit) is used only when none is ready; the inner loop stops once both come back
// empty. held() is sampled after draining, so most_held measures what the splitter keeps between
// pieces.
Streamed stream_through(MarkdownSplitter& splitter, const std::string& text, std::size_t piece, std::size_t limit) {
    Streamed out;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        splitter.append(std::string_view(text).substr(at, piece));
        for (;;) {
            std::string chunk = splitter.take_complete();
            if (chunk.empty()) chunk = splitter.take_long_tail(limit);
            if (chunk.empty()) break;
            out.chunks.push_back(std::move(chunk));
        }
        out.most_held = std::max(out.most_held, splitter.held());
    }
    // Whatever is still open at the end comes out through take_all.
    if (auto rest = splitter.take_all(); !rest.empty()) out.chunks.push_back(rest);
    return out;
}

// The same text fed whole, then taken: what a splitter that keeps every byte finds.
std::vector<std::string> blocks_of_whole(const std::string& text) {
    MarkdownSplitter splitter;
    splitter.append(text);
    std::vector<std::string> chunks;
    // The loop condition assigns and tests in one step, taking blocks until take_complete returns
    // an empty string.
    for (std::string chunk; !(chunk = splitter.take_complete()).empty();) chunks.push_back(chunk);
    if (auto rest = splitter.take_all(); !rest.empty()) chunks.push_back(rest);
    return chunks;
}

// The chunks put together, without the fence line put back in front of a
// piece of a code block that was taken while open; and where each one ends.
struct Joined {
    std::string text;
    std::vector<std::size_t> cuts;
};
// `cuts` records the running end offset of each chunk, which is comparable across splitters
// because it is measured in the original text.
Joined joined(const std::vector<std::string>& chunks, const std::string& original) {
    Joined all;
    constexpr std::string_view reopened = "```\n";
    for (std::string_view chunk : chunks) {
        // A leading bare fence is dropped only when the original at the current offset does not
        // hold one there, which marks it as the splitter's reinserted copy rather than real text.
        if (chunk.starts_with(reopened) && original.compare(all.text.size(), reopened.size(), reopened) != 0)
            chunk.remove_prefix(reopened.size());
        all.text += chunk;
        all.cuts.push_back(all.text.size());
    }
    return all;
}

TEST(MarkdownSplitter, ShownTextIsLetGoAndBlocksStayWhereTheyWere) {
    // 300000 bytes with no space or newline, so no block can end inside it.
    const std::string long_line(300000, 'w');
    const std::string spaced = [] {
        std::string s;
        // About 300000 bytes of space-separated words and no newline.
        for (int i = 0; s.size() < 300000; ++i) s += "word" + std::to_string(i) + " ";
        return s;
    }();
    struct Case {
        const char* name;
        std::string text;
    };
    // Each case puts a long line in a different context: a paragraph, a heading, a code block, a
    // run of fence characters that does not close the block, an indented code line, and a long
    // blank prefix.
    const Case cases[] = {
        {"one endless line", spaced},
        {"a long line, then a heading", spaced + "\n\n# Head\nafter"},
        {"a long heading line", "# " + spaced + "\n\nnext"},
        {"a long line in a code block, then its close",
         "```\n" + long_line + "\n```\nafter\n\n" + spaced},
        {"a long line of fence characters that does not close the block",
         "```\n" + std::string(200000, '`') + "x\nstill code\n```\nout"},
        {"a long indented line after a blank one", "para\n\n    " + spaced + "\n\nnext"},
        {"a long line after a long blank run", std::string(100000, ' ') + spaced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MarkdownSplitter splitter;
        // 1000-byte pieces with a 4096-byte cap on pieces of an open block.
        const Streamed streamed = stream_through(splitter, c.text, 1000, 4096);
        // Nothing lost, nothing doubled.
        const Joined streamed_all = joined(streamed.chunks, c.text);
        // EXPECT_TRUE on == keeps gtest from printing strings of hundreds of kilobytes on failure.
        EXPECT_TRUE(streamed_all.text == c.text);
        // The splitter must still compare and digest as the full text even after releasing most of
        // it.
        EXPECT_TRUE(splitter.equals(c.text));
        EXPECT_EQ(splitter.digest(), text_digest(c.text));
        // Complete blocks end where a splitter holding the whole text ends them.
        for (std::size_t cut : joined(blocks_of_whole(c.text), c.text).cuts)
            EXPECT_NE(std::find(streamed_all.cuts.begin(), streamed_all.cuts.end(), cut), streamed_all.cuts.end())
                << cut;
    }
    // Text handed out is not kept: a few steps of letting go, not the answer.
    MarkdownSplitter splitter;
    // About 900000 bytes streamed, yet fewer than 200000 are held at any point.
    EXPECT_LT(stream_through(splitter, spaced + spaced + spaced, 1000, 4096).most_held, 200000u);
}

TEST(MarkdownSplitter, TextLetGoStillComparesWithLaterCopies) {
    std::string text;
    // Over 500000 bytes of short paragraphs, each ending with a blank line, so most of the text
    // becomes complete blocks.
    for (int i = 0; text.size() < 500000; ++i) text += "Line " + std::to_string(i) + " of the answer.\n\n";
    MarkdownSplitter splitter;
    // 777-byte pieces do not line up with paragraph ends, so cuts fall inside appends.
    stream_through(splitter, text, 777, 4096);
    // Most of the text must already be released for the comparisons below to test released text.
    ASSERT_LT(splitter.held(), text.size() / 2);

    std::string changed_early = text;
    // Byte 10 lies in text that was released long ago.
    changed_early[10] = 'X';
    std::string changed_late = text;
    // Three bytes from the end lies in text that is still recent.
    changed_late[text.size() - 3] = 'X';
    EXPECT_TRUE(splitter.equals(text));
    EXPECT_FALSE(splitter.equals(changed_early));
    EXPECT_FALSE(splitter.equals(changed_late));
    EXPECT_FALSE(splitter.equals(text + "more"));
    // The expected digest is computed with blanks and newlines added at both ends, so the digest
    // does not change with leading or trailing whitespace.
    EXPECT_EQ(splitter.digest(), text_digest("  \n" + text + "\t \n"));

    // A copy that changes text already shown is refused; one that goes on reads on.
    EXPECT_FALSE(splitter.replace(changed_early));
    // The copy goes on from the full text, so only "More text" is new.
    EXPECT_TRUE(splitter.replace(text + "More text"));
    EXPECT_EQ(splitter.take_all(), "More text");
    EXPECT_TRUE(splitter.equals(text + "More text"));
}

// ---- layout helpers

TEST(Layout, TruncateCountsColumnsAndMarksTheCut) {
    // Text that fits the width is returned unchanged, with no ellipsis.
    EXPECT_EQ(truncate_text("short", 10), "short");
    // The ellipsis takes one column: 4 letters plus "…" make 5.
    EXPECT_EQ(truncate_text("abcdefghij", 5), "abcd…");
    // Two Han characters take 4 columns, plus "…" make 5; a third character would need 7.
    EXPECT_EQ(truncate_text("汉字汉字", 5), "汉字…");
}

TEST(Layout, MarkupOfARunEscapesItsText) {
    // Run text has '[' and '\' escaped, and the style becomes opening and closing tags around it.
    EXPECT_EQ(to_markup(Line{{"dim", "[bold]x\\"}}), "[dim]\\[bold]x\\\\[/dim]");
    // An empty style adds no tags, and rendering the markup shows the escaped text literally.
    EXPECT_EQ(mirvel::term::render_markup(to_markup(Line{{"", "[bold]x"}}), true), "[bold]x");
}

}  // namespace

/*
 * Checks that KeyDecoder turns raw terminal bytes into KeyPress values, and checks is_printable.
 * Table cases each use a fresh decoder and require that nothing is left pending. The other tests
 * feed bytes in pieces. They show that the decoder holds back a partial escape sequence or UTF-8
 * character until it completes or flush() gives it up. Bracketed paste comes out as one Paste
 * press, and invalid bytes become U+FFFD.
 */
#include "term/keys.hpp"

#include <gtest/gtest.h>

namespace mirvel::term {
namespace {

// Drops the text of each press, so that tables compare keys only.
std::vector<Key> keys_of(const std::vector<KeyPress>& presses) {
    std::vector<Key> out;
    for (const auto& p : presses) out.push_back(p.key);
    return out;
}

struct SequenceCase {
    const char* bytes;
    std::vector<Key> keys;
};

TEST(KeyDecoder, NamesEveryKeyTheEditorsUse) {
    // The table covers CSI and SS3 forms of the same key and modifiers that are ignored. Unnamed
    // sequences are consumed whole as Unknown, and an Escape followed by a complete key comes out
    // as two presses.
    const SequenceCase cases[] = {
        {"\x1b[A", {Key::Up}},
        {"\x1b[B", {Key::Down}},
        {"\x1b[C", {Key::Right}},
        {"\x1b[D", {Key::Left}},
        {"\x1bOA", {Key::Up}},
        {"\x1b[1;5D", {Key::Left}},  // with a modifier
        {"\x1b[H", {Key::Home}},
        {"\x1b[F", {Key::End}},
        {"\x1bOH", {Key::Home}},
        {"\x1b[1~", {Key::Home}},
        {"\x1b[7~", {Key::Home}},
        {"\x1b[4~", {Key::End}},
        {"\x1b[8~", {Key::End}},
        {"\x1b[3~", {Key::Delete}},
        {"\x1b[3;5~", {Key::Delete}},
        {"\x1b[5~", {Key::PageUp}},
        {"\x1b[6~", {Key::PageDown}},
        {"\x1b[Z", {Key::BackTab}},
        {"\x7f", {Key::Backspace}},
        {"\x08", {Key::Backspace}},
        {"\t", {Key::Tab}},
        {"\r", {Key::Enter}},
        {"\n", {Key::Enter}},
        {"\x01", {Key::ControlA}},
        {"\x03", {Key::ControlC}},
        {"\x04", {Key::ControlD}},
        {"\x05", {Key::ControlE}},
        {"\x0b", {Key::ControlK}},
        {"\x15", {Key::ControlU}},
        {"\x17", {Key::ControlW}},
        {"\x1c", {Key::Unknown}},
        {"\x1b[15~", {Key::Unknown}},  // F5: consumed whole, no stray text
        {"\x1b[M", {Key::Unknown}},
        {"ab", {Key::Text, Key::Text}},
        {"\x1b" "a", {Key::Escape, Key::Text}},       // Alt+a
        {"\x1b\x1b[A", {Key::Escape, Key::Up}},
        {"\x1b[Ax\x1b[B", {Key::Up, Key::Text, Key::Down}},
    };
    for (const auto& c : cases) {
        // A fresh decoder per case keeps bytes left over from one case out of the next.
        KeyDecoder decoder;
        EXPECT_EQ(keys_of(decoder.feed(c.bytes)), c.keys) << "bytes: " << testing::PrintToString(std::string(c.bytes));
        // Nothing pending means every byte of the case became a press.
        EXPECT_FALSE(decoder.pending()) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(KeyDecoder, KeepsTheBytesOfUnnamedKeysForCatchAllHandlers) {
    KeyDecoder decoder;
    // F5 and Ctrl+D each come back with the exact bytes that produced them.
    const auto keys = decoder.feed("\x1b[15~\x04");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].text, "\x1b[15~");
    EXPECT_EQ(keys[1].text, "\x04");
}

TEST(KeyDecoder, LoneEscapeWaitsUntilFlushed) {
    KeyDecoder decoder;
    // A lone ESC may start a sequence, so it is held until flush() gives it up.
    EXPECT_TRUE(decoder.feed("\x1b").empty());
    EXPECT_TRUE(decoder.pending());
    EXPECT_EQ(decoder.flush(), (std::vector<KeyPress>{{Key::Escape, "\x1b"}}));
    EXPECT_FALSE(decoder.pending());
}

TEST(KeyDecoder, SequencesSplitAcrossReadsAreJoined) {
    KeyDecoder decoder;
    // Each piece of a CSI sequence is held until the final "~" completes Delete.
    EXPECT_TRUE(decoder.feed("\x1b").empty());
    EXPECT_TRUE(decoder.feed("[").empty());
    EXPECT_TRUE(decoder.feed("3").empty());
    EXPECT_EQ(keys_of(decoder.feed("~")), std::vector<Key>{Key::Delete});

    // UTF-8 split in the middle of a character.
    EXPECT_TRUE(decoder.feed("\xe4\xbd").empty());
    // Two of the three bytes of the character are held back.
    EXPECT_TRUE(decoder.pending());
    EXPECT_EQ(decoder.feed("\xa0"), (std::vector<KeyPress>{{Key::Text, "你"}}));
}

TEST(KeyDecoder, IncompleteSequenceAtTimeoutBecomesEscapeAndText) {
    KeyDecoder decoder;
    EXPECT_TRUE(decoder.feed("\x1b[").empty());
    // The ESC that was held becomes Escape, and the "[" that followed it becomes text.
    EXPECT_EQ(decoder.flush(), (std::vector<KeyPress>{{Key::Escape, "\x1b"}, {Key::Text, "["}}));
}

TEST(KeyDecoder, DecodesUtf8TextOneCharacterEach) {
    KeyDecoder decoder;
    EXPECT_EQ(decoder.feed("é你😀"),
              (std::vector<KeyPress>{{Key::Text, "é"}, {Key::Text, "你"}, {Key::Text, "😀"}}));
    // Invalid bytes come out as U+FFFD, one each, and decoding goes on.
    EXPECT_EQ(decoder.feed("\xff" "a"), (std::vector<KeyPress>{{Key::Text, "\xef\xbf\xbd"}, {Key::Text, "a"}}));
    // A lead byte that the next byte does not continue yields one U+FFFD, and that next byte ("a")
    // is still decoded.
    EXPECT_EQ(decoder.feed("\xe4" "a"), (std::vector<KeyPress>{{Key::Text, "\xef\xbf\xbd"}, {Key::Text, "a"}}));
}

TEST(KeyDecoder, BracketedPasteIsOnePieceOfTextWithLineEnds) {
    KeyDecoder decoder;
    // CR LF and a lone CR both become "\n", the markers are dropped, and the "x" after the end
    // marker is ordinary text.
    EXPECT_EQ(decoder.feed("\x1b[200~one\r\ntwo\rthree\x1b[201~x"),
              (std::vector<KeyPress>{{Key::Paste, "one\ntwo\nthree"}, {Key::Text, "x"}}));

    // Keys inside a paste are text, and the paste may arrive in pieces (the
    // end marker split too); nothing is pending meanwhile.
    EXPECT_TRUE(decoder.feed("\x1b[200~a\x03\x1b[A").empty());
    // Inside an open paste, the bytes are kept as paste text rather than counted as pending.
    EXPECT_FALSE(decoder.pending());
    EXPECT_TRUE(decoder.feed("b\x1b[2").empty());
    // "\x1b[2" held from the last feed plus "01~" completes the end marker.
    EXPECT_EQ(decoder.feed("01~"), (std::vector<KeyPress>{{Key::Paste, "a\x03\x1b[Ab"}}));
}

TEST(IsPrintable, AcceptsTextRejectsControlsAndSeparators) {
    EXPECT_TRUE(is_printable("a"));
    EXPECT_TRUE(is_printable("hello world"));
    EXPECT_TRUE(is_printable("你好"));
    EXPECT_TRUE(is_printable("e\u0301"));  // combining mark
    EXPECT_FALSE(is_printable(""));
    EXPECT_FALSE(is_printable("\r"));
    EXPECT_FALSE(is_printable("\n"));
    EXPECT_FALSE(is_printable("\t"));
    EXPECT_FALSE(is_printable("a\nb"));
    EXPECT_FALSE(is_printable("\x1b[A"));
    // The no-break space is rejected as a separator, although it shows as a blank.
    EXPECT_FALSE(is_printable("\u00a0"));  // no-break space
    EXPECT_FALSE(is_printable("\u200b"));  // zero-width space (format)
}

}  // namespace
}  // namespace mirvel::term

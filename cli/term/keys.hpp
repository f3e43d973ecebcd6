#pragma once
// Keys as a terminal delivers them: the raw bytes of standard input decoded
// into named keys, typed characters and pasted text.

#include <string>
#include <string_view>
#include <vector>

namespace mirvel::term {

enum class Key {
    Text,   // one typed character, in KeyPress::text
    Paste,  // a bracketed paste as one piece of text (line ends as "\n")
    Enter,
    Tab,
    BackTab,  // Shift+Tab
    Escape,
    Backspace,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    ControlA,
    ControlB,
    ControlC,
    ControlD,
    ControlE,
    ControlF,
    ControlG,
    ControlK,
    ControlL,
    ControlN,
    ControlO,
    ControlP,
    ControlQ,
    ControlR,
    ControlS,
    ControlT,
    ControlU,
    ControlV,
    ControlW,
    ControlX,
    ControlY,
    ControlZ,
    Unknown,  // a sequence or control byte with no name of its own
};

struct KeyPress {
    Key key = Key::Unknown;
    // The typed character or pasted text; for every other key the bytes that
    // produced it (so a catch-all handler can tell they are not printable).
    std::string text;

    bool operator==(const KeyPress&) const = default;
};

// Turns bytes into key presses. Bytes may arrive in any split: an incomplete
// UTF-8 character or escape sequence waits for the next feed. A lone Escape
// byte cannot be told from the start of a sequence until a short wait passes
// with no more bytes; the reader then calls flush().
class KeyDecoder {
public:
    std::vector<KeyPress> feed(std::string_view bytes);

    // True while the decoder holds bytes that more input may complete (not
    // while inside a paste: a paste waits for its end marker however long).
    bool pending() const;

    // No more bytes came: a lone Escape becomes the Escape key and an
    // incomplete sequence is given out as it stands.
    std::vector<KeyPress> flush();

private:
    void decode(std::vector<KeyPress>& out, bool at_timeout);

    std::string buffer_;
    bool in_paste_ = false;
    std::string paste_;
};

// True for a non-empty text made only of printable characters: no control,
// format, surrogate, private-use or unassigned code points and no separators
// other than the plain space.
bool is_printable(std::string_view text);

}  // namespace mirvel::term

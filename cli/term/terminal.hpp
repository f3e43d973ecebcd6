#pragma once
// The terminal itself: whether it can serve an inline prompt or form, its
// size, and raw mode, which is on only while a prompt or form is open and is
// put back on every way out of the program.

namespace mirvel::term {

struct TerminalSize {
    int columns = 80;
    int rows = 24;
};

// The size of the terminal on standard output (80 x 24 when unknown).
TerminalSize terminal_size();

// True when standard input and standard output are terminals and TERM names
// a terminal that takes escape sequences (set, and not "dumb").
bool terminal_can_serve();

// Puts back the terminal mode saved when raw mode was switched on, switches
// bracketed paste off and shows the cursor; nothing when raw mode is off.
// Async-signal-safe: a signal handler that ends the program may call it.
// Also called at normal exit and by the terminate handler (installed the
// first time raw mode is switched on).
void restore_terminal() noexcept;

// Raw mode for the lifetime of the object: keys come byte by byte without
// echo, Ctrl+C and Ctrl+Z arrive as keys (no signals), bracketed paste on.
// Output processing stays on, so "\n" still starts a new line. While it is on,
// SIGTERM, SIGHUP and SIGQUIT left at their default action put the terminal
// back before they end the program. Throws std::runtime_error when standard
// input is not a terminal. Not nestable.
class RawMode {
public:
    RawMode();
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
};

// While the program, not a prompt, owns the screen (a turn is running):
// typed keys are not echoed, so they cannot land in the middle of what is
// drawn, and wait in the terminal's input queue, byte for byte, for the next
// prompt to read them. Ctrl+C still raises its signal. Raw mode may be
// switched on inside it and gives it back when it ends; restore_terminal()
// ends both. Nothing happens when standard input is not a terminal or the
// mode is already on.
class TypeAheadMode {
public:
    TypeAheadMode();
    ~TypeAheadMode();
    TypeAheadMode(const TypeAheadMode&) = delete;
    TypeAheadMode& operator=(const TypeAheadMode&) = delete;

private:
    bool engaged_ = false;
};

// The terminal's own line input (echo and editing) back for the lifetime of
// the object, for a plain line prompt read while type-ahead mode is on.
class TypeAheadPause {
public:
    TypeAheadPause();
    ~TypeAheadPause();
    TypeAheadPause(const TypeAheadPause&) = delete;
    TypeAheadPause& operator=(const TypeAheadPause&) = delete;

private:
    bool paused_ = false;
};

}  // namespace mirvel::term

#pragma once
// An inline application: a layout drawn below the output already on the
// terminal, in at most all its rows but the top one, redrawn from its
// containers on request and when the terminal is resized, driven by key
// bindings, run as a coroutine on the program's event loop. While it runs,
// standard input is read without blocking the loop, and any other text
// written with util::write_stdout is printed above the drawing, which is then
// redrawn.
//
// A screen is a model plus bindings: handlers call the model's operations,
// then app.invalidate() to redraw, or app.exit() to end. For example:
//
//     Application app({.layout = make_frame(make_window([&] { return model.render_fragments(); },
//                                                       {.always_hide_cursor = true}),
//                                           "Title"),
//                      .style = sheet,
//                      .erase_when_done = true});
//     app.key_bindings().add(Key::Up, [&](KeyEvent& e) { model.move(-1); e.app.invalidate(); });
//     app.key_bindings().add(Key::Enter, [&](KeyEvent& e) { result = model.current(); e.app.exit(); });
//     app.key_bindings().add_any([&](KeyEvent& e) { if (is_printable(e.data())) ... });
//     co_await app.run();

#include "term/keys.hpp"
#include "term/layout.hpp"
#include "term/style.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <map>
#include <memory>

namespace mirvel::term {

class Application;

struct KeyEvent {
    Application& app;
    KeyPress press;
    // The text the key delivers: the typed character, the pasted text, or the
    // bytes of any other key.
    const std::string& data() const { return press.text; }
};

using KeyHandler = std::function<void(KeyEvent&)>;

class KeyBindings {
public:
    // Binds `key`; a later binding of the same key replaces the earlier one.
    void add(Key key, KeyHandler handler);
    // Receives every key without a binding of its own: typed characters,
    // pastes and unbound keys.
    void add_any(KeyHandler handler);
    // The handler that a key press goes to (its own, else the catch-all), or
    // none.
    const KeyHandler* find(Key key) const;

private:
    std::map<Key, KeyHandler> bindings_;
    KeyHandler any_;
};

struct ApplicationOptions {
    ContainerPtr layout;
    KeyBindings key_bindings;
    StyleSheet style;
    // Clear the drawing when the application ends; otherwise its last image
    // (rendered with RenderContext::done set) stays on the terminal.
    bool erase_when_done = false;
};

class Application {
public:
    explicit Application(ApplicationOptions options);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    KeyBindings& key_bindings();

    // Runs until a handler calls exit(). Throws util::EndOfInput when
    // standard input ends, the error handed to exit(error), and
    // std::runtime_error when the terminal cannot serve (see
    // terminal_can_serve). The terminal is put back however it ends, also
    // when the awaiting task is cancelled. One application at a time.
    boost::asio::awaitable<void> run();

    // Ends run() after the current key (handlers keep their result themselves).
    void exit();
    // Ends run(), which then throws `error` (e.g. util::KeyboardInterrupt).
    void exit(std::exception_ptr error);
    // Asks for a redraw.
    void invalidate();

    bool running() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace mirvel::term

#include "term/application.hpp"

#include "term/painter.hpp"
#include "term/terminal.hpp"
#include "util/errors.hpp"
#include "util/output.hpp"
#include "util/scope_exit.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <thread>

// GCC 12 wrongly reports the frames of Asio's awaitable operators as freed
// with a mismatched operator delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace mirvel::term {

namespace asio = boost::asio;

namespace {

// How long a lone Escape byte waits for the rest of a sequence.
constexpr auto ESCAPE_WAIT = std::chrono::milliseconds(100);

// Keys typed after the one that ended an application, and bytes of a
// sequence not yet complete, are kept for the next one.
KeyDecoder& shared_decoder() {
    static KeyDecoder decoder;
    return decoder;
}
std::deque<KeyPress>& typeahead() {
    static std::deque<KeyPress> keys;
    return keys;
}

bool g_application_open = false;

// Rows the drawing may take: all but the top one. A redraw clears from the
// drawing's first row down; from the top corner that clears the whole screen,
// which some terminals (tmux) first copy into their history, so a drawing as
// tall as the screen would leave a copy there at every key.
int drawing_rows(const TerminalSize& size) { return std::max(size.rows - 1, 1); }

// A descriptor of our own for the terminal: waiting on it switches it to
// non-blocking mode, which must not reach standard output through a shared
// open file.
int open_terminal_input() {
    const char* name = ::ttyname(STDIN_FILENO);
    if (!name) throw std::runtime_error("standard input is not a terminal");
    const int fd = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("cannot open the terminal ") + name);
    return fd;
}

}  // namespace

void KeyBindings::add(Key key, KeyHandler handler) { bindings_[key] = std::move(handler); }

void KeyBindings::add_any(KeyHandler handler) { any_ = std::move(handler); }

const KeyHandler* KeyBindings::find(Key key) const {
    const auto it = bindings_.find(key);
    if (it != bindings_.end() && it->second) return &it->second;
    return any_ ? &any_ : nullptr;
}

struct Application::Impl {
    Application* owner = nullptr;
    ApplicationOptions options;
    InlinePainter painter;
    bool running = false;
    bool exit_requested = false;
    bool dirty = true;
    std::exception_ptr error;
    std::thread::id loop_thread;
    std::optional<asio::any_io_executor> executor;
    asio::steady_timer* wake = nullptr;

    Screen render(bool done, const TerminalSize& size) const {
        RenderContext context{size.columns, drawing_rows(size), done};
        return options.layout ? options.layout->render(context, size.columns) : Screen{};
    }

    void redraw() {
        const TerminalSize size = terminal_size();
        util::write_stdout_direct(painter.draw(render(false, size), options.style, size.columns, drawing_rows(size)));
        dirty = false;
    }

    void poke() {
        if (wake) wake->cancel();
    }

    void print_above(std::string_view text) {
        const TerminalSize size = terminal_size();
        util::write_stdout_direct(painter.print_above(text, size.columns));
        dirty = true;
        poke();
    }

    // The last image stays or goes, and the cursor ends below it.
    void close() noexcept {
        std::string out;
        try {
            const TerminalSize size = terminal_size();
            if (options.erase_when_done) {
                out = painter.erase(size.columns);
            } else {
                out = painter.draw(render(true, size), options.style, size.columns, drawing_rows(size));
                out += painter.finish();
            }
        } catch (...) {
            // A failing model must not keep the terminal in a drawing state.
            out += painter.finish();
        }
        util::write_stdout_direct(out);
    }

    void dispatch(const KeyPress& press) {
        const KeyHandler* handler = options.key_bindings.find(press.key);
        if (!handler) return;
        KeyEvent event{*owner, press};
        (*handler)(event);
    }

    // Hands keys to their handlers until one ends the application; the rest
    // wait for the next one.
    void dispatch_all(std::vector<KeyPress> keys) {
        for (auto& key : keys) {
            if (exit_requested)
                typeahead().push_back(std::move(key));
            else
                dispatch(key);
        }
    }
};

Application::Application(ApplicationOptions options) : impl_(std::make_shared<Impl>()) {
    impl_->owner = this;
    impl_->options = std::move(options);
}

Application::~Application() = default;

KeyBindings& Application::key_bindings() { return impl_->options.key_bindings; }

bool Application::running() const { return impl_->running; }

void Application::exit() {
    impl_->exit_requested = true;
    impl_->poke();
}

void Application::exit(std::exception_ptr error) {
    impl_->error = std::move(error);
    exit();
}

void Application::invalidate() {
    impl_->dirty = true;
    impl_->poke();
}

asio::awaitable<void> Application::run() {
    using namespace asio::experimental::awaitable_operators;
    Impl& self = *impl_;
    if (g_application_open) throw std::logic_error("another inline application is open");
    if (!terminal_can_serve()) throw std::runtime_error("the terminal cannot show an inline screen");

    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor input(executor, open_terminal_input());
    asio::signal_set resize(executor, SIGWINCH);
    asio::steady_timer wake(executor);
    RawMode raw;

    g_application_open = true;
    self.running = true;
    self.exit_requested = false;
    self.error = nullptr;
    self.dirty = true;
    // Everything the run set up is undone here, whichever way it ends.
    const util::ScopeExit tear_down([&self]() noexcept {
        util::set_stdout_interceptor({});
        self.close();
        self.wake = nullptr;
        self.running = false;
        g_application_open = false;
    });
    self.wake = &wake;
    self.executor = executor;
    self.loop_thread = std::this_thread::get_id();

    std::weak_ptr<Impl> weak = impl_;
    util::set_stdout_interceptor([weak](std::string_view text) {
        auto impl = weak.lock();
        if (!impl || !impl->running) {
            util::write_stdout_direct(text);
            return;
        }
        if (std::this_thread::get_id() == impl->loop_thread) {
            impl->print_above(text);
            return;
        }
        // Another thread: the drawing belongs to the loop's thread.
        asio::post(*impl->executor, [weak, copy = std::string(text)] {
            auto impl = weak.lock();
            if (impl && impl->running)
                impl->print_above(copy);
            else
                util::write_stdout(copy);
        });
    });

    KeyDecoder& decoder = shared_decoder();
    char buffer[4096];
    while (true) {
        while (!self.exit_requested && !typeahead().empty()) {
            KeyPress key = std::move(typeahead().front());
            typeahead().pop_front();
            self.dispatch(key);
        }
        if (self.exit_requested) break;
        if (self.dirty) self.redraw();

        wake.expires_after(decoder.pending() ? std::chrono::steady_clock::duration(ESCAPE_WAIT)
                                             : std::chrono::hours(24 * 365));
        auto result = co_await (input.async_wait(asio::posix::descriptor_base::wait_read,
                                                 asio::as_tuple(asio::use_awaitable)) ||
                                wake.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                                resize.async_wait(asio::as_tuple(asio::use_awaitable)));
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
            throw boost::system::system_error(asio::error::operation_aborted);

        if (result.index() == 0) {
            if (std::get<0>(std::get<0>(result))) continue;
            const ssize_t n = ::read(input.native_handle(), buffer, sizeof buffer);
            if (n == 0) {
                self.error = std::make_exception_ptr(util::EndOfInput());
                break;
            }
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                // The terminal went away (hang-up): no more input will come.
                self.error = std::make_exception_ptr(util::EndOfInput());
                break;
            }
            self.dispatch_all(decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n))));
        } else if (result.index() == 1) {
            // Woken on purpose (redraw, exit, output) or the Escape wait ran out.
            if (!std::get<0>(std::get<1>(result)) && decoder.pending()) self.dispatch_all(decoder.flush());
        } else {
            self.dirty = true;
        }
    }
    if (self.error) std::rethrow_exception(self.error);
}

}  // namespace mirvel::term

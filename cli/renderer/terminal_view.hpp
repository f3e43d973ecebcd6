#pragma once
// The terminal's view: complete blocks and activity lines go into the
// scrollback once and for good; while a turn runs, one live area at the
// bottom is redrawn in place: the open block of the answer (rendered as far
// as it goes, wrapped to the width), then the plan, then the status line.
// Only the live area is ever redrawn, so the cost of a long answer grows
// linearly with it. Without control sequences there is no live area: complete
// blocks and lines are written as they form, and the open block when it ends.

#include "renderer/layout.hpp"
#include "renderer/view.hpp"
#include "term/console.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::renderer {

struct TerminalViewOptions {
    std::shared_ptr<const term::Console> console;
    bool plain_output = false;
    // The event loop's executor: the live area is animated and redrawn by a
    // timer on it (armed only while it shows); without one it is redrawn on
    // each message.
    boost::asio::any_io_executor executor;
    int width = 0;   // 0 asks the console
    int height = 0;  // 0 asks the console
    std::function<std::chrono::steady_clock::time_point()> clock;  // empty means the steady clock
    // Told what a timer step failed with (the step is dropped; the next one runs).
    std::function<void(std::string_view)> on_timer_error;
};

class TerminalView : public View, public std::enable_shared_from_this<TerminalView> {
public:
    TerminalView(TerminalViewOptions options, TurnModel& model);
    ~TerminalView() override;

    void show(const std::vector<Event>& events, bool historical) override;
    void after_message() override;
    void settle() override;
    void turn_started() override;
    void turn_finished() override;
    void set_live_enabled(bool enabled) override;
    void stop_status() override;

    void past_questions(const std::vector<PastQuestion>& questions, bool history_shown) override;
    void notice(std::string_view text, bool warning) override;
    void invocation_error(const InvocationErrorDetails& error) override;
    void banner(const BannerDetails& banner) override;
    void help(const std::vector<HelpEntry>& entries) override;
    void thinking_history(const std::optional<std::string>& selector) override;

private:
    enum class Output { none, block, line, text };

    void show_one(const Event& event, bool historical);
    void write_text(const TextChunk& chunk);
    void print_block(const std::vector<Line>& lines);
    void print_line(const Line& line);
    void emit(const std::vector<Line>& lines, Output kind, bool joined = false);
    bool needs_gap(Output kind) const;

    bool live() const;
    void show_live();
    void redraw();
    void redraw_if_changed();
    void hide(bool keep_plan);
    void finish_plan();
    std::string clear_live();
    std::string draw_live();
    std::vector<Line> open_lines() const;
    std::vector<Line> plan_rows(const CollectionPlan& plan) const;
    std::vector<Line> live_plan_rows(bool below_open) const;
    static std::string live_body(const std::vector<Line>& open, const std::vector<Line>& plan);
    Line status_line() const;
    void start_ticking();
    void arm_timer();
    void tick();
    void stop_ticking();

    int width() const { return width_; }
    void refresh_size();
    std::chrono::steady_clock::time_point now() const;
    std::string render(std::string_view markup) const;
    void write(const std::string& text) const;

    TerminalViewOptions options_;
    TurnModel& model_;
    bool color_ = false;
    bool live_capable_ = false;
    int width_ = 80;
    int height_ = 24;

    bool live_enabled_ = true;
    bool shown_ = false;                // the live area is on the screen
    std::vector<int> drawn_rows_;       // columns of each row of the live area on the screen
    int drawn_width_ = 0;               // the width it was drawn for
    std::string drawn_status_;
    std::string drawn_body_;            // markup above the status line, when drawn without a timer
    std::size_t drawn_plan_rows_ = 0;   // rows of the plan in the live area on the screen
    bool dirty_ = false;                // more than the status changed since the last draw
    std::optional<std::chrono::steady_clock::time_point> last_draw_;  // none before the first draw
    std::chrono::steady_clock::time_point turn_started_{};
    std::size_t frame_ = 0;
    std::optional<CollectionPlan> committed_plan_;  // left on the screen above; not drawn again
    std::optional<boost::asio::steady_timer> timer_;
    bool ticking_ = false;

    Output last_output_ = Output::none;
    std::string last_step_;
};

}  // namespace mirvel::renderer

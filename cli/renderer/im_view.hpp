#pragma once
// The chat's view, for a program that relays the output into a chat:
// Markdown goes out as written, with no colour, animation or cursor
// movement; each text is printed once; a plan once, in its final state, at
// the end of the turn; only what counts as user-visible output prints
// anything. A streamed answer is written as its blocks complete, straight
// from the model's one copy of it.
//
// What it leaves out of what the model reports is its own choice: the
// agent's commentary, thinking, steps and tools, replayed history, and
// delegated work that did not fail. The answer is read as if nothing else
// had arrived: the commentary's arrival settles nothing here.

#include "renderer/view.hpp"
#include "term/console.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirvel::renderer {

class ImView : public View {
public:
    // `width`: columns of the lists of the renderer's own screens (0 asks the console).
    ImView(std::shared_ptr<const term::Console> console, TurnModel& model, int width)
        : console_(std::move(console)), model_(model), width_(width > 0 ? width : console_->width()) {}

    void show(const std::vector<Event>& events, bool historical) override;
    void after_message() override {}
    void settle() override;
    void turn_started() override { finish_plan(); }
    void turn_finished() override;
    void set_live_enabled(bool) override {}
    void stop_status() override {}

    void past_questions(const std::vector<PastQuestion>&, bool) override {}
    void notice(std::string_view text, bool warning) override;
    void invocation_error(const InvocationErrorDetails& error) override;
    void banner(const BannerDetails& banner) override;
    void help(const std::vector<HelpEntry>& entries) override;
    void thinking_history(const std::optional<std::string>& selector) override;

private:
    void write_text(const TextChunk& chunk);
    // A block of text, apart from the one before by a blank line.
    void block(const std::vector<std::string>& lines);
    void finish_plan();
    void write(std::string_view text) const;

    std::shared_ptr<const term::Console> console_;
    TurnModel& model_;
    int width_;
    bool written_ = false;          // something was written (the next block is set apart)
    bool line_open_ = false;        // a text was written without its last line end
    std::size_t held_newlines_ = 0; // line ends at the end of the text so far, written only when more follows
    std::optional<CollectionPlan> pending_plan_;
};

}  // namespace mirvel::renderer

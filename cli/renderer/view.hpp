#pragma once
// How the renderer draws: what a view must do with the model's reports and
// with the renderer's own screens. Two views: the terminal's (scrollback and
// one live area at the bottom) and the chat's (plain text, each text once).

#include "renderer/records.hpp"
#include "renderer/turn_model.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::renderer {

class View {
public:
    virtual ~View() = default;

    // What one message meant; `historical` for replayed history.
    virtual void show(const std::vector<Event>& events, bool historical) = 0;
    // After a live message that asked nothing: bring what is happening now up to date.
    virtual void after_message() = 0;
    // Writes out the text the model still holds.
    virtual void settle() = 0;
    virtual void turn_started() = 0;
    // The turn is over: whatever is still held or live goes out in its final state.
    virtual void turn_finished() = 0;
    virtual void set_live_enabled(bool enabled) = 0;
    // Takes the live status off the screen; harmless when nothing shows.
    virtual void stop_status() = 0;

    virtual void past_questions(const std::vector<PastQuestion>& questions, bool history_shown) = 0;
    virtual void notice(std::string_view text, bool warning) = 0;
    virtual void invocation_error(const InvocationErrorDetails& error) = 0;
    virtual void banner(const BannerDetails& banner) = 0;
    virtual void help(const std::vector<HelpEntry>& entries) = 0;
    virtual void thinking_history(const std::optional<std::string>& selector) = 0;
};

// Shared by both views.
inline constexpr std::string_view APP_NAME = "Mirvel";
inline constexpr std::size_t DETAIL_MAX_LINES = 20;
inline constexpr std::size_t DETAIL_MAX_BYTES = 4000;
inline constexpr std::string_view DETAIL_CUT_NOTE = "… (cut short; run with --debug for the full text)";

// The detail of an error, cut to a readable size unless debugging (`cut` tells).
std::string error_detail_text(const std::string& detail, bool debug, bool& cut);

// The blocks a thinking-history selector picks ("3", "-1", "last", "all");
// empty when it picks none.
std::vector<std::size_t> pick_thinking_blocks(const std::string& choice, std::size_t count);

// The option labels of one question.
std::vector<std::string> option_labels(const util::Json& question);

}  // namespace mirvel::renderer

// Throughput of the stream renderer: messages per second through both
// profiles, and the cost of one long streamed answer at growing lengths
// (linear cost shows as a constant time per byte).

#include "renderer/stream_renderer.hpp"
#include "util/output.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using mirvel::util::Json;
namespace r = mirvel::renderer;

// Output goes nowhere; only its size is kept, so the work cannot be skipped.
struct NullSink {
    NullSink() {
        mirvel::util::set_stdout_interceptor([this](std::string_view text) { bytes += text.size(); });
    }
    ~NullSink() { mirvel::util::set_stdout_interceptor({}); }
    std::size_t bytes = 0;
};

r::StreamRenderer make_renderer(bool im, boost::asio::io_context* live = nullptr) {
    r::StreamRendererOptions options;
    options.console = std::make_shared<mirvel::term::Console>(
        mirvel::term::ConsoleOptions{.force_terminal = true, .no_color = im});
    options.plain_output = im;
    options.render_profile = std::string(im ? r::RENDER_PROFILE_IM : r::RENDER_PROFILE_TERMINAL);
    options.width = 100;
    options.height = 30;
    // A terminal with its live area, redrawn as the program's event loop
    // would (the loop is never run here: only redraws due by the clock happen).
    if (live != nullptr) options.executor = live->get_executor();
    return r::StreamRenderer(options);
}

// Peak resident memory of the process so far, in MiB.
double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One turn as a service streams it: thinking, steps, a tool call, a plan and
// an answer in deltas.
std::vector<Json> sample_turn() {
    std::vector<Json> turn;
    for (int i = 0; i < 5; ++i)
        turn.push_back(Json{{"type", "agent_thinking"}, {"message_id", "th"}, {"delta", "considering option " + std::to_string(i) + ". "}});
    turn.push_back(Json{{"type", "step_started"}, {"title", "Searching the sources"}});
    turn.push_back(Json{{"type", "tool_execution"}, {"tool_name", "search"}, {"id", "t1"}, {"arguments", {{"q", "weather"}}}});
    turn.push_back(Json{{"type", "tool_progress"}, {"tool_name", "search"}, {"id", "t1"}, {"content", "3 of 5"}});
    turn.push_back(Json{{"type", "tool_completed"}, {"tool_name", "search"}, {"id", "t1"}, {"result", "5 hits"}});
    turn.push_back(Json{{"type", "collection_plan"},
                        {"plan", Json::array({Json{{"title", "A"}, {"status", "done"}}, Json{{"title", "B"}, {"status", "running"}}})}});
    const std::string answer =
        "## Result\n\nThe **forecast** for today is `sunny`, see [the source](https://example.com/w).\n\n"
        "- high 25°C\n- low 14°C\n\n| day | temp |\n|---|---|\n| Mon | 25 |\n\n```\nno code here\n```\n\nThat is all.";
    for (std::size_t i = 0; i < answer.size(); i += 12)
        turn.push_back(Json{{"type", "answer_delta"}, {"message_id", "a"}, {"delta", answer.substr(i, 12)}});
    turn.push_back(Json{{"type", "complete"}});
    return turn;
}

void BM_MessagesPerSecond(benchmark::State& state) {
    const bool im = state.range(0) == 1;
    NullSink sink;
    auto renderer = make_renderer(im);
    renderer.set_live_status_enabled(true);
    const auto turn = sample_turn();
    std::size_t messages = 0;
    for (auto _ : state) {
        renderer.reset_turn_state();
        for (const auto& msg : turn) benchmark::DoNotOptimize(renderer.render_message(msg));
        messages += turn.size();
    }
    renderer.flush_deferred_output();
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    state.SetLabel(im ? "im" : "terminal");
}
BENCHMARK(BM_MessagesPerSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One answer of `range(0)` copies of a paragraph block, streamed in 16-byte deltas.
void BM_LongStreamedAnswer(benchmark::State& state) {
    const bool im = state.range(1) == 1;
    const std::string block =
        "A paragraph with *emphasis*, `code` and a [link](https://example.com/x) that runs on for a while.\n\n"
        "- an item\n- another item\n\n";
    std::string answer;
    for (long i = 0; i < state.range(0); ++i) answer += block;
    std::vector<Json> deltas;
    for (std::size_t i = 0; i < answer.size(); i += 16)
        deltas.push_back(Json{{"type", "answer_delta"}, {"message_id", "a"}, {"delta", answer.substr(i, 16)}});
    NullSink sink;
    for (auto _ : state) {
        auto renderer = make_renderer(im);
        renderer.set_live_status_enabled(false);
        renderer.reset_turn_state();
        for (const auto& msg : deltas) renderer.render_message(msg);
        renderer.flush_deferred_output();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(answer.size()));
    state.SetLabel(std::string(im ? "im" : "terminal") + ", " + std::to_string(answer.size()) + " bytes");
}
BENCHMARK(BM_LongStreamedAnswer)
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({10, 1})
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

// One word of `range(0)` MiB without a space or line break, streamed in 1 KiB
// deltas (range(1) == 1) or sent as one frame; on a terminal with its live
// area (range(2) == 0) or in the chat profile (1). Linear cost shows as a
// constant time per byte across the sizes.
void BM_UnbrokenWord(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    const bool streamed = state.range(1) == 1;
    const bool im = state.range(2) == 1;
    std::vector<Json> messages;
    if (streamed) {
        for (std::size_t i = 0; i < bytes; i += 1024)
            messages.push_back(Json{{"type", "answer_delta"}, {"message_id", "a"}, {"delta", std::string(1024, 'w')}});
    } else {
        messages.push_back(Json{{"type", "answer"}, {"message_id", "a"}, {"content", std::string(bytes, 'w')}});
    }
    NullSink sink;
    boost::asio::io_context io;
    for (auto _ : state) {
        auto renderer = make_renderer(im, im ? nullptr : &io);
        renderer.reset_turn_state();
        for (const auto& msg : messages) renderer.render_message(msg);
        renderer.render_message(Json{{"type", "complete"}});
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    state.SetLabel(std::string(im ? "im" : "terminal") + (streamed ? ", 1 KiB deltas" : ", one frame"));
}
BENCHMARK(BM_UnbrokenWord)
    ->Args({1, 1, 0})
    ->Args({2, 1, 0})
    ->Args({4, 1, 0})
    ->Args({4, 0, 0})
    ->Args({1, 1, 1})
    ->Args({4, 1, 1})
    ->Args({4, 0, 1})
    ->Unit(benchmark::kMillisecond);

// 100 000 deltas of a few bytes on a terminal with its live area: the cost
// per delta stays flat, and the peak memory stays near the answer's size.
void BM_TinyDeltasOnATerminal(benchmark::State& state) {
    const long count = state.range(0);
    const std::string words[] = {"the ", "quick ", "brown ", "fox, ", "jumps\n", "over ", "it.\n\n"};
    std::vector<Json> deltas;
    std::size_t bytes = 0;
    for (long i = 0; i < count; ++i) {
        const std::string& w = words[static_cast<std::size_t>(i) % std::size(words)];
        bytes += w.size();
        deltas.push_back(Json{{"type", "answer_delta"}, {"message_id", "a"}, {"delta", w}});
    }
    NullSink sink;
    boost::asio::io_context io;
    for (auto _ : state) {
        auto renderer = make_renderer(false, &io);
        renderer.reset_turn_state();
        for (const auto& msg : deltas) renderer.render_message(msg);
        renderer.render_message(Json{{"type", "complete"}});
    }
    state.counters["deltas/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * count), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = peak_mib();
    state.SetLabel(std::to_string(bytes) + " bytes");
}
BENCHMARK(BM_TinyDeltasOnATerminal)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The history file reader: any file content lists as entries or nothing, and
// recording a session over it either works (the unreadable file moved aside)
// or fails with an exception, never with a crash; the file written is read
// back with the new session and its title in it.

#include "fuzz_support.hpp"
#include "hemlin/hemlin.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace hemlin = mirvel::hemlin;
    static const std::filesystem::path dir = fuzzsupport::scratch_dir() / "history";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "sessions.json").string();
    fuzzsupport::write_whole(path, fuzzsupport::as_text(data, size));

    hemlin::HemlinOptions options;
    options.on_notice = [](const std::string&) {};
    // Far ahead, so the new session outranks the stored ones (2200-01-01).
    options.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(7'258'118'400)); };
    hemlin::MirvelHemlin store(path, options);
    for (const auto& entry : store.list_sessions({.limit = 1000})) (void)hemlin::parse_timestamp(entry.value("updated_at", hemlin::Json()));
    (void)store.list_sessions({.endpoint = "ws://127.0.0.1/v3", .user_id = "u1", .limit = 0});
    try {
        store.upsert_session({.thread_id = "fuzz-thread", .endpoint = "ws://127.0.0.1/v3", .user_id = "u1"});
    } catch (const std::exception&) {
        return 0;
    }
    store.update_conversation("fuzz-thread", "a title");
    // The file keeps the newest entries only; a stored entry dated even later
    // may push the new one out of a full file.
    const auto listed = store.list_sessions({.limit = 1000});
    FUZZ_CHECK(listed.size() <= hemlin::MAX_SAVED_SESSIONS);
    const bool found = std::any_of(listed.begin(), listed.end(), [](const hemlin::Json& entry) {
        return entry.is_object() && entry.value("thread_id", hemlin::Json()) == "fuzz-thread" &&
               entry.value("conversation", hemlin::Json()) == "a title";
    });
    FUZZ_CHECK(found || listed.size() == hemlin::MAX_SAVED_SESSIONS);
    return 0;
}

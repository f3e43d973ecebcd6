/*
 * Table-driven checks of the session notice builders. They build the binding notice from a
 * SessionBindingUpdate and the drift notice that compares a resumed config message with the
 * requested scenario, language and config. They also cover the canonical text used for those
 * comparisons and the one-shot thread hint. Each builder returns no value when nothing is worth
 * saying, and the cases pin exactly when that is.
 */
#include "corvane/session/notices.hpp"

#include "pellow/client.hpp"

#include <gtest/gtest.h>

using namespace mirvel::corvane;
using Json = mirvel::util::Json;
using mirvel::pellow::SessionBindingUpdate;

// There is no notice when the id was not explicit, when the requested id is missing or empty, or
// when is_new is unknown without an override. An override gives "requested a, server resumed b"
// even with is_new unknown. Otherwise is_new false reads as reusing the thread and true as a new
// session.
TEST(SessionNotices, BindingNoticeByBinding) {
    struct Case {
        std::optional<std::string> requested;
        std::string active;
        bool explicit_id;
        std::optional<bool> is_new;
        bool overrode;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a", "a", false, false, false, std::nullopt},
        {std::nullopt, "a", true, false, false, std::nullopt},
        {"", "a", true, false, false, std::nullopt},
        {"a", "b", true, true, true, "requested thread a, server resumed b"},
        {"a", "a", true, false, false, "reusing thread a"},
        {"a", "a", true, true, false, "requested thread a started a new session"},
        {"a", "a", true, std::nullopt, false, std::nullopt},
        {"a", "b", true, std::nullopt, true, "requested thread a, server resumed b"},
    };
    for (const auto& c : cases) {
        // Aggregate initialisation in field order: requested, active, explicit, is_new, then
        // whether the server overrode the request.
        const SessionBindingUpdate binding{c.requested, c.active, c.explicit_id, c.is_new, c.overrode};
        EXPECT_EQ(_build_session_binding_notice(binding), c.expected) << c.active << " " << c.explicit_id;
    }
}

// No notice is given without a settings object. Object key order does not matter, while scenario
// case does ("S" differs from "s"). An empty requested language counts as not requested. Language
// may come from "language", "user_language" or the nested config. Config is compared with the
// nested config, or with the whole settings when that is missing or empty. A stored number 5
// differs from requested text "5".
TEST(SessionNotices, ResumeDriftNotice) {
    // Wraps stored settings under "config" in a message of type config, as the service sends them.
    const auto config_message = [](Json stored) { return Json{{"type", "config"}, {"config", stored}}; };
    const Json requested_config = {{"a", 1}, {"b", "x"}};
    struct Case {
        const char* name;
        Json message;
        std::optional<std::string> scenario;
        std::optional<std::string> language;
        Json config;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"no settings object", Json{{"type", "config"}}, "s", "en", Json(), std::nullopt},
        {"settings not an object", config_message("x"), "s", "en", Json(), std::nullopt},
        {"all equal, keys reordered",
         config_message({{"scenario", "s"}, {"user_language", "en"}, {"config", {{"b", "x"}, {"a", 1}}}}), "s", "en",
         requested_config, std::nullopt},
        {"scenario case differs", config_message({{"scenario", "S"}}), "s", std::nullopt, Json(),
         "resumed context differs: scenario=S (requested s)"},
        {"nothing requested", config_message({{"scenario", "S"}, {"language", "fr"}}), std::nullopt, "", Json(),
         std::nullopt},
        {"scenario and language, config matches",
         config_message({{"scenario", "t"}, {"language", "fr"}, {"config", requested_config}}), "s", "en",
         requested_config, "resumed context differs: scenario=t (requested s), language=fr (requested en)"},
        {"language from nested config", config_message({{"config", {{"user_language", "de"}}}}), std::nullopt, "en",
         Json(), "resumed context differs: language=de (requested en)"},
        {"whole settings compared without a nested config", config_message({{"scenario", "s"}, {"a", 1}}), "s",
         std::nullopt, Json{{"a", 1}}, "resumed context differs: config differs from the request"},
        {"empty nested config falls back to the whole settings",
         config_message({{"a", 1}, {"config", Json::object()}}), std::nullopt, std::nullopt, Json{{"a", 1}},
         "resumed context differs: config differs from the request"},
        {"stored scenario not text", config_message({{"scenario", 5}}), "5", std::nullopt, Json(),
         "resumed context differs: scenario=5 (requested 5)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_build_resume_drift_notice(c.message, c.scenario, c.language, c.config), c.expected) << c.name;
}

// Null and blank text give no value, and text is trimmed. Objects are written with sorted keys, ",
// " and ": " separators and non-ASCII characters kept as they are, so equal settings compare equal
// whatever their key order.
TEST(SessionNotices, CompareValueIsCanonical) {
    EXPECT_EQ(_normalize_compare_value(Json()), std::nullopt);
    EXPECT_EQ(_normalize_compare_value(Json("  ")), std::nullopt);
    EXPECT_EQ(_normalize_compare_value(Json(" x ")), "x");
    EXPECT_EQ(_normalize_compare_value(Json{{"b", {{"d", 1}, {"c", "é"}}}, {"a", Json::array({1, 2})}}),
              "{\"a\": [1, 2], \"b\": {\"c\": \"é\", \"d\": 1}}");
}

// The hint repeats the id three times, in the form a user can paste back as a flag or a command.
TEST(SessionNotices, OneShotThreadHint) {
    EXPECT_EQ(_build_one_shot_thread_hint("t1"), "thread_id=t1 | reuse with --thread-id t1 or /resume t1");
}

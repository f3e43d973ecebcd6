// Binding the session to a thread id, without a connection.

#include "harness.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>

#include <gtest/gtest.h>

using mirvel::pellow::AgentWsV3Client;
using mirvel::pellow::PellowConfig;
using mirvel::util::Json;
using namespace pellow_test;

namespace {

// base_url points at port 9, with nothing listening, and no test here connects. explicit_id marks
// the thread id as explicitly requested. Only then can a different bound id count as an override.
std::shared_ptr<PellowConfig> make_config(std::optional<std::string> thread_id = std::nullopt, bool explicit_id = false) {
    auto config = std::make_shared<PellowConfig>(PellowConfig{.base_url = "ws://127.0.0.1:9/v3", .user_id = "u1"});
    config->thread_id = std::move(thread_id);
    config->explicit_thread_id = explicit_id;
    return config;
}

TEST(Binding, ThreadIdIsEmptyTextUntilKnown) {
    AgentWsV3Client client(make_config());
    // thread_id() gives "" while no id is known, both when none was requested and when "" was
    // requested.
    EXPECT_EQ(client.thread_id(), "");
    AgentWsV3Client with_empty(make_config(""));
    EXPECT_EQ(with_empty.thread_id(), "");
    // A requested "" is still kept as requested, distinct from no request at all.
    EXPECT_EQ(with_empty.requested_thread_id(), std::optional<std::string>(""));
}

TEST(Binding, MetadataThreadIdIsTakenTrimmedOrIgnored) {
    struct Case {
        const char* metadata;
        std::optional<std::string> bound;
    };
    // A string is trimmed of surrounding whitespace. A number other than 0 becomes its text. A
    // missing id, null, "", blanks, false and 0 yield no binding.
    const std::vector<Case> cases = {
        {R"({"type": "metadata", "thread_id": "  abc \t"})", "abc"},
        {R"({"type": "metadata", "thread_id": 12345})", "12345"},
        {R"({"type": "metadata"})", std::nullopt},
        {R"({"type": "metadata", "thread_id": null})", std::nullopt},
        {R"({"type": "metadata", "thread_id": ""})", std::nullopt},
        {R"({"type": "metadata", "thread_id": "   "})", std::nullopt},
        {R"({"type": "metadata", "thread_id": false})", std::nullopt},
        {R"({"type": "metadata", "thread_id": 0})", std::nullopt},
    };
    for (const auto& c : cases) {
        // "before" is set up front, so a case that is ignored can be shown to leave the config's
        // id untouched.
        auto config = make_config("before");
        AgentWsV3Client client(config);
        const auto binding = client.apply_metadata(Json::parse(c.metadata));
        if (!c.bound) {
            EXPECT_FALSE(binding) << c.metadata;
            EXPECT_EQ(config->thread_id, std::optional<std::string>("before")) << c.metadata;
            continue;
        }
        ASSERT_TRUE(binding) << c.metadata;
        EXPECT_EQ(binding->active_thread_id, *c.bound);
        EXPECT_EQ(config->thread_id, c.bound);
        EXPECT_EQ(client.thread_id(), *c.bound);
    }
}

TEST(Binding, IsNewOnlyFromJsonBooleans) {
    // Only JSON true or false sets is_new. The number 1, the string "true", null and a missing key
    // give nullopt, but a binding is still made from thread_id.
    const std::vector<std::pair<const char*, std::optional<bool>>> cases = {
        {R"({"thread_id": "t", "is_new": true})", true},
        {R"({"thread_id": "t", "is_new": false})", false},
        {R"({"thread_id": "t", "is_new": 1})", std::nullopt},
        {R"({"thread_id": "t", "is_new": "true"})", std::nullopt},
        {R"({"thread_id": "t", "is_new": null})", std::nullopt},
        {R"({"thread_id": "t"})", std::nullopt},
    };
    for (const auto& [metadata, expected] : cases) {
        AgentWsV3Client client(make_config());
        const auto binding = client.apply_metadata(Json::parse(metadata));
        ASSERT_TRUE(binding);
        EXPECT_EQ(binding->is_new, expected) << metadata;
    }
}

TEST(Binding, OverrideOnlyWhenAnExplicitRequestWasReplaced) {
    struct Case {
        std::optional<std::string> requested;
        bool explicit_id;
        std::string bound;
        bool overrode;
    };
    // An override needs three things: a non-empty requested id, the explicit flag, and a bound id
    // that differs. "", nullopt, and an id that is not explicit never count.
    const std::vector<Case> cases = {
        {"A", true, "B", true},
        {"A", true, "A", false},
        {"A", false, "B", false},
        {"", true, "B", false},
        {std::nullopt, true, "B", false},
    };
    for (const auto& c : cases) {
        AgentWsV3Client client(make_config(c.requested, c.explicit_id));
        const auto binding = client.apply_metadata(Json{{"type", "metadata"}, {"thread_id", c.bound}});
        ASSERT_TRUE(binding);
        EXPECT_EQ(binding->server_overrode_requested_thread, c.overrode)
            << c.requested.value_or("<none>") << " explicit=" << c.explicit_id << " bound=" << c.bound;
        EXPECT_EQ(binding->requested_thread_id, c.requested);
        EXPECT_EQ(binding->explicit_thread_id, c.explicit_id);
    }
}

TEST(Binding, LaterBindingsStillCompareWithTheFirstRequest) {
    // The requested id is taken from the config at construction and is not replaced by a later
    // binding.
    AgentWsV3Client client(make_config("A", true));
    ASSERT_TRUE(client.apply_metadata(Json{{"thread_id", "B"}}));
    const auto second = client.apply_metadata(Json{{"thread_id", "B"}});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->requested_thread_id, std::optional<std::string>("A"));
    // The second binding is to B as well, yet it still reports an override, because it compares
    // with A and not with the previous binding.
    EXPECT_TRUE(second->server_overrode_requested_thread);
    EXPECT_EQ(client.requested_thread_id(), std::optional<std::string>("A"));
}

TEST(Binding, WaitForThreadIdReturnsAtOnceWhenKnown) {
    std::string got;
    run_async([&]() -> asio::awaitable<void> {
        AgentWsV3Client client(make_config("t-known"));
        // The id is known from the config, so the wait returns even with a zero time-out.
        got = co_await client.wait_for_thread_id(std::chrono::milliseconds(0));
    });
    EXPECT_EQ(got, "t-known");
}

TEST(Binding, WaitForThreadIdTimesOutWithItsText) {
    std::string error;
    run_async([&]() -> asio::awaitable<void> {
        AgentWsV3Client client(make_config());
        error = co_await error_of(client.wait_for_thread_id(std::chrono::milliseconds(50)));
    });
    // The time-out is shown in seconds: 50 ms reads as "0.05s".
    EXPECT_EQ(error, "Timed out waiting for thread_id from websocket metadata (0.05s)");
}

// poll() runs only what is ready: once it returns, the waiter is parked on
// the binding and only its time-out timer is left.
TEST(Binding, WaitForThreadIdWakesOnBinding) {
    asio::io_context io;
    AgentWsV3Client client(make_config());
    std::optional<std::string> got;
    asio::co_spawn(io, client.wait_for_thread_id(std::chrono::seconds(10)),
                   [&](std::exception_ptr e, std::string id) {
                       if (e) ADD_FAILURE() << "the wait failed";
                       else got = std::move(id);
                   });
    io.poll();
    ASSERT_FALSE(got);
    // The binding is applied from outside the coroutine, and the parked waiter wakes with it.
    // run_for's 30 s only caps a wait that would otherwise hang.
    client.apply_metadata(Json{{"type", "metadata"}, {"thread_id", "bound-later"}});
    io.run_for(std::chrono::seconds(30));
    EXPECT_EQ(got, "bound-later");
}

}  // namespace

namespace {

TEST(Binding, CancellingTheWaiterEndsTheWait) {
    bool finished = false;
    bool cancelled = false;
    asio::io_context io;
    AgentWsV3Client client(make_config());
    asio::cancellation_signal signal;
    // The slot is bound to the completion handler, so a signal emitted later reaches the wait that
    // is parked inside the coroutine.
    asio::co_spawn(io, client.wait_for_thread_id(std::chrono::seconds(10)),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, std::string) {
                       finished = true;
                       try {
                           if (e) std::rethrow_exception(e);
                       } catch (const boost::system::system_error& error) {
                           cancelled = error.code() == asio::error::operation_aborted;
                       } catch (const std::exception& other) {
                           ADD_FAILURE() << other.what();
                       }
                   }));
    // Cancelled while parked on the binding, not before it starts waiting.
    io.poll();
    ASSERT_FALSE(finished);
    // A terminal cancellation ends the wait with operation_aborted, long before its 10 s time-out.
    signal.emit(asio::cancellation_type::terminal);
    io.run_for(std::chrono::seconds(30));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(cancelled);
}

}  // namespace

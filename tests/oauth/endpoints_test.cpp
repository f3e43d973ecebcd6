/*
 * Checks how endpoint settings are chosen from the ENV_DEFAULTS table and the environment.
 * _env_default picks a table row by MIRVEL_ENV, and each resolve function lays an explicit
 * argument over environment variables, which in turn lie over the table. Every case runs under
 * ScopedEnv built from clean_env, so only the listed variables are set, and the previous
 * environment returns when the scope ends.
 */
#include "oauth/endpoints.hpp"
#include "oauth/errors.hpp"
#include "oauth_test_support.hpp"

#include <gtest/gtest.h>

using namespace mirvel::oauth;
using oauth_test::PROD_BASE;
using oauth_test::ScopedEnv;
using oauth_test::clean_env;

namespace {

// Row 1 is the staging row, as TableShapes checks.
const std::string STAGING_BASE(ENV_DEFAULTS[1].oauth_base_url);

TEST(Endpoints, EnvironmentNameSelectsRow) {
    struct Case {
        std::optional<std::string> env;
        std::string row;
    };
    // Only "staging", in any case and after trimming blanks and tabs, picks row 1; unset, empty
    // and any other name fall back to prod.
    const Case cases[] = {
        {std::nullopt, "prod"}, {"", "prod"},          {"qa", "prod"},           {"PROD", "prod"},
        {"staging", "staging"}, {"STAGING", "staging"}, {"  Staging \t", "staging"},
    };
    for (const auto& c : cases) {
        ScopedEnv env(clean_env({{"MIRVEL_ENV", c.env}}));
        const EnvDefaults& row = c.row == "prod" ? ENV_DEFAULTS[0] : ENV_DEFAULTS[1];
        SCOPED_TRACE(c.env.value_or("<unset>"));
        EXPECT_EQ(_env_default("oauth_base_url"), row.oauth_base_url);
        EXPECT_EQ(_env_default("frontend_base_url"), row.frontend_base_url);
        EXPECT_EQ(_env_default("ws_url"), row.ws_url);
        EXPECT_EQ(_env_default("file_api_url"), row.file_api_url);
    }
}

TEST(Endpoints, TableShapes) {
    EXPECT_EQ(ENV_DEFAULTS[0].name, "prod");
    EXPECT_EQ(ENV_DEFAULTS[1].name, "staging");
    for (const auto& row : ENV_DEFAULTS) {
        EXPECT_TRUE(std::string(row.oauth_base_url).starts_with("https://"));
        // The OAuth base keeps its trailing slash, while the frontend base below has none.
        EXPECT_TRUE(std::string(row.oauth_base_url).ends_with("/mirvel/user/"));
        EXPECT_TRUE(std::string(row.frontend_base_url).starts_with("https://"));
        EXPECT_FALSE(std::string(row.frontend_base_url).ends_with("/"));
        EXPECT_TRUE(std::string(row.file_api_url).starts_with("https://"));
        EXPECT_TRUE(std::string(row.ws_url).starts_with("wss://"));
    }
    // The two rows differ in their websocket path.
    EXPECT_TRUE(std::string(ENV_DEFAULTS[0].ws_url).ends_with("/api/v2/agent/ws/v3"));
    EXPECT_TRUE(std::string(ENV_DEFAULTS[1].ws_url).ends_with("/api/v2/agent/ws"));
}

TEST(Endpoints, UnknownKeyFails) {
    ScopedEnv env(clean_env());
    // An unknown key throws out_of_range rather than returning an empty string.
    EXPECT_THROW(_env_default("nope"), std::out_of_range);
}

TEST(Endpoints, ResolveOAuthBaseUrl) {
    struct Case {
        std::optional<std::string> override_value, env_base, api_root;
        std::string expected;  // "!" + message: fails
    };
    // Precedence is a non-empty override, then MIRVEL_OAUTH_BASE_URL, then USER_API_ROOT, then the
    // table row. Values are trimmed and get one trailing slash when they lack one, while slashes
    // already there are left alone. Empty strings are skipped, but a value of blanks alone is
    // taken and then fails as empty.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, PROD_BASE},
        {"  http://o.test/x  ", "http://e.test/", "http://r.test/", "http://o.test/x/"},
        {"http://o.test//", std::nullopt, std::nullopt, "http://o.test//"},
        {std::nullopt, "http://e.test", "http://r.test/", "http://e.test/"},
        {"", "http://e.test", std::nullopt, "http://e.test/"},
        {std::nullopt, "", "http://r.test", "http://r.test/"},
        {std::nullopt, std::nullopt, "http://r.test", "http://r.test/"},
        {std::nullopt, "   ", "http://r.test", "!OAuth base URL is empty"},
        {"  ", std::nullopt, std::nullopt, "!OAuth base URL is empty"},
    };
    for (const auto& c : cases) {
        ScopedEnv env(clean_env({{"MIRVEL_OAUTH_BASE_URL", c.env_base}, {"USER_API_ROOT", c.api_root}}));
        SCOPED_TRACE(c.expected);
        if (c.expected.starts_with("!")) {
            try {
                resolve_oauth_base_url(c.override_value);
                ADD_FAILURE() << "no error";
            } catch (const OAuthError& e) {
                EXPECT_EQ(e.what(), c.expected.substr(1));
            }
        } else {
            EXPECT_EQ(resolve_oauth_base_url(c.override_value), c.expected);
        }
    }
}

TEST(Endpoints, ResolveOAuthBaseUrlFollowsEnvironment) {
    ScopedEnv env(clean_env({{"MIRVEL_ENV", "staging"}}));
    EXPECT_EQ(resolve_oauth_base_url(), STAGING_BASE);
}

TEST(Endpoints, ResolveFrontendBaseUrl) {
    {
        ScopedEnv env(clean_env());
        EXPECT_EQ(resolve_frontend_base_url(), ENV_DEFAULTS[0].frontend_base_url);
        // The override is trimmed but, unlike the OAuth base, gets no slash added or removed.
        EXPECT_EQ(resolve_frontend_base_url(" http://f.test/ "), "http://f.test/");
    }
    {
        ScopedEnv env(clean_env({{"MIRVEL_FRONTEND", "http://env.test"}}));
        EXPECT_EQ(resolve_frontend_base_url(), "http://env.test");
        // An empty override falls through to MIRVEL_FRONTEND.
        EXPECT_EQ(resolve_frontend_base_url(""), "http://env.test");
    }
    {
        // A blank variable is not skipped: it fails as empty.
        ScopedEnv env(clean_env({{"MIRVEL_FRONTEND", " "}}));
        try {
            resolve_frontend_base_url();
            ADD_FAILURE() << "no error";
        } catch (const OAuthError& e) {
            EXPECT_STREQ(e.what(), "Frontend base URL is empty");
        }
    }
}

TEST(Endpoints, ResolveClientId) {
    {
        ScopedEnv env(clean_env());
        // This built-in client id applies when neither an argument nor the variable is given.
        EXPECT_EQ(resolve_oauth_client_id(), "mirvel-cli");
        EXPECT_EQ(resolve_oauth_client_id(" given "), "given");
    }
    {
        ScopedEnv env(clean_env({{"MIRVEL_OAUTH_CLIENT_ID", "from-env"}}));
        EXPECT_EQ(resolve_oauth_client_id(), "from-env");
        EXPECT_EQ(resolve_oauth_client_id(""), "from-env");
    }
    {
        // A variable holding only a tab fails rather than falling back to the built-in id.
        ScopedEnv env(clean_env({{"MIRVEL_OAUTH_CLIENT_ID", "\t"}}));
        try {
            resolve_oauth_client_id();
            ADD_FAILURE() << "no error";
        } catch (const OAuthError& e) {
            EXPECT_STREQ(e.what(), "OAuth client_id is empty");
        }
    }
}

}  // namespace

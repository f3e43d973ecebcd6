/*
 * Checks how secrets are shortened for display and how SecretFilter keeps them out of a stream
 * written in pieces. A filter keeps state between filter calls: text that could be the start of a
 * secret is held back until a later write or flush decides, so each case ends with flush.
 */
#include "util/secrets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mirvel::util::SecretFilter;

namespace {

const std::string LONG = "tok-0123456789abcdefghijklmn";  // 28 characters: short form "tok-0123…"
const std::string SHORT = "short-secret-value";           // 18 characters: short form "…"
const std::vector<mirvel::util::Secret> SECRETS = {mirvel::util::Secret::of(LONG), mirvel::util::Secret::of(SHORT)};

}  // namespace

TEST(SecretShortForm, FirstEightCharactersOnlyForLongSecrets) {
    EXPECT_EQ(mirvel::util::secret_short_form(LONG), "tok-0123\u2026");
    EXPECT_EQ(mirvel::util::secret_short_form(SHORT), "\u2026");
    // Length counts characters, not bytes: 24 two-byte é make a long secret, and eight of them are
    // shown.
    EXPECT_EQ(mirvel::util::secret_short_form("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                              "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
              "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026");
}

// What reaches the stream for a sequence of writes: whole, split at every
// kind of place, repeated, and near misses that must pass unchanged.
TEST(SecretFilter, SecretsNeverPassWholeOrInPieces) {
    struct Case {
        std::string name;
        std::vector<std::string> writes;
        std::string written;
    };
    // A secret split across writes is still replaced as a whole. A partial match that is then
    // contradicted, or that is left at the end and flushed, comes out unchanged.
    const std::vector<Case> cases = {
        {"whole", {"invalid token " + LONG + "\n"}, "invalid token tok-0123\u2026\n"},
        {"twice in one write", {LONG + " " + LONG}, "tok-0123\u2026 tok-0123\u2026"},
        {"short secret", {"Mirvel-Authorization: " + SHORT + "\r\n"}, "Mirvel-Authorization: \u2026\r\n"},
        {"split after the shown part", {"a " + LONG.substr(0, 12), LONG.substr(12) + " b"}, "a tok-0123\u2026 b"},
        {"split within the shown part", {"a " + LONG.substr(0, 5), LONG.substr(5) + " b"}, "a tok-0123\u2026 b"},
        {"split over three writes", {"a " + LONG.substr(0, 3), LONG.substr(3, 10), LONG.substr(13) + " b"},
         "a tok-0123\u2026 b"},
        {"short secret split", {"x" + SHORT.substr(0, 1), SHORT.substr(1) + "y"}, "x\u2026y"},
        {"start only, then something else", {"a " + LONG.substr(0, 12), " and more"}, "a " + LONG.substr(0, 12) + " and more"},
        {"whole start only, then nothing", {"a " + LONG.substr(0, 27)}, "a " + LONG.substr(0, 27)},
        {"one character short", {LONG.substr(1)}, LONG.substr(1)},
        {"two secrets", {SHORT + LONG}, "\u2026tok-0123\u2026"},
        {"no secret", {"plain ", "text"}, "plain text"},
    };
    for (const auto& c : cases) {
        SecretFilter filter;
        std::string written;
        // Only what filter and flush return is collected, so any held-back text must come out on
        // flush.
        for (const auto& w : c.writes) written += filter.filter(w, SECRETS);
        written += filter.flush();
        EXPECT_EQ(written, c.written) << c.name;
    }
}

// A start of a secret beyond what its short form shows is not written until
// the next write tells whether the secret follows.
TEST(SecretFilter, HoldsBackOnlyWhatTheShortFormWouldNotShow) {
    SecretFilter filter;
    // The short form shows the first eight characters anyway, so they pass at once.
    EXPECT_EQ(filter.filter("token: " + LONG.substr(0, 8), SECRETS), "token: tok-0123");
    // "4" could be the ninth character of LONG, which the short form hides, so nothing is written
    // yet.
    EXPECT_EQ(filter.filter("4", SECRETS), "");
    // "!" rules the secret out, so the held "4" goes out together with it.
    EXPECT_EQ(filter.filter("!", SECRETS), "4!");
}

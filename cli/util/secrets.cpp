#include "util/secrets.hpp"

#include "util/utf8.hpp"

#include <algorithm>

namespace mirvel::util {
namespace {

constexpr std::size_t SHORT_FORM_MIN_LENGTH = 24;  // characters
constexpr std::size_t SHORT_FORM_SHOWN = 8;        // characters
constexpr std::string_view ELLIPSIS = "\u2026";

// Bytes of the secret that its short form shows.
std::size_t shown_bytes(std::string_view secret) {
    std::size_t i = 0, characters = 0;
    while (i < secret.size() && characters < SHORT_FORM_SHOWN + 1) {
        next_code_point_or_replacement(secret, i);
        ++characters;
    }
    if (characters <= SHORT_FORM_SHOWN) return 0;  // fewer than 9 characters: shorter than 24
    std::size_t length = characters;
    for (std::size_t j = i; j < secret.size(); ++length) next_code_point_or_replacement(secret, j);
    if (length < SHORT_FORM_MIN_LENGTH) return 0;
    std::size_t bytes = 0;
    for (std::size_t c = 0; c < SHORT_FORM_SHOWN; ++c) next_code_point_or_replacement(secret, bytes);
    return bytes;
}

// Length of the longest end of `text` that is a proper start of `secret`.
std::size_t partial_at_end(std::string_view text, std::string_view secret) {
    for (std::size_t k = std::min(text.size(), secret.size() - 1); k > 0; --k)
        if (text.ends_with(secret.substr(0, k))) return k;
    return 0;
}

}  // namespace

std::string secret_short_form(std::string_view secret) {
    return std::string(secret.substr(0, shown_bytes(secret))) + std::string(ELLIPSIS);
}

Secret Secret::of(std::string_view text) {
    return Secret{.text = std::string(text), .shown = shown_bytes(text), .short_form = secret_short_form(text)};
}

std::string SecretFilter::filter(std::string_view text, const std::vector<Secret>& secrets) {
    std::string buf = std::move(held_);
    held_.clear();
    buf.append(text);

    // A secret whose start (no more than its short form shows) was written last time.
    std::size_t tail_kept = 0;
    for (const auto& [secret, shown, short_form] : secrets) {
        tail_kept = std::max(tail_kept, secret.size());
        bool settled = false;
        for (std::size_t k = std::min({shown, written_tail_.size(), secret.size() - 1}); k > 0 && !settled; --k) {
            if (!written_tail_.ends_with(std::string_view(secret).substr(0, k))) continue;
            const std::string_view rest = std::string_view(secret).substr(k);
            if (std::string_view(buf).starts_with(rest)) {
                buf.replace(0, rest.size(), short_form.substr(k));
                settled = true;
            } else if (!buf.empty() && rest.starts_with(buf)) {
                held_ = std::move(buf);
                return {};
            }
        }
        if (settled) break;
    }

    for (const auto& [secret, shown, short_form] : secrets) {
        for (auto at = buf.find(secret); at != std::string::npos; at = buf.find(secret, at + short_form.size()))
            buf.replace(at, secret.size(), short_form);
    }

    // Hold back an end that may be the start of a secret, beyond what its short form shows.
    std::size_t hold = 0;
    for (const auto& [secret, shown, short_form] : secrets) {
        const std::size_t k = partial_at_end(buf, secret);
        if (k > shown) hold = std::max(hold, k);
    }
    held_ = buf.substr(buf.size() - hold);
    buf.resize(buf.size() - hold);

    // Only as much as a secret is long can matter for the next write.
    if (buf.size() >= tail_kept) {
        written_tail_.assign(buf, buf.size() - tail_kept, tail_kept);
    } else {
        written_tail_ += buf;
        if (written_tail_.size() > tail_kept) written_tail_.erase(0, written_tail_.size() - tail_kept);
    }
    return buf;
}

std::string SecretFilter::flush() {
    std::string out = std::move(held_);
    held_.clear();
    written_tail_ += out;
    return out;
}

}  // namespace mirvel::util

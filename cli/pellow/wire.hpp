#pragma once
// The agent websocket wire format without any I/O: the endpoint URL, the
// client's messages, and how a received frame becomes an AgentMessage.

#include "pellow/client.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace mirvel::pellow {

// Percent-encodes UTF-8 bytes for a query: letters, digits and "-._~" stay,
// a space becomes "+", every other byte "%XX" (upper-case hex).
std::string quote_plus(std::string_view text);
// The same for one path segment; a space becomes "%20".
std::string quote_path_segment(std::string_view text);

// True when the text is there and holds something.
bool non_empty(const std::optional<std::string>& text);

// "/v3" endpoints take the user id as the last query parameter; any other
// endpoint takes it as a path segment.
std::string build_ws_url(const PellowConfig& config);

AgentMessage query_message(const std::optional<std::string>& user_id, const std::string& query,
                           const QueryOptions& options);
AgentMessage answer_message(const std::string& message_id, const util::Json& answers, const std::string& as_type);
AgentMessage interrupt_message();
AgentMessage terminate_message();

// The text of one outgoing frame: ", " and ": " separators, non-ASCII as is.
std::string encode_message(const AgentMessage& message);

// A received frame as a message: the JSON object it holds, or a "_raw" message
// for anything else (not JSON, JSON that is no object, undecodable bytes).
// Binary frames are read as UTF-8, or as UTF-16/UTF-32 when a byte-order mark
// or the zero bytes at the start say so.
AgentMessage decode_frame(std::string_view data, bool binary);

// True when the bytes are well-formed UTF-8 (no surrogates, nothing beyond U+10FFFF).
bool is_valid_utf8(std::string_view data);

// A "_connection_error" message with the failure's text.
AgentMessage connection_error_message(const std::string& text);

// One line of the debug trace: "[DEBUG][<direction>] " and the frame with its
// control characters (and, for binary frames, invalid UTF-8 bytes) escaped.
std::string trace_line(std::string_view direction, std::string_view data, bool binary);

// "[DEBUG][SESSION]" and the endpoint as configured (never the built URL, so
// the token is never written), user, thread, language and explicit flag.
std::string session_block(const PellowConfig& config);

}  // namespace mirvel::pellow

#pragma once
// The one path to standard output and standard error. An open prompt or form
// installs an interceptor so that text printed meanwhile lands above it, not
// inside it. Registered secrets never pass: each occurrence is written in its
// short form (util/secrets.hpp), also when it comes in pieces.

#include <cstddef>
#include <functional>
#include <string_view>

namespace mirvel::util {

using OutputInterceptor = std::function<void(std::string_view)>;

// Writes all of `text` to standard output (or hands it to the interceptor).
// A failed write does not throw: the first failure is kept for
// stdout_write_error, and later output to standard output is dropped.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// Writes what the secret filters still hold back (the start of what may be a
// secret), so that the end of the output is written before the program ends.
void flush_output();

// 0 while every write to standard output has succeeded, else the error
// (errno) of the write that failed. EPIPE: the reader went away.
int stdout_write_error();

// A text shorter than this is too short to be a secret (and replacing it
// everywhere would mangle ordinary output).
inline constexpr std::size_t MIN_SECRET_LENGTH = 8;

// From now on `secret` is written only in its short form, on both streams.
void register_secret(std::string_view secret);

// Installs (or, with an empty function, removes) the interceptor.
void set_stdout_interceptor(OutputInterceptor interceptor);

// Writes directly to the terminal, bypassing the interceptor (for the prompt itself).
void write_stdout_direct(std::string_view text);

bool stdin_is_terminal();
bool stdout_is_terminal();

}  // namespace mirvel::util

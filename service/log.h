#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tarnwick {

/// Where a logging statement stands. Like std::source_location, which not every
/// standard library we build with has yet; the compiler builtins behind it are there.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    return {file, line};
  }
  const char* file;
  unsigned line;
};

/// The process-wide log. Lines go to standard error until `openLogFile` succeeds.
/// Every line reads "YYYY/MM/DD HH:MM:SS file.cpp:LINE: message".

/// Appends to `path` (created 0644, never truncated) from now on. Anything but a plain
/// file of our own with no other link to it is refused (a symbolic or hard link, a
/// FIFO, another user's file), so a planted name cannot redirect root's writes.
bool openLogFile(const std::string& path);
/// Closes the log file at exit; lines logged after it are dropped.
void closeLogFile();

void logLine(std::string_view message, SourceLocation where = SourceLocation::current());

/// Logs like `logLine`, then ends the process with exit status 1.
[[noreturn]] void logFatal(std::string_view message,
                           SourceLocation where = SourceLocation::current());

/// The prefix of a line logged at local time `when` from `where`.
std::string logPrefix(std::time_t when, const SourceLocation& where);

/// `message` as one log line ends it: control characters written as escapes (\n, \r,
/// \t, \xNN), so that a value quoted from a client can never start a forged line, and
/// one line feed at the end.
std::string logBody(std::string_view message);

}  // namespace tarnwick

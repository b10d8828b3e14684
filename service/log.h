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

/// Appends to `path` (created 0644, never truncated) from now on. A symbolic link at
/// the final component is refused, so a planted link cannot redirect root's writes.
bool openLogFile(const std::string& path);
/// Closes the log file at exit; lines logged after it are dropped.
void closeLogFile();

void logLine(std::string_view message, SourceLocation where = SourceLocation::current());

/// Logs like `logLine`, then ends the process with exit status 1.
[[noreturn]] void logFatal(std::string_view message,
                           SourceLocation where = SourceLocation::current());

/// The prefix of a line logged at local time `when` from `where`.
std::string logPrefix(std::time_t when, const SourceLocation& where);

}  // namespace tarnwick

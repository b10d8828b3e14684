/*
 * Checks the two halves of a log line. logPrefix formats a Unix time in the process's local zone,
 * followed by the calling file's base name and line. logBody makes every message exactly one line
 * by escaping control bytes.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick {
namespace {

TEST(LogPrefix, HasLocalDateTimeAndTheLoggingStatementsPlace) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto here = SourceLocation::current();
  std::string prefix = logPrefix(1767225599, here);  // 2025-12-31 23:59:59 UTC
  EXPECT_EQ(prefix, "2025/12/31 23:59:59 log_test.cpp:" + std::to_string(here.line) + ": ");

  ::setenv("TZ", "JST-9", 1);
  ::tzset();
  // The same instant under a zone nine hours ahead rolls the prefix into the next day and year.
  EXPECT_EQ(logPrefix(1767225599, here).substr(0, 20), "2026/01/01 08:59:59 ");
}

TEST(LogBody, EndsInOneLineFeedAndEscapesEveryOtherControlCharacter) {
  struct Case {
    std::string_view message;
    std::string_view body;
  };
  // An embedded line feed is escaped, so text that mimics a prefix stays inside one entry. Only a
  // single trailing line feed is dropped before the closing one is added.
  const Case cases[] = {
      {"plain", "plain\n"},
      {"ends\n", "ends\n"},
      {"", "\n"},
      {"1.2.3.4\n2026/01/01 00:00:00 main.cpp:1: [Main] forged",
       "1.2.3.4\\n2026/01/01 00:00:00 main.cpp:1: [Main] forged\n"},
      {"a\rb\tc\x1b[2Jd\x7f", "a\\rb\\tc\\x1b[2Jd\\x7f\n"},
      {std::string_view("nul\0!", 5), "nul\\x00!\n"},
      {"two\n\n", "two\\n\n"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(logBody(c.message), c.body);
  }
}

}  // namespace
}  // namespace tarnwick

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
  EXPECT_EQ(logPrefix(1767225599, here).substr(0, 20), "2026/01/01 08:59:59 ");
}

}  // namespace
}  // namespace tarnwick

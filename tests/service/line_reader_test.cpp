/*
 * Drives LineReader over a real Unix socket pair. A writer thread pushes the whole input through a
 * Connection while the main thread pulls lines until next stops returning kLine. Each test can
 * then check both the lines kept and the reason reading ended.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "connection.h"

namespace tarnwick {
namespace {

using Result = LineReader::Result;

// Feeds `input` through a socket pair and collects what the reader makes of it.
std::pair<std::vector<std::string>, Result> readAll(const std::string& input) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  configureSocket(fds[0]);
  std::thread writer([&] {
    Connection peer(fds[1], "peer");
    peer.write(input, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  });
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  std::string line;
  Result result;
  while ((result = reader.next(line)) == Result::kLine) lines.push_back(line);
  ::close(fds[0]);  // lets a writer still blocked on a refused line finish
  writer.join();
  return {lines, result};
}

TEST(LineReader, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
  // Only one carriage return before a line feed is dropped, so "c\r\r\n" keeps one. The
  // unterminated "last" still counts as a line when input ends.
  auto [lines, end] = readAll("a\r\nb\n\nc\r\r\n \nlast");
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c\r", " ", "last"}));
  EXPECT_EQ(end, Result::kEnd);
}

TEST(LineReader, AcceptsTheLongestAllowedLineAndRefusesOneByteMore) {
  std::string longest(LineReader::kMaxLine, 'x');
  auto [lines, end] = readAll(longest + "\nnext\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], longest);
  EXPECT_EQ(end, Result::kEnd);

  auto [none, tooLong] = readAll("short\n" + longest + "x\n");
  EXPECT_EQ(none, std::vector<std::string>{"short"});
  EXPECT_EQ(tooLong, Result::kTooLong);

  auto [unfinished, alsoTooLong] = readAll(longest + "x");
  EXPECT_TRUE(unfinished.empty());
  EXPECT_EQ(alsoTooLong, Result::kTooLong);
}

}  // namespace
}  // namespace tarnwick

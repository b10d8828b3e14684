// The daemon as a process: command line, start-up, shutdown and its log.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "daemon_harness.h"

namespace tarnwick::testing {
namespace {

// The usage text expected, byte for byte, from every command-line case below.
constexpr const char* kUsage =
    "Usage: tarnwick-daemon <command>\n\nCommands:\n  run    Run the VPN daemon\n";

TEST(DaemonCommandLine, PrintsUsageAndExitsWithTheRightStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // No arguments prints usage with status 0. Any first argument other than exactly "run" exits
  // with 1, including a case variant, an empty string and a longer word.
  const Case cases[] = {{{}, 0}, {{"start"}, 1}, {{"RUN"}, 1}, {{""}, 1}, {{"run-now"}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    DaemonDir dir;
    RunResult result = runDaemon(dir, c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, kUsage);
    // The log file is opened before the command line is looked at.
    EXPECT_TRUE(std::filesystem::exists(dir.dir() + "/tarnwick-daemon.log"));
    // The log file exists but stays empty.
    EXPECT_EQ(dir.log(), "");
  }
}

TEST(DaemonCommandLine, IgnoresArgumentsAfterRun) {
  DaemonDir dir;
  DaemonProcess daemon(dir, {"run", "--verbose"});
  ASSERT_TRUE(daemon.waitUntilListening());
  // Arguments after "run" change nothing: the output is only the start message.
  EXPECT_EQ(daemon.output(), "Starting Tarnwick daemon...\n");
}

TEST(DaemonLifecycle, LogsStartAndShutdownAndExitsCleanlyOnSigterm) {
  DaemonDir dir;
  DaemonProcess daemon(dir);
  ASSERT_TRUE(daemon.waitUntilListening());
  { Client probe; }  // the installer's liveness probe: open and close
  // Waiting for this line ensures the probe's connect and disconnect appear in the log before the
  // shutdown.
  ASSERT_TRUE(dir.waitForLog("[Server] Client disconnected: "));
  Client idle;
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExit(), 0);
  // Nothing was up, so nobody hears of a state change.
  EXPECT_FALSE(idle.readLine(200ms).has_value());

  std::string log = dir.log();
  // Each piece is searched from where the previous one was found, so order is checked as well as
  // presence.
  const char* expected[] = {"main.cpp:",
                            ": [Main] Starting daemon\n",
                            ": [Server] Listening on 127.0.0.1:23581\n",
                            ": [Server] Client connected: 127.0.0.1:",
                            ": [Server] Client disconnected: 127.0.0.1:",
                            ": [Main] Received signal: terminated, shutting down\n"};
  size_t at = 0;
  for (const char* piece : expected) {
    at = log.find(piece, at);
    ASSERT_NE(at, std::string::npos) << "missing " << piece << " in\n" << log;
  }
  // Log lines open with a date stamp: a digit, slashes at 4 and 7 and a space at 10, as in
  // "YYYY/MM/DD ".
  EXPECT_TRUE(std::isdigit(log[0]) && log[4] == '/' && log[7] == '/' && log[10] == ' ') << log;
}

TEST(DaemonLifecycle, NamesSigintInTheLog) {
  DaemonDir dir;
  DaemonProcess daemon(dir);
  ASSERT_TRUE(daemon.waitUntilListening());
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.waitForExit(), 0);
  EXPECT_NE(dir.log().find("[Main] Received signal: interrupt, shutting down"), std::string::npos);
}

TEST(DaemonLifecycle, TearsDownOnSigtermWhileConnectedAndIgnoresASecondSignal) {
  DaemonDir dir;
  DaemonProcess daemon(dir);
  ASSERT_TRUE(daemon.waitUntilListening());
  Client a, b;
  b.waitUntilRegistered();
  a.send(connectLine("1"));
  EXPECT_EQ(b.readLine(), R"({"type":"stateChanged","vpn_state":"connecting"})");
  EXPECT_EQ(b.readLine(), R"({"type":"stateChanged","vpn_state":"connected"})");

  // Three signals in a row still give exactly one teardown pair to b and a clean exit.
  daemon.signal(SIGTERM);
  daemon.signal(SIGTERM);
  daemon.signal(SIGINT);
  EXPECT_EQ(b.readLine(), R"({"type":"stateChanged","vpn_state":"disconnecting"})");
  EXPECT_EQ(b.readLine(), R"({"type":"stateChanged","vpn_state":"disconnected"})");
  EXPECT_EQ(daemon.waitForExit(), 0);
}

// The second daemon uses its own directory but the same fixed port, so bind fails, it exits with 1
// and logs why, and the first daemon still answers.
TEST(DaemonLifecycle, SecondInstanceFailsToListenAndLeavesTheFirstAlone) {
  DaemonDir dir;
  DaemonProcess first(dir);
  ASSERT_TRUE(first.waitUntilListening());

  DaemonDir otherDir;
  RunResult second = runDaemon(otherDir, {"run"});
  EXPECT_EQ(second.status, 1);
  std::string log = otherDir.log();
  EXPECT_NE(log.find(": Server failed: listen 127.0.0.1:23581: bind: Address already in use\n"),
            std::string::npos)
      << log;

  Client client;
  client.send("{\"type\":\"ping\"}\n");
  EXPECT_EQ(client.readLine(), R"({"type":"response","success":true})");
}

// Each case leaves at the log path something the daemon must not write into. The daemon still
// starts, its log appears on its output, and the victim file keeps its contents.
TEST(DaemonLifecycle, LogGoesToStandardErrorWhenTheFileIsNotItsOwn) {
  struct Case {
    const char* name;
    std::function<void(const std::string& log, const std::string& victim)> plant;
  };
  const Case cases[] = {
      {"symbolic link",
       [](auto& log, auto& victim) { std::filesystem::create_symlink(victim, log); }},
      {"hard link",
       [](auto& log, auto& victim) { std::filesystem::create_hard_link(victim, log); }},
      {"fifo", [](auto& log, auto&) { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }},
      {"directory", [](auto& log, auto&) { std::filesystem::create_directory(log); }},
      {"another user's file",
       [](auto& log, auto&) {
         std::ofstream(log) << "";
         // This case passes only when the test may change a file's owner.
         ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonDir dir;
    std::string victim = dir.root() + "/victim";
    std::ofstream(victim) << "untouched\n";
    c.plant(dir.dir() + "/tarnwick-daemon.log", victim);
    DaemonProcess daemon(dir);
    ASSERT_TRUE(daemon.waitUntilListening());
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(), 0);
    EXPECT_EQ(readFile(victim), "untouched\n");
    EXPECT_NE(daemon.output().find("[Main] Starting daemon"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarnwick::testing

/*
 * Tests the process helpers against real child processes. runCmd and runCmdOutput report how a
 * command ended as a Status worded as exit status or signal name. ChildProcess starts a program in
 * a given directory and is collected by hasEnded, kill, wait or its destructor. Name lookup finds
 * and signals processes by command line, and waitForPort polls a loopback TCP port until a limit
 * or a stop callback.
 */
#include "process.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

std::string text(const Status& status) {
  // An empty Status means success and reads as "ok". Otherwise its message is compared.
  return status ? status->message() : "ok";
}

/// True once `pid` can no longer be waited for: collected, so not defunct.
bool isCollected(pid_t pid) {
  int status = 0;
  // WNOHANG keeps the check from blocking. A running or defunct child makes waitpid succeed, so
  // only ECHILD reads as collected.
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(RunCmd, ReportsHowTheCommandEnded) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{"-c", "exit 0"}, "ok"},
      {{"-c", "exit 3"}, "exit status 3"},
      {{"-c", "kill -KILL $$"}, "signal: killed"},
      {{"-c", "kill -TERM $$"}, "signal: terminated"},
      {{"-c", "kill -INT $$"}, "signal: interrupt"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(runCmd("sh", c.args)), c.expected) << c.args[1];
  // A missing program is reported as its name plus the strerror text, not as an exit status.
  EXPECT_EQ(text(runCmd("tarnwick-no-such-command", {})),
            "tarnwick-no-such-command: No such file or directory");
}

TEST(RunCmd, ChildGetsDefaultSignalsEvenWhenTheCallerBlocksThem) {
  // The daemon keeps SIGTERM and SIGINT to itself; pkill must still end its children.
  sigset_t blocked, previous;
  // A blocked mask and an ignored disposition survive exec unless reset. Without the reset, each
  // shell would sleep out the 5 seconds and exit normally instead of reporting the signal.
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);

  EXPECT_EQ(text(runCmd("sh", {"-c", "kill -TERM $$; sleep 5"})), "signal: terminated");
  EXPECT_EQ(text(runCmd("sh", {"-c", "kill -PIPE $$; sleep 5"})), "signal: broken pipe");

  ::signal(SIGPIPE, oldPipe);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TEST(RunCmdOutput, CollectsStandardOutputOnly) {
  CommandResult result = runCmdOutput("sh", {"-c", "echo out; echo err >&2; exit 2"});
  // Only stdout is captured. The stderr text never reaches output, and the exit status still
  // arrives as error.
  EXPECT_EQ(result.output, "out\n");
  EXPECT_EQ(text(result.error), "exit status 2");

  result = runCmdOutput("tarnwick-no-such-command", {});
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(result.error);
}

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("tarnwick-process-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  ChildProcess start(const std::string& script) {
    StartResult started = startProcess("/bin/sh", {"-c", script}, dir_.string());
    EXPECT_FALSE(started.error) << text(started.error);
    return std::move(*started.child);
  }

  std::string readFile(const std::string& name) {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
};

TEST_F(ChildProcessTest, StartsInTheGivenDirectoryWithNullStreams) {
  // pwd proves the working directory. cat finishing with empty output shows stdin reads as end of
  // file. The echo going nowhere does not affect the exit status.
  ChildProcess child = start("pwd > where; cat > input; echo quiet");
  EXPECT_EQ(text(child.wait()), "ok");
  EXPECT_EQ(readFile("where"), dir_.string() + "\n");
  EXPECT_EQ(readFile("input"), "");
}

TEST_F(ChildProcessTest, StartFailureNamesThePath) {
  StartResult started = startProcess((dir_ / "missing").string(), {}, dir_.string());
  EXPECT_FALSE(started.child);
  EXPECT_EQ(text(started.error), (dir_ / "missing").string() + ": No such file or directory");
}

TEST_F(ChildProcessTest, HasEndedDoesNotBlockAndCollectsTheChild) {
  ChildProcess running = start("sleep 30");
  EXPECT_FALSE(running.hasEnded());

  ChildProcess quick = start("exit 0");
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // hasEnded never blocks, so it is polled every 10 ms for up to 5 seconds.
  while (!quick.hasEnded() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(quick.hasEnded());
  EXPECT_TRUE(isCollected(quick.pid()));
  EXPECT_FALSE(running.hasEnded());
}

TEST_F(ChildProcessTest, KillLeavesNoDefunctChild) {
  ChildProcess child = start("sleep 30");
  pid_t pid = child.pid();
  child.kill();
  EXPECT_TRUE(child.hasEnded());
  EXPECT_TRUE(isCollected(pid));
  // wait after kill still reports the killing signal, so kill keeps the status it collected.
  EXPECT_EQ(text(child.wait()), "signal: killed");
  child.kill();  // a second kill must not signal a collected (possibly reused) pid
}

TEST_F(ChildProcessTest, DroppedHandleKillsAndCollectsItsChild) {
  pid_t pid = 0;
  {
    ChildProcess child = start("sleep 30");
    pid = child.pid();
  }
  EXPECT_TRUE(isCollected(pid));
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(ChildProcessTest, FindsAndKillsByCommandLine) {
  // A name no other process of the machine carries in its command line.
  auto marker = "tarnwick-marker-" + std::to_string(::getpid());
  // Running sleep through a symlink named marker puts the marker in the command line, so the
  // lookup matches only this child.
  std::filesystem::create_symlink("/bin/sleep", dir_ / marker);
  StartResult started = startProcess((dir_ / marker).string(), {"30"}, dir_.string());
  ASSERT_TRUE(started.child);
  EXPECT_TRUE(isProcessRunning(marker));
  killProcess(marker);
  // The lookup's kill sends SIGTERM, as the wait's text shows, and the handle still collects its
  // child.
  EXPECT_EQ(text(started.child->wait()), "signal: terminated");
  EXPECT_FALSE(isProcessRunning(marker));
}

/// A listening socket on an ephemeral loopback port.
class Listener {
 public:
  // The zeroed port asks the kernel for a free one, which getsockname reads back.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

TEST(WaitForPort, SucceedsOnAnOpenPortAndFailsWithTheLimitOtherwise) {
  Listener open;
  EXPECT_EQ(text(waitForPort(open.port(), 5s)), "ok");

  int closed = 0;
  {
    // Destroying the listener closes its socket, so connections to the remembered port are refused
    // afterwards.
    Listener gone;
    closed = gone.port();
  }
  EXPECT_EQ(text(waitForPort(closed, 1s)),
            "port " + std::to_string(closed) + " not ready after 1s");
}

TEST(WaitForPort, PortsOutsideTheRangeAreNeverReady) {
  Listener open;
  // These are zero, a negative value, a real open port plus 65536, and a value beyond 32 bits.
  // None matches the open listener, so the value is not wrapped into 16 bits.
  for (std::int64_t port : {0LL, -1LL, open.port() + 65536LL, 1LL << 40}) {
    EXPECT_EQ(text(waitForPort(port, 1s)), "port " + std::to_string(port) + " not ready after 1s");
  }
}

TEST(WaitForPort, GivesUpWhenToldToStop) {
  int closed = 0;
  {
    Listener gone;
    closed = gone.port();
  }
  auto started = std::chrono::steady_clock::now();
  // The stop callback answers true at once, so the wait returns kWaitStopped well before its 20
  // second limit.
  EXPECT_EQ(text(waitForPort(closed, 20s, [] { return true; })), kWaitStopped);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace tarnwick

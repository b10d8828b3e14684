#pragma once

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_kit.h"

namespace tarnwick::testing {

using namespace std::chrono_literals;

/// How long a test waits for something that should come: generous, because a bring-up
/// on the stand-ins takes seconds and sanitizer builds on a busy machine run slowly.
inline constexpr std::chrono::milliseconds kPatience = 20s;

/// A scratch directory for one test: `dir()` is the daemon directory, holding a
/// symbolic link to the built daemon and to the stand-ins of its two outside programs;
/// the daemon's own output goes beside it. The stand-ins' ifconfig and route come first
/// on this process's PATH, so every daemon it starts runs them, recording into `sim()`.
class DaemonDir {
 public:
  DaemonDir();
  ~DaemonDir();
  DaemonDir(const DaemonDir&) = delete;
  DaemonDir& operator=(const DaemonDir&) = delete;

  const std::string& root() const { return root_; }
  std::string dir() const { return root_ + "/daemon"; }
  std::string daemon() const { return dir() + "/tarnwick-daemon"; }
  std::string log() const;
  /// Waits until the log holds `text`.
  bool waitForLog(std::string_view text, std::chrono::milliseconds limit = kPatience) const;
  const sim::SimDir& sim() const { return sim_; }

 private:
  std::string root_;
  sim::SimDir sim_;
};

/// The exit status and standard output of a daemon run to its end.
struct RunResult {
  int status;
  std::string output;
};

/// A running daemon. Killed and collected when the object goes away.
class DaemonProcess {
 public:
  explicit DaemonProcess(const DaemonDir& dir, std::vector<std::string> args = {"run"},
                         std::vector<std::string> extraEnv = {});
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  pid_t pid() const { return pid_; }
  /// Waits until the control port accepts connections and the termination signals
  /// are handled, which the daemon sets up right after it starts listening.
  bool waitUntilListening(std::chrono::milliseconds limit = 10s);
  void signal(int signo);
  /// The exit status, once the process has ended within `limit`.
  std::optional<int> waitForExit(std::chrono::milliseconds limit = 10s);
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::string outputPath_;
};

/// Runs the daemon with `args` to its end.
RunResult runDaemon(const DaemonDir& dir, const std::vector<std::string>& args);

/// One control connection to 127.0.0.1:23581.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(std::string_view bytes);
  /// Pings and waits for the answer, which proves the daemon has registered this client
  /// for events: a client it has not yet accepted would miss them.
  void waitUntilRegistered();
  /// This end's address as the daemon logs it: "127.0.0.1:PORT".
  std::string localAddress() const;
  /// The next line without its line feed, or none when nothing came within `limit`
  /// or the daemon closed the connection.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = kPatience);
  nlohmann::json readJson(std::chrono::milliseconds limit = kPatience);
  /// True when the daemon closes the connection within `limit` (pending lines skipped).
  bool closedByPeer(std::chrono::milliseconds limit = kPatience);
  /// True when nothing at all arrives within `limit`.
  bool silentFor(std::chrono::milliseconds limit);
  void close();

 private:
  int fd_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

/// A "connect" request line with `id` whose proxy settings the stand-in core can use
/// (the server itself need not exist), so that the bring-up succeeds.
std::string connectLine(std::string_view id);

/// True when a TCP connection to 127.0.0.1:`port` succeeds.
bool portOpen(int port);

std::string readFile(const std::string& path);

}  // namespace tarnwick::testing

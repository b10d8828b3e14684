#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"

namespace tarnwick {

// Descriptors that stay out of the daemon's children (close-on-exec where the system
// can do it atomically). Every descriptor the daemon keeps open comes from these.
bool makePipe(int fds[2]);
/// True for a system error that says the process or the system is short of
/// descriptors, memory or processes for now, not that something is broken.
bool isResourceShortage(int err);
int openStreamSocket();
int acceptConnection(int listener, sockaddr* peer, socklen_t* length);

/// A child program this process started and has not yet collected. It owns the
/// process: whoever holds the handle is the only one who may wait for it, so a
/// process id is never signalled after it has been collected (and possibly reused).
/// A handle that goes away with its child still running kills and collects it, so
/// no child outlives its owner by accident and none is left defunct.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  /// Learns without blocking whether the child has ended; collects it if so.
  bool hasEnded();

  /// Sends SIGKILL (unless the child has already been collected) and collects it.
  void kill();

  /// Blocks until the child ends and returns how it ended: nullopt for exit status 0,
  /// otherwise "exit status N" or "signal: NAME".
  Status wait();

 private:
  pid_t pid_;
  bool collected_ = false;
  int waitStatus_ = 0;
};

/// The outcome of starting a child: the handle, or why it could not start.
struct StartResult {
  std::optional<ChildProcess> child;
  Status error;
  int errorCode = 0;  // the system's code for `error`
};

/// Starts the program at `path` directly (no shell) with `args` after argv[0] = path,
/// in `workDir`, with the daemon's environment, standard streams on the null device,
/// the signal mask empty and SIGINT, SIGTERM and SIGPIPE at their default actions.
StartResult startProcess(const std::string& path, const std::vector<std::string>& args,
                         const std::string& workDir);

/// The outcome of a command run to its end: its standard output and its failure.
struct CommandResult {
  std::string output;
  Status error;
  int startError = 0;  // the system's code when the command could not be started at all
};

/// Runs the command `name`, found through PATH, with `args` to its end. Succeeds on
/// exit status 0; fails with the system's reason it could not start, "exit status N"
/// or "signal: NAME".
Status runCmd(const std::string& name, const std::vector<std::string>& args);

/// Like `runCmd`, also collecting everything the command writes to standard output.
CommandResult runCmdOutput(const std::string& name, const std::vector<std::string>& args);

/// The conventional lower-case name of a signal ("killed", "terminated", "interrupt").
std::string signalName(int signal);

/// Sends SIGTERM to every process whose command line contains `name` (pkill -f);
/// the outcome is ignored.
void killProcess(const std::string& name);

/// Whether some process's command line contains `name` (pgrep -f): a pgrep that fails
/// counts as none; none at all when pgrep could not be started (no descriptor or
/// process to spare), which says nothing about the process.
std::optional<bool> findProcess(const std::string& name);

/// `findProcess`, taking a pgrep that could not be started as none found.
bool isProcessRunning(const std::string& name);

/// Asked between two tries of a wait; true makes the wait give up at once.
using StopWaiting = std::function<bool()>;

/// Error text of a wait given up because `stopWaiting` said so.
inline constexpr const char* kWaitStopped = "wait stopped";

/// Waits until a TCP connection to 127.0.0.1:`port` opens (1-second connect time-out
/// per try, 500 ms between tries). A port outside 1..65535 never becomes ready.
/// Fails with "port %d not ready after %v".
Status waitForPort(std::int64_t port, std::chrono::seconds limit,
                   const StopWaiting& stopWaiting = {});

/// Waits until `ifconfig name` exits 0 and prints the name, trying once a second.
/// Fails with "TUN interface %s not ready after %v".
Status waitForTunInterface(const std::string& name, std::chrono::seconds limit,
                           const StopWaiting& stopWaiting = {});

}  // namespace tarnwick

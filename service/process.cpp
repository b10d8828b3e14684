/*
 * Starts and supervises the daemon's child programs through posix_spawn, and waits for the things
 * they bring up. spawn prepares a SpawnSetup (signals reset, streams redirected, an optional
 * working directory) and returns a ChildProcess handle that alone may wait for or kill the pid.
 * runCmd and runCmdOutput run a command to its end on that handle; the latter reads its standard
 * output through a close-on-exec pipe. killProcess and findProcess are built on these commands,
 * while waitForPort and waitForTunInterface share pollUntil's deadline loop.
 */
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace tarnwick {
namespace {

// --- The only platform differences of this file ------------------------------------
//
// Every descriptor the daemon opens must stay out of its long-lived children (a probe
// socket or a capture pipe held open by ssconnection would never close). Linux creates
// them close-on-exec atomically; macOS has no pipe2/SOCK_CLOEXEC, so there the spawn
// closes everything it was not told to pass (POSIX_SPAWN_CLOEXEC_DEFAULT) instead.
//
// The working directory is set by the spawn itself, so no thread of the daemon ever
// changes its own directory. The call is a non-portable extension (glibc >= 2.29,
// macOS >= 10.15); macOS 26 standardised it without the suffix and deprecated the old
// name, so builds for that system on use the new one.

#if defined(__APPLE__)
constexpr short kPlatformSpawnFlags = POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
constexpr short kPlatformSpawnFlags = 0;
#endif

#if defined(__GLIBC__)
#if !__GLIBC_PREREQ(2, 29)
#error "posix_spawn_file_actions_addchdir_np needs glibc 2.29 or later"
#endif
#endif

int addChdir(posix_spawn_file_actions_t* actions, const char* dir) {
#if defined(__APPLE__) && __MAC_OS_X_VERSION_MIN_REQUIRED >= 260000
  return ::posix_spawn_file_actions_addchdir(actions, dir);
#else
  return ::posix_spawn_file_actions_addchdir_np(actions, dir);
#endif
}

}  // namespace

// Only these five codes count. findProcess checks a failed start against them, so EAGAIN from a
// process limit yields no answer rather than "not running".
bool isResourceShortage(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == EAGAIN;
}

bool makePipe(int fds[2]) {
#if defined(__APPLE__)
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#else
  return ::pipe2(fds, O_CLOEXEC) == 0;
#endif
}

int openStreamSocket() {
#if defined(SOCK_CLOEXEC)
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

int acceptConnection(int listener, sockaddr* peer, socklen_t* length) {
#if defined(__APPLE__)
  int fd = ::accept(listener, peer, length);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  return ::accept4(listener, peer, length, SOCK_CLOEXEC);
#endif
}

namespace {

// --- Spawning -----------------------------------------------------------------------

Error systemError(int err) {
  return Error(std::strerror(err));
}

// Turns a waitpid status into the texts ChildProcess::wait promises: exit 0 gives nullopt, exit 3
// gives "exit status 3", and SIGKILL gives "signal: killed". Any other status falls to the last
// line.
Status describeWaitStatus(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return Error("signal: " + signalName(WTERMSIG(status)));
  return Error("unknown wait status " + std::to_string(status));
}

// Retries only when a signal interrupted waitpid. Any other failure, or 0 under WNOHANG while the
// child still runs, goes back to the caller.
pid_t waitFor(pid_t pid, int* status, int options) {
  pid_t r;
  do {
    r = ::waitpid(pid, status, options);
  } while (r < 0 && errno == EINTR);
  return r;
}

/// Owns the two spawn descriptions so every way out of `spawn` releases them.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  /// The daemon blocks or catches the termination signals; its children must not
  /// inherit that, or a SIGTERM from pkill would never end them.
  int resetSignals() {
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    // POSIX_SPAWN_SETSIGDEF puts exactly these three signals back to their default actions in the
    // child, and SETSIGMASK installs the empty mask; without these flags the two sets would not be
    // applied.
    for (int sig : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, sig);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | kPlatformSpawnFlags;
    if (int err = ::posix_spawnattr_setflags(&attr_, flags)) return err;
    if (int err = ::posix_spawnattr_setsigmask(&attr_, &empty)) return err;
    return ::posix_spawnattr_setsigdefault(&attr_, &defaults);
  }

  // Standard input and error always go to the null device. Standard output is the given descriptor
  // duplicated onto 1 when that descriptor is non-negative, which is how runCmdOutput's pipe
  // becomes the child's output; otherwise it also goes to the null device. The first failing
  // action's code is returned.
  int redirectStreams(int stdoutFd) {
    if (int err =
            ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
      return err;
    int err = stdoutFd >= 0 ? ::posix_spawn_file_actions_adddup2(&actions_, stdoutFd, STDOUT_FILENO)
                            : ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO,
                                                                 "/dev/null", O_WRONLY, 0);
    if (err) return err;
    return ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  int changeDirectory(const std::string& dir) { return addChdir(&actions_, dir.c_str()); }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

enum class Lookup { ExactPath, SearchPath };

/// Starts `program`; an empty `workDir` keeps the daemon's, a negative `stdoutFd` means
/// the null device.
StartResult spawn(const std::string& program, const std::vector<std::string>& args, Lookup lookup,
                  const std::string& workDir, int stdoutFd) {
  SpawnSetup setup;
  int err = setup.resetSignals();
  if (!err) err = setup.redirectStreams(stdoutFd);
  if (!err && !workDir.empty()) err = setup.changeDirectory(workDir);
  // A setup failure carries its own system code, so findProcess can tell a descriptor shortage
  // here from a missing program.
  if (err) return {std::nullopt, systemError(err), err};

  std::vector<char*> argv;
  // The strings stay owned by program and args. The const_cast only meets posix_spawn's char*
  // signature, and the array must end with nullptr.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // SearchPath resolves a bare name such as pkill through PATH with posix_spawnp; ExactPath runs
  // the given path as it is.
  err = lookup == Lookup::SearchPath ? ::posix_spawnp(&pid, program.c_str(), setup.actions(),
                                                      setup.attr(), argv.data(), environ)
                                     : ::posix_spawn(&pid, program.c_str(), setup.actions(),
                                                     setup.attr(), argv.data(), environ);
  // The text names the program before the system's reason, and the code goes to errorCode for
  // isResourceShortage.
  if (err) return {std::nullopt, Error(program + ": " + std::strerror(err)), err};
  return {ChildProcess(pid), std::nullopt};
}

// Stops at end of file or at a read error. End of file comes only once every holder of the pipe's
// write end has closed it.
std::string readAll(int fd) {
  std::string out;
  std::array<char, 4096> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf.data(), static_cast<size_t>(n));
  }
}

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  // Example: "  12\n" gives first 2 and last 3, so substr(2, 2) is "12". Text made only of blanks
  // gives an empty string.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// --- Waiting ------------------------------------------------------------------------

std::string formatLimit(std::chrono::seconds limit) {
  // A limit of 30 seconds becomes "30s" in the timeout texts.
  return std::to_string(limit.count()) + "s";
}

/// One try of `waitForPort`: a non-blocking connect given one second to complete.
bool portAccepts(std::int64_t port) {
  // Rejected before any socket is made, so a bad port never becomes ready and the wait ends with
  // its timeout text.
  if (port < 1 || port > 65535) return false;
  int fd = openStreamSocket();
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // A non-blocking connect either succeeds or fails at once, or reports EINPROGRESS; only that
  // last case waits, for at most one second.
  if (!open && errno == EINPROGRESS) {
    pollfd pfd{fd, POLLOUT, 0};
    if (::poll(&pfd, 1, 1000) == 1) {
      int soError = 0;
      socklen_t len = sizeof soError;
      // A writable socket only means the attempt has finished; SO_ERROR tells whether it
      // succeeded. A poll timeout or error leaves open false.
      open = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0;
    }
  }
  ::close(fd);
  return open;
}

/// Tries `ready` until it holds, the limit passes or `stopWaiting` says to give up.
template <typename Ready>
Status pollUntil(std::chrono::seconds limit, std::chrono::milliseconds pause,
                 const StopWaiting& stopWaiting, Ready ready, const std::string& timeoutText) {
  // The deadline is checked only between tries, so a slow try may end after it, and a zero limit
  // returns the timeout text without trying at all. Example: waitForPort with 3 s makes at most
  // six tries, fewer when connects take their full second.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // An empty StopWaiting is never called, so the default argument means waiting for the full
    // limit.
    if (stopWaiting && stopWaiting()) return Error(kWaitStopped);
    if (ready()) return std::nullopt;
    std::this_thread::sleep_for(pause);
  }
  return Error(timeoutText);
}

}  // namespace

// --- ChildProcess -------------------------------------------------------------------

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      collected_(std::exchange(other.collected_, true)),
      waitStatus_(other.waitStatus_) {}

// The handle being replaced kills and collects its own child first, so assigning over a live
// handle leaves no process running or defunct. The moved-from side is marked collected, so its
// destructor does nothing.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (!collected_) kill();
    pid_ = std::exchange(other.pid_, -1);
    collected_ = std::exchange(other.collected_, true);
    waitStatus_ = other.waitStatus_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  // Blocks until the killed child is collected, through kill's wait.
  if (!collected_) kill();
}

bool ChildProcess::hasEnded() {
  if (collected_) return true;
  int status = 0;
  // With WNOHANG, 0 means the child still runs, and nothing is recorded.
  pid_t r = waitFor(pid_, &status, WNOHANG);
  if (r == 0) return false;
  // r < 0 means the child can no longer be waited for; treat it as gone rather than
  // risk signalling a process id that may belong to someone else by now.
  collected_ = true;
  // A process that could not be waited for is recorded with status 0, which a later wait describes
  // as success.
  waitStatus_ = r == pid_ ? status : 0;
  return true;
}

void ChildProcess::kill() {
  // Nothing is signalled once the child is collected, because its pid may already belong to
  // another process.
  if (collected_) return;
  ::kill(pid_, SIGKILL);
  wait();
}

Status ChildProcess::wait() {
  if (!collected_) {
    int status = 0;
    pid_t r = waitFor(pid_, &status, 0);
    // Marked collected even when waitpid fails, so neither kill nor the destructor tries that pid
    // again.
    collected_ = true;
    if (r < 0) return Error(std::string("wait: ") + std::strerror(errno));
    waitStatus_ = status;
  }
  // Repeated calls describe the stored status again without waiting.
  return describeWaitStatus(waitStatus_);
}

// --- Commands -----------------------------------------------------------------------

StartResult startProcess(const std::string& path, const std::vector<std::string>& args,
                         const std::string& workDir) {
  // -1 sends the child's output to the null device, and the path is not searched for in PATH.
  return spawn(path, args, Lookup::ExactPath, workDir, -1);
}

Status runCmd(const std::string& name, const std::vector<std::string>& args) {
  // An empty working directory keeps the daemon's. A start failure returns spawn's error;
  // otherwise the child is waited for to its end.
  StartResult started = spawn(name, args, Lookup::SearchPath, {}, -1);
  if (!started.child) return started.error;
  return started.child->wait();
}

CommandResult runCmdOutput(const std::string& name, const std::vector<std::string>& args) {
  int fds[2];
  // Nothing is started. errno also serves as startError, so findProcess can recognise a shortage.
  if (!makePipe(fds)) return {{}, systemError(errno), errno};
  // The daemon closes its copy of the write end right after the spawn. The child's copies are then
  // the last ones, so readAll sees end of file once they close.
  StartResult started = spawn(name, args, Lookup::SearchPath, {}, fds[1]);
  ::close(fds[1]);
  if (!started.child) {
    ::close(fds[0]);
    return {{}, started.error, started.errorCode};
  }
  // Output is read to its end before waiting, because a child that fills the pipe would otherwise
  // block while the daemon waits for it.
  CommandResult result{readAll(fds[0]), std::nullopt};
  ::close(fds[0]);
  // The output is kept even when the command fails; callers check error separately.
  result.error = started.child->wait();
  return result;
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    default:
      // Any other signal becomes "signal " followed by its number.
      return "signal " + std::to_string(signal);
  }
}

void killProcess(const std::string& name) {
  // Both a failure to start pkill and its exit status, which is 1 when nothing matched, are
  // discarded.
  runCmd("pkill", {"-f", name});
}

std::optional<bool> findProcess(const std::string& name) {
  CommandResult result = runCmdOutput("pgrep", {"-f", name});
  // Only a start failure from a shortage gives no answer. A pgrep that cannot be found gives
  // false.
  if (isResourceShortage(result.startError)) return std::nullopt;
  // pgrep exits 1 when nothing matches, which arrives here as an error. A success must also have
  // printed at least one pid.
  return !result.error && !trim(result.output).empty();
}

bool isProcessRunning(const std::string& name) {
  return findProcess(name).value_or(false);
}

Status waitForPort(std::int64_t port, std::chrono::seconds limit, const StopWaiting& stopWaiting) {
  return pollUntil(
      limit, std::chrono::milliseconds(500), stopWaiting, [port] { return portAccepts(port); },
      "port " + std::to_string(port) + " not ready after " + formatLimit(limit));
}

Status waitForTunInterface(const std::string& name, std::chrono::seconds limit,
                           const StopWaiting& stopWaiting) {
  // Runs ifconfig once per try. A nonzero exit, or output without the name, counts as not ready.
  auto deviceShows = [&name] {
    CommandResult result = runCmdOutput("ifconfig", {name});
    return !result.error && result.output.find(name) != std::string::npos;
  };
  // Waits one second between tries. With a 30-second limit, the timeout text ends in "not ready
  // after 30s".
  return pollUntil(limit, std::chrono::seconds(1), stopWaiting, deviceShows,
                   "TUN interface " + name + " not ready after " + formatLimit(limit));
}

}  // namespace tarnwick

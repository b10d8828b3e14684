/*
 * Starts the daemon under test and talks to it. DaemonDir builds a scratch directory with links to
 * the built daemon and its helper programs; DaemonProcess spawns the daemon from there, with its
 * standard output and error sent to one file; Client speaks the control protocol over loopback TCP
 * on port 23581. A DaemonDir must outlive every DaemonProcess started in it, because the daemon
 * runs from that directory and writes its log there. All waits poll every 10–20 ms until a
 * deadline instead of blocking.
 */
#include "daemon_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarnwick::testing {
namespace {

// Returns a connected descriptor or -1. SOCK_CLOEXEC keeps the test's sockets out of any daemon
// spawned later.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& extraEnv, const std::string& outputPath) {
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argvText, so argvText must stay alive until posix_spawn has run.
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The extra entries come first: getenv takes the first of equal names.
  std::vector<std::string> envText = extraEnv;
  // The test's own environment follows, so the daemon inherits it along with the overrides.
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads /dev/null. Standard output truncates outputPath, and standard error is
  // duplicated onto it, so output() sees both streams in the order they were written.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, and any nonzero value means no
  // process was started.
  int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

}  // namespace

// Returns the whole file as bytes. A missing file gives an empty string, because the stream simply
// fails.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string connectLine(std::string_view id) {
  return R"({"type":"connect","id":")" + std::string(id) +
         R"(","server_ip":"203.0.113.10","gateway":"192.168.1.1","config":)"
         R"({"server":"127.0.0.1","port":8388,"password":"secret","method":"aes-256-gcm"}})"
         "\n";
}

bool portOpen(int port) {
  int fd = connectTo(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

DaemonDir::DaemonDir() {
  // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the directory it created.
  char pattern[] = "/tmp/tarnwick-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  std::filesystem::create_directory(dir());
  std::filesystem::create_symlink(TARNWICK_DAEMON_PATH, daemon());
  std::filesystem::create_symlink(sim::kSsconnection, dir() + "/ssconnection");
  std::filesystem::create_symlink(sim::kTun2socks, dir() + "/tun2socks");
  sim::useSimulatedSystem(sim_);
}

DaemonDir::~DaemonDir() {
  // The error_code overload keeps a failed removal in a destructor from throwing.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string DaemonDir::log() const {
  return readFile(dir() + "/tarnwick-daemon.log");
}

bool DaemonDir::waitForLog(std::string_view text, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Rereads the whole log on every pass and returns false once the deadline passes without the
  // text.
  while (log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The pid and a clock reading make the output file unique per process and per moment, so two
// daemons in one root do not share it.
DaemonProcess::DaemonProcess(const DaemonDir& dir, std::vector<std::string> args,
                             std::vector<std::string> extraEnv)
    : outputPath_(dir.root() + "/output-" + std::to_string(::getpid()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {
  pid_ = spawn(dir.daemon(), args, extraEnv, outputPath_);
}

DaemonProcess::~DaemonProcess() {
  // pid_ is -1 once waitForExit has reaped the process, so a finished daemon's pid is never
  // signalled again. waitpid after SIGKILL leaves no zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

namespace {

// True once the process catches both SIGINT and SIGTERM (Linux: the SigCgt mask).
bool catchesTerminationSignals(pid_t pid) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  auto at = status.find("SigCgt:");
  if (at == std::string::npos) return false;
  // SigCgt is a hex mask with bit n-1 for signal n. SIGINT (2) is bit 1 and SIGTERM (15) is bit
  // 14, so wanted is 0x4002. at + 7 skips "SigCgt:", and stoull skips the whitespace after it.
  auto caught = std::stoull(status.substr(at + 7), nullptr, 16);
  auto wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  return (caught & wanted) == wanted;
}

}  // namespace

bool DaemonProcess::waitUntilListening(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Both checks are needed because the port opens before the handlers are installed. A SIGTERM
    // sent in between would kill the daemon instead of shutting it down.
    if (portOpen(23581) && catchesTerminationSignals(pid_)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void DaemonProcess::signal(int signo) {
  ::kill(pid_, signo);
}

std::optional<int> DaemonProcess::waitForExit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    // WNOHANG lets the loop keep its own deadline instead of blocking until the exit.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A death by signal is reported as 128 plus the signal number, as shells do: SIGKILL gives
      // 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

std::string DaemonProcess::output() const {
  return readFile(outputPath_);
}

RunResult runDaemon(const DaemonDir& dir, const std::vector<std::string>& args) {
  DaemonProcess process(dir, args);
  auto status = process.waitForExit();
  // -1 when the daemon is still running after the default wait. The DaemonProcess destructor then
  // kills it.
  return {status.value_or(-1), process.output()};
}

Client::Client() {
  fd_ = connectTo(23581);
  if (fd_ < 0) throw std::runtime_error("cannot connect to the daemon");
}

Client::~Client() {
  close();
}

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string Client::localAddress() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  // Only the port comes from getsockname. The host part is fixed because every Client connects to
  // loopback.
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

void Client::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test.
    // The loop covers partial sends, and a failure throws runtime_error.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Client::waitUntilRegistered() {
  send("{\"type\":\"ping\",\"id\":\"registered?\"}\n");
  EXPECT_EQ(readLine(), R"({"type":"response","id":"registered?","success":true})");
}

std::optional<std::string> Client::readLine(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Complete lines already buffered are handed out one by one before anything more is read.
    auto end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once ended_ is set, buffered complete lines are still returned, but a trailing partial line
    // never is.
    if (ended_ || left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll loops back and recomputes the time left.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Both an orderly close (0) and an error mark the connection as ended.
    if (n <= 0) {
      ended_ = true;
    } else {
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
}

nlohmann::json Client::readJson(std::chrono::milliseconds limit) {
  auto line = readLine(limit);
  if (!line) throw std::runtime_error("no line from the daemon");
  return nlohmann::json::parse(*line);
}

bool Client::closedByPeer(std::chrono::milliseconds limit) {
  // Each readLine gets the full limit, so the total wait can exceed it. The result tells a close
  // apart from silence.
  while (readLine(limit)) {
  }
  return ended_;
}

bool Client::silentFor(std::chrono::milliseconds limit) {
  // Buffered data counts as not silent. POLLIN also fires on hangup, so a close counts as not
  // silent as well.
  if (!buffer_.empty()) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 0;
}

}  // namespace tarnwick::testing

// Control-plane benchmark: request round trips against the daemon and against a
// minimal line server of the same framing, measured in the same run, and the daemon's
// resident memory per idle client. Not a test: it prints figures.
//
// Runs in network and PID namespaces of its own (it re-executes itself under
// unshare), since the daemon owns a fixed port.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDaemonPort = 23581;
constexpr int kBaselinePort = 23582;

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Reads one line; false at the end of the stream.
bool readLine(int fd, std::string& pending, std::string& line) {
  for (;;) {
    auto end = pending.find('\n');
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending.append(chunk, static_cast<size_t>(n));
  }
}

void writeAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// The baseline: a thread per connection answering every line with one fixed line,
// as cheaply as the same framing allows.
[[noreturn]] void serveBaseline() {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kBaselinePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0) {
    std::perror("baseline");
    std::_Exit(1);
  }
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread([fd] {
      std::string pending, line;
      const std::string answer = "{\"type\":\"response\",\"id\":\"1\",\"success\":true}\n";
      while (readLine(fd, pending, line)) writeAll(fd, answer);
      ::close(fd);
    }).detach();
  }
}

struct Latency {
  double median;
  double p99;
};

// `clients` connections each make `rounds` requests one after another; adds every
// round trip's time in microseconds to `samples`.
void measure(int port, int clients, int rounds, std::vector<double>& samples) {
  std::vector<std::vector<double>> perClient(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (auto& out : perClient) {
    threads.emplace_back([port, rounds, &out] {
      int fd = connectTo(port);
      std::string pending, line;
      for (int i = 0; i < rounds; ++i) {
        std::string request =
            i % 2 == 0 ? "{\"type\":\"ping\",\"id\":\"" : "{\"type\":\"status\",\"id\":\"";
        request += std::to_string(i) + "\"}\n";
        auto start = Clock::now();
        writeAll(fd, request);
        if (!readLine(fd, pending, line)) break;
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
      ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  for (auto& s : perClient) samples.insert(samples.end(), s.begin(), s.end());
}

Latency percentiles(std::vector<double> samples) {
  if (samples.empty()) return {0, 0};
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Daemon and baseline take turns in short trials, so that a change in the machine's
// load during the run falls on both alike.
void compare(int clients, int rounds) {
  std::vector<double> daemon, baseline, warmUp;
  measure(kDaemonPort, clients, rounds / 4, warmUp);
  measure(kBaselinePort, clients, rounds / 4, warmUp);
  constexpr int kTrials = 8;
  for (int trial = 0; trial < kTrials; ++trial) {
    measure(kDaemonPort, clients, rounds / kTrials, daemon);
    measure(kBaselinePort, clients, rounds / kTrials, baseline);
  }
  Latency d = percentiles(daemon), b = percentiles(baseline);
  std::printf(
      "%3d client(s): daemon median %7.1f us p99 %7.1f us | baseline median %7.1f us "
      "p99 %7.1f us | ratio median %.2f p99 %.2f\n",
      clients, d.median, d.p99, b.median, b.p99, d.median / b.median, d.p99 / b.p99);
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

void waitForPort(int port) {
  for (int i = 0; i < 500; ++i) {
    int fd = connectTo(port);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::fprintf(stderr, "port %d never opened\n", port);
  std::exit(1);
}

pid_t startDaemon(const std::string& binary) {
  char pattern[] = "/tmp/tarnwick-bench-XXXXXX";
  std::string dir = ::mkdtemp(pattern);
  std::string link = dir + "/tarnwick-daemon";
  std::filesystem::create_symlink(binary, link);
  char* argv[] = {link.data(), const_cast<char*>("run"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, link.c_str(), &actions, nullptr, argv, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("TARNWICK_BENCH_NETNS") == nullptr) {
    ::setenv("TARNWICK_BENCH_NETNS", "1", 1);
    std::vector<char*> args = {const_cast<char*>("unshare"),
                               const_cast<char*>("--net"),
                               const_cast<char*>("--pid"),
                               const_cast<char*>("--fork"),
                               const_cast<char*>("--mount-proc"),
                               const_cast<char*>("sh"),
                               const_cast<char*>("-c"),
                               const_cast<char*>("ip link set lo up && exec \"$@\""),
                               const_cast<char*>("sh")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    std::perror("unshare");
    return 1;
  }
  std::string daemonBinary = argc > 1 ? argv[1] : TARNWICK_DAEMON_PATH;

  pid_t baseline = ::fork();
  if (baseline == 0) serveBaseline();
  pid_t daemon = startDaemon(daemonBinary);
  waitForPort(kBaselinePort);
  waitForPort(kDaemonPort);

  std::printf("Round trips (ping and status alternating), loopback:\n");
  compare(1, 8000);
  compare(64, 400);

  std::this_thread::sleep_for(200ms);
  long idle = residentKiB(daemon);
  constexpr int kIdleClients = 500;
  std::vector<int> idleClients;
  for (int i = 0; i < kIdleClients; ++i) idleClients.push_back(connectTo(kDaemonPort));
  // A round trip on one more connection shows that every earlier one was accepted.
  std::vector<double> ignored;
  measure(kDaemonPort, 1, 2, ignored);
  std::this_thread::sleep_for(500ms);
  long loaded = residentKiB(daemon);
  std::printf("Resident memory: idle %ld KiB, with %d idle clients %ld KiB, %.1f KiB per client\n",
              idle, kIdleClients, loaded, static_cast<double>(loaded - idle) / kIdleClients);

  for (int fd : idleClients) ::close(fd);
  ::kill(daemon, SIGTERM);
  ::kill(baseline, SIGKILL);
  ::waitpid(daemon, nullptr, 0);
  ::waitpid(baseline, nullptr, 0);
  return 0;
}

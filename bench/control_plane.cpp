// Control-plane benchmark: request round trips against the daemon and against a
// minimal line server of the same framing, measured in the same run; the daemon's
// resident memory idle, with a tunnel up and per idle client; and the time of tunnel
// bring-ups and tear-downs with stand-ins that are ready at once, split into the fixed
// pause, poll waits, the commands' and stand-ins' own time and the daemon's own
// overhead. Not a test: it prints figures.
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
#include <string>
#include <thread>
#include <vector>

#include "own_namespaces.h"
#include "proc_status.h"
#include "timing_record.h"
#include "tunnel_split.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace tarnwick::bench;

constexpr int kDaemonPort = 23581;
constexpr int kBaselinePort = 23582;
constexpr int kTunnelRounds = 9;
constexpr double kPauseMs = 1000;
constexpr double kOverheadTargetMs = 50;
constexpr long kResidentTargetKiB = 4096;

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
  return statusKiB(std::to_string(pid), "VmRSS:");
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

/// The daemon's directory: a link to the daemon, and links named ssconnection and
/// tun2socks to the stand-ins that are ready at once. Beside them the timed commands,
/// the stand-ins' state and the records file.
struct Rig {
  std::string dir;
  std::string timings;
};

/// Builds the rig and sets this process's environment for the daemon to inherit.
Rig prepareRig(const std::string& daemonBinary) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/tarnwick-bench-XXXXXX";
  Rig rig{::mkdtemp(pattern), {}};
  rig.timings = rig.dir + "/timings";
  fs::create_symlink(daemonBinary, rig.dir + "/tarnwick-daemon");
  fs::create_symlink(TARNWICK_BENCH_READY_CORE, rig.dir + "/ssconnection");
  fs::create_symlink(TARNWICK_BENCH_READY_FORWARDER, rig.dir + "/tun2socks");
  std::string timed = rig.dir + "/timed", sim = rig.dir + "/sim";
  fs::create_directory(timed);
  fs::create_directory(sim);
  for (const char* command : {"ifconfig", "route", "pkill", "pgrep"})
    fs::create_symlink(TARNWICK_BENCH_TIMED_COMMAND, timed + "/" + command);

  const char* path = std::getenv("PATH");
  std::string systemPath = path != nullptr ? path : "/usr/bin:/bin";
  ::setenv("TARNWICK_BENCH_REAL_PATH",
           (std::string(TARNWICK_BENCH_SIM_BIN_DIR) + ":" + systemPath).c_str(), 1);
  ::setenv("PATH", (timed + ":" + systemPath).c_str(), 1);
  ::setenv("TARNWICK_SIM_DIR", sim.c_str(), 1);
  ::setenv(kTimingsEnv, rig.timings.c_str(), 1);
  return rig;
}

pid_t startDaemon(const Rig& rig) {
  std::string link = rig.dir + "/tarnwick-daemon";
  char* argv[] = {link.data(), const_cast<char*>("run"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, link.c_str(), &actions, nullptr, argv, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "tunnel timings: %s\n", what.c_str());
  std::exit(1);
}

/// What one timed command costs beyond its own record: starting the wrapper, loading it
/// and its exit. The median over runs of `true` through it, made right after the
/// commands it stands for so that it sees the same load of the machine.
double wrapperCostMs(const Rig& rig) {
  std::vector<double> costs;
  for (int i = 0; i < 11; ++i) {
    std::filesystem::remove(rig.timings);
    char* argv[] = {const_cast<char*>("true"), nullptr};
    std::int64_t start = monotonicNs();
    pid_t pid = -1;
    if (::posix_spawn(&pid, TARNWICK_BENCH_TIMED_COMMAND, nullptr, nullptr, argv, environ) != 0)
      fail("cannot start the timed command");
    ::waitpid(pid, nullptr, 0);
    std::int64_t spent = monotonicNs() - start;
    auto records = readRecords(rig.timings);
    if (records.size() != 1) fail("the timed command left no record");
    costs.push_back(static_cast<double>(spent - (records[0].end - records[0].start)) / 1e6);
  }
  return median(costs);
}

const std::string kConnect =
    "{\"type\":\"connect\",\"id\":\"up\",\"config\":{\"type\":\"shadowsocks\",\"server\":"
    "\"127.0.0.1\",\"port\":8388,\"password\":\"bench\",\"method\":\"aes-256-gcm\","
    "\"socks_port\":10809},\"server_ip\":\"127.0.0.1\",\"gateway\":\"127.0.0.1\"}\n";
const std::string kDisconnect = "{\"type\":\"disconnect\",\"id\":\"down\"}\n";

bool has(const std::string& line, const std::string& part) {
  return line.find(part) != std::string::npos;
}

/// Reads up to the event of `state`; any other final state ends the benchmark.
void awaitState(int fd, std::string& pending, const std::string& state) {
  for (std::string line; readLine(fd, pending, line);) {
    if (!has(line, "\"type\":\"stateChanged\"")) continue;
    if (has(line, "\"vpn_state\":\"" + state + "\"")) return;
    if (has(line, "\"vpn_state\":\"disconnected\"")) fail("unexpected event " + line);
  }
  fail("the daemon closed the connection");
}

void awaitResponse(int fd, std::string& pending) {
  for (std::string line; readLine(fd, pending, line);) {
    if (!has(line, "\"type\":\"response\"")) continue;
    if (!has(line, "\"success\":true")) fail("request failed: " + line);
    return;
  }
  fail("the daemon closed the connection");
}

struct TimedRequest {
  std::int64_t sent = 0;
  std::int64_t answered = 0;
  std::vector<TimingRecord> records;
};

/// Sends `request` and notes the time until the event of its final `state`, with the
/// records the commands and stand-ins made meanwhile.
TimedRequest timeRequest(int fd, std::string& pending, const Rig& rig, const std::string& request,
                         const std::string& state) {
  std::filesystem::remove(rig.timings);
  std::int64_t sent = monotonicNs();
  writeAll(fd, request);
  awaitState(fd, pending, state);
  std::int64_t answered = monotonicNs();
  awaitResponse(fd, pending);
  return {sent, answered, readRecords(rig.timings)};
}

/// The daemon's resident memory with a tunnel up (stand-ins ready at once), read once the
/// tunnel has settled; the tunnel is taken down again.
long tunnelResidentKiB(pid_t daemon) {
  int fd = connectTo(kDaemonPort);
  std::string pending;
  writeAll(fd, kConnect);
  awaitState(fd, pending, "connected");
  awaitResponse(fd, pending);
  std::this_thread::sleep_for(500ms);
  long kib = residentKiB(daemon);
  writeAll(fd, kDisconnect);
  awaitState(fd, pending, "disconnected");
  awaitResponse(fd, pending);
  ::close(fd);
  return kib;
}

/// Each split's daemon part with the wrappers' estimated cost added back.
std::vector<double> restsOf(const std::vector<TimeSplit>& splits) {
  std::vector<double> rests;
  for (const auto& s : splits) rests.push_back(s.daemon + s.wrappers);
  return rests;
}

void printSplit(const std::string& label, const TimeSplit& s) {
  std::printf("  %-16s %8.1f %7.1f %7.1f %8.1f %8.1f %7.1f %5d\n", label.c_str(), s.total, s.pause,
              s.pollWaits, s.outside, s.wrappers, s.daemon, s.commands);
}

void timeTunnel(const Rig& rig) {
  std::printf(
      "\nTunnel bring-up (\"connect\" to \"connected\") and tear-down (\"disconnect\" to "
      "\"disconnected\"),\nstand-ins ready at once, times in ms:\n"
      "  pause     the fixed pause before the core starts\n"
      "  polls     a stand-in was ready and the daemon had not tried again yet\n"
      "  outside   commands running (ifconfig and route are shell stand-ins) and stand-ins\n"
      "            starting until ready\n"
      "  wrappers  the timing wrappers' own start and exit, estimated after each round\n"
      "  daemon    the rest: the daemon's own overhead\n");
  std::printf("  %-16s %8s %7s %7s %8s %8s %7s %5s\n", "", "total", "pause", "polls", "outside",
              "wrappers", "daemon", "cmds");
  int fd = connectTo(kDaemonPort);
  std::string pending;
  std::vector<TimeSplit> ups, downs;
  for (int round = 1; round <= kTunnelRounds; ++round) {
    TimedRequest up = timeRequest(fd, pending, rig, kConnect, "connected");
    TimedRequest down = timeRequest(fd, pending, rig, kDisconnect, "disconnected");
    double wrapperCost = wrapperCostMs(rig);
    ups.push_back(splitTime(up.sent, up.answered, up.records, kPauseMs, wrapperCost));
    downs.push_back(splitTime(down.sent, down.answered, down.records, 0, wrapperCost));
    printSplit("bring-up " + std::to_string(round), ups.back());
    printSplit("tear-down " + std::to_string(round), downs.back());
  }
  ::close(fd);

  TimeSplit up = medians(ups), down = medians(downs);
  printSplit("median bring-up", up);
  printSplit("median tear-down", down);
  bool met = up.daemon < kOverheadTargetMs && down.daemon < kOverheadTargetMs;
  std::printf(
      "Target: the daemon's own overhead under %.0f ms per bring-up and per tear-down: %s\n"
      "  medians %.1f ms and %.1f ms; with the wrappers' cost left in (an upper bound) "
      "%.1f ms and %.1f ms\n",
      kOverheadTargetMs, met ? "met" : "NOT met", up.daemon, down.daemon, median(restsOf(ups)),
      median(restsOf(downs)));
}

}  // namespace

int main(int argc, char** argv) {
  reexecInOwnNamespaces(argc, argv);
  Rig rig = prepareRig(argc > 1 ? argv[1] : TARNWICK_DAEMON_PATH);

  pid_t baseline = ::fork();
  if (baseline == 0) serveBaseline();
  pid_t daemon = startDaemon(rig);
  waitForPort(kBaselinePort);
  waitForPort(kDaemonPort);

  std::printf("Round trips (ping and status alternating), loopback:\n");
  compare(1, 8000);
  compare(64, 400);

  std::this_thread::sleep_for(200ms);
  long idle = residentKiB(daemon);
  long tunnel = tunnelResidentKiB(daemon);
  std::printf("Resident memory: idle %ld KiB, tunnel up %ld KiB (target: both at most %ld KiB)\n",
              idle, tunnel, kResidentTargetKiB);
  constexpr int kIdleClients = 500;
  std::vector<int> idleClients;
  for (int i = 0; i < kIdleClients; ++i) idleClients.push_back(connectTo(kDaemonPort));
  // A round trip on one more connection shows that every earlier one was accepted.
  std::vector<double> ignored;
  measure(kDaemonPort, 1, 2, ignored);
  std::this_thread::sleep_for(500ms);
  long loaded = residentKiB(daemon);
  std::printf("Resident memory with %d idle clients %ld KiB, %.1f KiB per client over idle\n",
              kIdleClients, loaded, static_cast<double>(loaded - idle) / kIdleClients);

  for (int fd : idleClients) ::close(fd);
  timeTunnel(rig);

  ::kill(daemon, SIGTERM);
  ::kill(baseline, SIGKILL);
  ::waitpid(daemon, nullptr, 0);
  ::waitpid(baseline, nullptr, 0);
  std::filesystem::remove_all(rig.dir);
  return 0;
}

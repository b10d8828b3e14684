/*
 * Brings a tunnel up and down by running two helper programs and the route and ifconfig commands,
 * tracking it as disconnected, connecting, connected or disconnecting under mu_. Connect walks
 * doConnect's steps, checking between them whether a Disconnect has overtaken it; that Disconnect
 * waits for the bring-up to stop, tears down, then sets overtakeDone_ so Connect can report
 * cancellation. runs_ counts Connect and Disconnect calls still working, which Shutdown waits on.
 * Each connected tunnel gets a health monitor ended by its own StopSignal, and a record file lets
 * RemoveLeftoverTunnel undo a tunnel an earlier process left.
 */
#include "vpn.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <system_error>

#include "log.h"
#include "private_file.h"
#include "server.h"
#include "ss_config.h"
#include "tunnel_record.h"

namespace tarnwick {

bool isDottedQuad(std::string_view text) {
  for (int group = 0; group < 4; ++group) {
    bool last = group == 3;
    auto dot = text.find('.');
    if (last != (dot == std::string_view::npos)) return false;
    std::string_view digits = text.substr(0, dot);
    // A leading zero is refused: macOS route reads it as octal, another host.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
      return false;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value > 255) return false;
    if (!last) text.remove_prefix(dot + 1);
  }
  return true;
}

/// A one-shot event: once fired it stays fired, and every waiter sees it.
class StopSignal {
 public:
  void fire() {
    std::lock_guard lock(mu_);
    fired_ = true;
    changed_.notify_all();
  }
  bool fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }
  /// True when fired before `deadline`.
  bool waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    // The predicate also counts a fire that came before the wait, so a signal fired while no one
    // was waiting is not missed.
    return changed_.wait_until(lock, deadline, [this] { return fired_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool fired_ = false;
};

namespace {

using namespace std::chrono_literals;

constexpr const char* kDevice = "utun98";
constexpr const char* kDeviceAddress = "198.18.0.1";
constexpr const char* kCancelled = "cancelled by disconnect";
constexpr const char* kShuttingDown = "shutting down";
constexpr auto kPortLimit = 20s;
constexpr auto kDeviceLimit = 15s;
constexpr auto kHealthInterval = 15s;
constexpr std::size_t kMaxRecordSize = 4096;

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) out += (out.empty() ? "" : " ") + arg;
  return out;
}

}  // namespace

VpnManager::VpnManager(std::string binDir, ClientManager& clients)
    : binDir_(std::move(binDir)), clients_(clients) {}

// The signal is fired and the monitor joined with mu_ released, since a running monitor takes mu_
// in isHealthy and Disconnect.
VpnManager::~VpnManager() {
  std::shared_ptr<StopSignal> quit;
  {
    std::lock_guard lock(mu_);
    quit = std::exchange(healthQuit_, nullptr);
  }
  if (quit) quit->fire();
  if (healthThread_.joinable()) healthThread_.join();
}

std::string VpnManager::State() {
  std::lock_guard lock(mu_);
  return state_;
}

// Whole seconds since the tunnel came up, truncated; 0 whenever the state is not connected.
std::int64_t VpnManager::Duration() {
  std::lock_guard lock(mu_);
  if (state_ != kConnected || !startAt_) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                          *startAt_)
      .count();
}

Status VpnManager::Connect(const ProxyConfig& config, const std::string& serverIP,
                           const std::string& gateway) {
  {
    std::lock_guard lock(mu_);
    if (shuttingDown_) return Error(kShuttingDown);
    // Any other state refuses, for example with "already connected"; runs_ is counted only once
    // the call is accepted, matching the endRun at the end.
    if (state_ != kDisconnected) return Error("already " + state_);
    state_ = kConnecting;
    serverIP_ = serverIP;
    gateway_ = gateway;
    bringUpRunning_ = true;
    ++runs_;
  }
  broadcastState(kConnecting);

  Status failure = doConnect(config, serverIP, gateway);
  // An overtaking Disconnect runs its own cleanup, so the bring-up cleans up after itself only
  // when it failed on its own.
  if (failure && !overtaken()) cleanup();

  // The outcome is decided in one hold of the lock, so a disconnect either overtook the
  // bring-up (and tears it down) or comes after "connected"/"disconnected".
  bool wasOvertaken = false;
  std::shared_ptr<StopSignal> quit;
  {
    std::lock_guard lock(mu_);
    bringUpRunning_ = false;
    wasOvertaken = state_ != kConnecting;
    if (!wasOvertaken && failure) {
      state_ = kDisconnected;
    } else if (!wasOvertaken) {
      state_ = kConnected;
      startAt_ = std::chrono::steady_clock::now();
      // Stored now, so that a tear-down from here on finds the monitor and stops it.
      healthQuit_ = quit = std::make_shared<StopSignal>();
    }
    changed_.notify_all();
  }

  // Connect does not return until the overtaking Disconnect has torn down and broadcast
  // disconnected, and it reports cancellation even if every step succeeded; clearing overtakeDone_
  // readies the flag for the next overtake.
  if (wasOvertaken) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return overtakeDone_; });
    overtakeDone_ = false;
    failure = Error(kCancelled);
  } else if (failure) {
    broadcastState(kDisconnected, failure->message());
  } else {
    broadcastState(kConnected);
    startHealthCheck(std::move(quit));
  }
  endRun();
  return failure;
}

void VpnManager::Disconnect() {
  bool overtaking = false;
  {
    std::lock_guard lock(mu_);
    // A call while a tear-down is already running, or while nothing is up, returns at once without
    // counting a run.
    if (state_ == kDisconnected || state_ == kDisconnecting) return;
    overtaking = state_ == kConnecting;
    state_ = kDisconnecting;
    ++runs_;
  }
  broadcastState(kDisconnecting);
  if (overtaking) {
    // The bring-up stops at its next step boundary; tearing down before that would
    // race with the child or route it is adding.
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return !bringUpRunning_; });
  }
  cleanup();
  {
    std::lock_guard lock(mu_);
    state_ = kDisconnected;
    startAt_.reset();
  }
  broadcastState(kDisconnected);
  // Set only after disconnected has been broadcast, so the overtaken Connect's cancellation comes
  // after it.
  if (overtaking) {
    std::lock_guard lock(mu_);
    overtakeDone_ = true;
    changed_.notify_all();
  }
  endRun();
}

// shuttingDown_ refuses any later Connect; waitForIdle then also covers calls already in flight,
// such as an overtaken Connect, or a Disconnect started elsewhere that made this one return at
// once.
void VpnManager::Shutdown() {
  {
    std::lock_guard lock(mu_);
    shuttingDown_ = true;
  }
  Disconnect();
  waitForIdle();
}

void VpnManager::waitForIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return runs_ == 0; });
}

void VpnManager::endRun() {
  std::lock_guard lock(mu_);
  if (--runs_ == 0) idle_.notify_all();
}

// Duration takes mu_, which is not recursive, so this must never be called while holding it.
void VpnManager::broadcastState(const std::string& state, const std::string& reason) {
  clients_.Broadcast({.vpnState = state, .duration = Duration(), .reason = reason});
}

bool VpnManager::overtaken() {
  std::lock_guard lock(mu_);
  return state_ != kConnecting;
}

Status VpnManager::doConnect(const ProxyConfig& config, const std::string& serverIP,
                             const std::string& gateway) {
  const std::int64_t localPort = localProxyPort(config);
  if (Status failure = writePrivateFile(binDir_ + "/ss-config.yaml", renderSsConfig(config)))
    return failure->wrap("write config");

  // Processes of these names from any earlier run are killed first, with a one-second pause before
  // the new ones start.
  killProcess("ssconnection");
  killProcess("tun2socks");
  std::this_thread::sleep_for(1s);
  if (overtaken()) return Error(kCancelled);

  // From here on the tunnel leaves traces: say where a later process finds them.
  if (Status failure = writePrivateFile(recordPath(), encodeTunnelRecord({serverIP, gateway})))
    logLine("[VPN] tunnel record: " + failure->message() + " (continuing)");

  if (Status failure = startChild("ssconnection", {"-d", binDir_}, ssCmd_))
    return failure->wrap("start ssconnection");
  if (overtaken()) return Error(kCancelled);

  // Passing this to each wait lets a Disconnect end it early; the overtaken check after a failed
  // wait reports that as cancellation, not as a timeout.
  auto stopWaiting = [this] { return overtaken(); };
  if (Status failure = waitForPort(localPort, kPortLimit, stopWaiting))
    return overtaken() ? Error(kCancelled) : failure->wrap("socks port");
  logLine("[VPN] SOCKS5 port ready");

  if (Status failure = startChild(
          "tun2socks",
          {"-device", kDevice, "-proxy", "socks5://127.0.0.1:" + std::to_string(localPort),
           "-loglevel", "error", "-mtu", "1400"},
          tun2socksCmd_))
    return failure->wrap("start tun2socks");
  if (overtaken()) return Error(kCancelled);

  if (Status failure = waitForTunInterface(kDevice, kDeviceLimit, stopWaiting))
    return overtaken() ? Error(kCancelled) : failure->wrap("tun interface");
  logLine("[VPN] utun98 interface ready");
  if (overtaken()) return Error(kCancelled);

  if (Status failure = runCmd(
          "ifconfig", {kDevice, kDeviceAddress, kDeviceAddress, "netmask", "255.255.0.0", "up"}))
    return failure->wrap("set tun ip");

  // Only cancellation comes back from addRoutes; a route that fails is logged and the tunnel still
  // comes up.
  if (Status cancelled = addRoutes(serverIP, gateway)) return cancelled;
  logLine("[VPN] Routes configured");
  return std::nullopt;
}

// The slot is filled under mu_ because isHealthy and killChild read it from other threads.
Status VpnManager::startChild(const std::string& program, const std::vector<std::string>& args,
                              std::optional<ChildProcess>& slot) {
  StartResult started = startProcess(binDir_ + "/" + program, args, binDir_);
  if (!started.child) return started.error;
  pid_t pid = started.child->pid();
  {
    std::lock_guard lock(mu_);
    slot = std::move(started.child);
  }
  logLine("[VPN] " + program + " started (pid=" + std::to_string(pid) + ")");
  return std::nullopt;
}

// A route whose listed addresses are not all dotted quads is skipped and logged, and the rest are
// still tried; a host name as server_ip skips only the first. The two /1 routes together cover all
// of IPv4 and are more specific than a default route, so they win without removing it, while the
// server's host route sends the proxy's own traffic through the gateway.
Status VpnManager::addRoutes(const std::string& serverIP, const std::string& gateway) {
  struct Route {
    std::vector<std::string> args;
    std::vector<std::string> addresses;  // those that must be IPv4 before route sees them
  };
  const Route routes[] = {
      {{"-n", "add", "-host", serverIP, gateway}, {serverIP, gateway}},
      {{"-n", "add", "-host", "8.8.8.8", gateway}, {gateway}},
      {{"-n", "add", "-host", "8.8.4.4", gateway}, {gateway}},
      {{"-n", "add", "-net", "0.0.0.0/1", kDeviceAddress}, {}},
      {{"-n", "add", "-net", "128.0.0.0/1", kDeviceAddress}, {}},
      // IPv6 does not go through the tunnel: refuse it at once, so that programs fall
      // back to IPv4 instead of going around the tunnel.
      {{"-n", "add", "-inet6", "-net", "::/1", "::1", "-reject"}, {}},
      {{"-n", "add", "-inet6", "-net", "8000::/1", "::1", "-reject"}, {}},
  };
  for (const auto& route : routes) {
    if (overtaken()) return Error(kCancelled);
    Status failure;
    for (const auto& address : route.addresses)
      if (!failure && !isDottedQuad(address))
        failure = Error("invalid IPv4 address \"" + address + "\"");
    if (!failure) failure = runCmd("route", route.args);
    if (failure)
      logLine("[VPN] route [" + joined(route.args) + "]: " + failure->message() + " (continuing)");
  }
  return std::nullopt;
}

// The monitor stops first, then routes, owned children and any process of those names go, and the
// record is removed last. Clearing serverIP_ makes a second cleanup skip the server route.
void VpnManager::cleanup() {
  std::shared_ptr<StopSignal> quit;
  std::string serverIP;
  {
    std::lock_guard lock(mu_);
    quit = std::exchange(healthQuit_, nullptr);
    serverIP = serverIP_;
  }
  if (quit) quit->fire();
  if (!serverIP.empty()) deleteRoutes(serverIP);
  killChild(tun2socksCmd_);
  killChild(ssCmd_);
  killProcess("tun2socks");
  killProcess("ssconnection");
  ::unlink(recordPath().c_str());
  std::lock_guard lock(mu_);
  serverIP_.clear();
  gateway_.clear();
}

std::string VpnManager::recordPath() const {
  return binDir_ + "/" + kTunnelRecordFile;
}

void VpnManager::RemoveLeftoverTunnel() {
  std::string path = recordPath();
  struct stat info {};
  // No record file means no leftover tunnel, and nothing is done.
  if (::lstat(path.c_str(), &info) != 0) return;
  std::optional<TunnelRecord> record;
  if (auto text = readPrivateFile(path, kMaxRecordSize)) record = decodeTunnelRecord(*text);
  // Without a readable record only the server's own route is unknown; everything else
  // a tunnel adds is the same every time.
  deleteRoutes(record ? record->serverIP : std::string());
  killProcess("tun2socks");
  killProcess("ssconnection");
  ::unlink(path.c_str());
  if (record)
    logLine("[VPN] Removed a tunnel left by an earlier run: server_ip=" + record->serverIP +
            " gateway=" + record->gateway);
  else
    logLine(
        "[VPN] Removed a tunnel left by an earlier run; its record was unreadable, so "
        "the route to its server was not removed");
}

// Each delete's result is ignored, so one missing route does not stop the others; only a dotted
// quad reaches route as a host.
void VpnManager::deleteRoutes(const std::string& serverIP) {
  runCmd("route", {"-n", "delete", "-net", "0.0.0.0/1", kDeviceAddress});
  runCmd("route", {"-n", "delete", "-net", "128.0.0.0/1", kDeviceAddress});
  if (isDottedQuad(serverIP)) runCmd("route", {"-n", "delete", "-host", serverIP});
  runCmd("route", {"-n", "delete", "-host", "8.8.8.8"});
  runCmd("route", {"-n", "delete", "-host", "8.8.4.4"});
  runCmd("route", {"-n", "delete", "-inet6", "-net", "::/1"});
  runCmd("route", {"-n", "delete", "-inet6", "-net", "8000::/1"});
}

// Swapping under the lock hands the child to one caller only, which kills it with mu_ released.
void VpnManager::killChild(std::optional<ChildProcess>& slot) {
  std::optional<ChildProcess> child;
  {
    std::lock_guard lock(mu_);
    child.swap(slot);
  }
  if (child) child->kill();
}

void VpnManager::startHealthCheck(std::shared_ptr<StopSignal> quit) {
  // The previous monitor was stopped by the tear-down that ended its tunnel.
  if (healthThread_.joinable()) healthThread_.join();
  try {
    healthThread_ = std::thread([this, quit = std::move(quit)] { monitorHealth(quit); });
  } catch (const std::system_error& e) {
    logLine("[VPN] Health monitor not started: " + e.code().message());
  }
}

void VpnManager::monitorHealth(const std::shared_ptr<StopSignal>& quit) {
  // tick advances by a fixed step from the start, so time spent in a check does not push later
  // checks back.
  auto tick = std::chrono::steady_clock::now();
  for (;;) {
    tick += kHealthInterval;
    if (quit->waitUntil(tick)) return;
    if (isHealthy()) continue;
    // Once the signal has fired a tear-down is already under way, so a failed check does not start
    // a second one.
    if (quit->fired()) return;
    logLine("[VPN] Health check failed, disconnecting");
    Disconnect();
    return;
  }
}

// The owned children are checked under mu_ first; then both names are looked up system-wide, and a
// lookup that cannot run counts as healthy.
bool VpnManager::isHealthy() {
  {
    std::lock_guard lock(mu_);
    if (ssCmd_ && ssCmd_->hasEnded()) return false;
    if (tun2socksCmd_ && tun2socksCmd_->hasEnded()) return false;
  }
  for (const char* program : {"ssconnection", "tun2socks"}) {
    std::optional<bool> running = findProcess(program);
    // Short of descriptors (a flood of clients, say): no reason to take a working
    // tunnel down; the next tick looks again.
    if (!running) {
      logLine("[VPN] Health check skipped: cannot run pgrep");
      return true;
    }
    if (!*running) return false;
  }
  return true;
}

}  // namespace tarnwick

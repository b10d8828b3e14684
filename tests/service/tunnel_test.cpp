// The tunnel of a real daemon process, built from the stand-ins of tests/sim: bring-up,
// tear-down, health monitor and a disconnect that overtakes a bring-up. Test names
// never contain the two program names in lower case: the daemon's `pkill -f` would
// find this test's own command line (--gtest_filter=...) and end it.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "daemon_harness.h"
#include "sim_kit.h"

namespace tarnwick::testing {
namespace {

using nlohmann::json;
using sim::SimDir;
using Lines = std::vector<std::string>;

// The server and gateway every connect sends unless a test overrides them. The route lists spell
// them out literally.
constexpr const char* kServerIp = "203.0.113.10";
constexpr const char* kGateway = "192.168.1.1";

const Lines kRouteAdds = {
    "route -n add -host 203.0.113.10 192.168.1.1",   "route -n add -host 8.8.8.8 192.168.1.1",
    "route -n add -host 8.8.4.4 192.168.1.1",        "route -n add -net 0.0.0.0/1 198.18.0.1",
    "route -n add -net 128.0.0.0/1 198.18.0.1",      "route -n add -inet6 -net ::/1 ::1 -reject",
    "route -n add -inet6 -net 8000::/1 ::1 -reject",
};
// Deletes run in a different order from the adds: the two IPv4 halves first, then the host routes,
// then IPv6.
const Lines kRouteDeletes = {
    "route -n delete -net 0.0.0.0/1 198.18.0.1",
    "route -n delete -net 128.0.0.0/1 198.18.0.1",
    "route -n delete -host 203.0.113.10",
    "route -n delete -host 8.8.8.8",
    "route -n delete -host 8.8.4.4",
    "route -n delete -inet6 -net ::/1",
    "route -n delete -inet6 -net 8000::/1",
};
// The entries sim_.routes() lists when every route is present, in the order it must return them
// for the equality checks. A '/' in a destination is written as '_'.
const Lines kAllRoutes = {"host-203.0.113.10",  "host-8.8.4.4",   "host-8.8.8.8",
                          "inet6-net-8000::_1", "inet6-net-::_1", "net-0.0.0.0_1",
                          "net-128.0.0.0_1"};

// A missing vpn_state shows as "?", so a malformed event still fails the comparison visibly.
Lines statesOf(const std::vector<json>& events) {
  Lines out;
  for (const auto& e : events) out.push_back(e.value("vpn_state", "?"));
  return out;
}

/// The events a client saw up to the response of one request, and that response.
struct Exchange {
  std::vector<json> events;
  json response;

  Lines states() const { return statesOf(events); }
};

// Each read gets only the time left, so the whole exchange shares one deadline. Events before the
// response are kept. An empty readLine or the deadline records a failure and returns what was
// seen.
Exchange readUntilResponse(Client& client, std::chrono::milliseconds limit) {
  Exchange exchange;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = client.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) break;
    json message = json::parse(*line);
    if (message.value("type", "") == "response") {
      exchange.response = message;
      return exchange;
    }
    exchange.events.push_back(message);
  }
  ADD_FAILURE() << "no response within the limit";
  return exchange;
}

/// The next `count` events (responses skipped), or fewer when `limit` passes first.
std::vector<json> readEvents(Client& client, std::size_t count, std::chrono::milliseconds limit) {
  std::vector<json> events;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Unlike readUntilResponse, running out of time is not a failure here; callers compare the count
  // themselves.
  while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
    auto line = client.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) break;
    json message = json::parse(*line);
    if (message.value("type", "") != "response") events.push_back(message);
  }
  return events;
}

/// True once no process's command line holds `name`, within `limit`.
bool goneWithin(const std::string& name, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The deadline is checked only while the name still matches, so a name already gone returns true
  // at once.
  while (isProcessRunning(name)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string text(const Status& status) {
  return status ? status->message() : "ok";
}

/// Child processes of `parent` that have ended and were never collected.
Lines defunctChildrenOf(pid_t parent) {
  Lines found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // pid (comm) state ppid ...; comm may hold blanks, so parse after the last ')'.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    char state = 0;
    pid_t ppid = 0;
    // Starting two bytes past the last ')' skips it and the following space, so state is the first
    // token and ppid the second.
    rest >> state >> ppid;
    // 'Z' marks a process that has ended but was not yet waited for by its parent.
    if (state == 'Z' && ppid == parent) found.push_back(stat);
  }
  return found;
}

class TunnelTest : public ::testing::Test {
 protected:
  // The client is created only after the daemon listens, so its connection cannot race the
  // daemon's start.
  void startDaemon() {
    daemon_.emplace(dir_);
    ASSERT_TRUE(daemon_->waitUntilListening());
    client_.emplace();
  }

  /// A config whose Shadowsocks server need not exist: ss-local listens regardless.
  static json unusedServerConfig() {
    return {
        {"server", "127.0.0.1"}, {"port", 1}, {"password", "secret"}, {"method", "aes-256-gcm"}};
  }

  void sendConnect(Client& client, const json& config, const std::string& serverIp = kServerIp,
                   const std::string& gateway = kGateway) {
    json request = {{"type", "connect"},
                    {"id", "c1"},
                    {"config", config},
                    {"server_ip", serverIp},
                    {"gateway", gateway}};
    client.send(request.dump() + "\n");
  }

  // The 60 second limit leaves room for a bring-up that includes the 20 second port wait and the
  // 15 second device wait.
  Exchange connect(const json& config, const std::string& serverIp = kServerIp) {
    sendConnect(*client_, config, serverIp);
    return readUntilResponse(*client_, 60s);
  }

  Exchange disconnect(Client& client) {
    client.send(R"({"type":"disconnect","id":"d1"})"
                "\n");
    return readUntilResponse(client, 30s);
  }

  /// The recorded calls, without the polls of `ifconfig utun98`.
  Lines calls() const {
    Lines out;
    // A bare ifconfig utun98 is the polling query. Dropping it keeps expected call lists
    // independent of how often the daemon polled.
    for (auto& line : sim_.calls())
      if (line != "ifconfig utun98") out.push_back(line);
    return out;
  }

  Lines callsStartingWith(const std::string& prefix) const {
    Lines out;
    // rfind from position 0 acts as a prefix test.
    for (auto& line : calls())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  /// The daemon's log lines tagged [VPN], each without its date/time/source prefix.
  Lines vpnLog() const {
    Lines out;
    std::istringstream in(dir_.log());
    for (std::string line; std::getline(in, line);) {
      // Everything before the tag is the timestamp and source location, which change from run to
      // run.
      auto tag = line.find("[VPN] ");
      if (tag != std::string::npos) out.push_back(line.substr(tag));
    }
    return out;
  }

  std::string recordPath() const { return dir_.dir() + "/tunnel-record.json"; }

  /// After a tear-down: nothing of the tunnel is left.
  void expectNothingLeft() {
    // symlink_status makes a dangling symbolic link at the record path also count as left behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(recordPath())));
    EXPECT_FALSE(isProcessRunning("ssconnection"));
    EXPECT_FALSE(isProcessRunning("tun2socks"));
    EXPECT_EQ(sim_.routes(), Lines{});
    // The daemon must have waited for every child it started, including those ended during
    // tear-down.
    EXPECT_EQ(defunctChildrenOf(daemon_->pid()), Lines{});
  }

  // A separate short-lived client, so the probe's response cannot mix with events the main client
  // has yet to read.
  std::string status() {
    Client probe;
    probe.send(R"({"type":"status","id":"s"})"
               "\n");
    return readUntilResponse(probe, 5s).response.value("vpn_state", "?");
  }

  DaemonDir dir_;
  // A reference into dir_, valid because dir_ is declared, and so built, first.
  const SimDir& sim_ = dir_.sim();
  // Optional so startDaemon can create or replace the daemon and its client after a test has
  // planted its files.
  std::optional<DaemonProcess> daemon_;
  std::optional<Client> client_;
};

TEST_F(TunnelTest, ConnectsThroughShadowsocksAndTearsEverythingDown) {
  // A core left behind by an earlier daemon process.
  std::filesystem::create_directory(dir_.root() + "/old");
  // sleep under the name ssconnection gives the daemon a process its name lookup will find.
  std::filesystem::create_symlink("/bin/sleep", dir_.root() + "/old/ssconnection");
  StartResult leftover = startProcess(dir_.root() + "/old/ssconnection", {"300"}, dir_.root());
  ASSERT_TRUE(leftover.child);

  // A quote, a backslash, a tab and non-ASCII bytes check that the password reaches the core
  // unchanged through the YAML quoting.
  const std::string password = "p\"a\\s\ts-\xc3\xa9\xe6\x97\xa5";
  sim::ShadowsocksServer server(sim_, password);
  sim::HttpServer web("hello through the tunnel");
  startDaemon();

  Exchange up = connect({{"server", "127.0.0.1"},
                         {"port", server.port()},
                         {"password", password},
                         {"method", "aes-256-gcm"}});
  EXPECT_EQ(up.states(), (Lines{"connecting", "connected"}));
  EXPECT_EQ(up.response.value("success", false), true) << up.response;
  EXPECT_EQ(up.response.value("vpn_state", ""), "connected");
  // Connecting ended the leftover core with SIGTERM.
  EXPECT_EQ(text(leftover.child->wait()), "signal: terminated");

  // The core read back exactly the password sent, and relays through the server.
  EXPECT_EQ(json::parse(sim_.read("ssconnection-read.json"))["password"], password);
  // 10809 is the mixed-port the rendered config uses when no socks_port is given.
  CommandResult fetched = sim::fetchThroughSocks(10809, web.port());
  EXPECT_EQ(fetched.output, "hello through the tunnel") << text(fetched.error);
  for (const auto& written : {dir_.dir() + "/ss-config.yaml", recordPath()}) {
    struct stat info {};
    ASSERT_EQ(::stat(written.c_str(), &info), 0) << written;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << written;
  }
  // The record holds the server and gateway, which a later daemon needs to remove the server's
  // host route.
  EXPECT_EQ(json::parse(readFile(recordPath())),
            json({{"server_ip", kServerIp}, {"gateway", kGateway}}));

  // Start order is core, forwarder, interface address, then routes. The log below shows the
  // forwarder starts only after the SOCKS port answered.
  Lines expected = {
      "ssconnection -d " + dir_.dir(),
      "tun2socks -device utun98 -proxy socks5://127.0.0.1:10809 -loglevel error -mtu 1400",
      "ifconfig utun98 198.18.0.1 198.18.0.1 netmask 255.255.0.0 up",
  };
  expected.insert(expected.end(), kRouteAdds.begin(), kRouteAdds.end());
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(sim_.routes(), kAllRoutes);

  Lines log = vpnLog();
  ASSERT_EQ(log.size(), 5u) << dir_.log();
  EXPECT_TRUE(std::regex_match(log[0], std::regex(R"(\[VPN\] ssconnection started \(pid=\d+\))")));
  EXPECT_EQ(log[1], "[VPN] SOCKS5 port ready");
  EXPECT_TRUE(std::regex_match(log[2], std::regex(R"(\[VPN\] tun2socks started \(pid=\d+\))")));
  EXPECT_EQ(log[3], "[VPN] utun98 interface ready");
  EXPECT_EQ(log[4], "[VPN] Routes configured");

  Exchange down = disconnect(*client_);
  EXPECT_EQ(down.states(), (Lines{"disconnecting", "disconnected"}));
  // A requested tear-down carries no reason; only a failed bring-up attaches one.
  for (const auto& event : down.events) EXPECT_FALSE(event.contains("reason")) << event;
  EXPECT_EQ(callsStartingWith("route -n delete"), kRouteDeletes);
  expectNothingLeft();
  EXPECT_EQ(vpnLog().size(), 5u) << "the tear-down logs nothing";
}

TEST_F(TunnelTest, FailedOrInvalidRoutesAreLoggedAndSkipped) {
  std::filesystem::create_directories(sim_.path() + "/routes");
  std::ofstream(sim_.path() + "/routes/host-8.8.8.8") << "192.168.1.1\n";
  sim_.setSwitch("fail-route-add-inet6-net-::_1");
  startDaemon();

  Exchange up = connect(unusedServerConfig(), "203.0.113.256");
  EXPECT_EQ(up.response.value("success", false), true) << up.response;
  Lines log = vpnLog();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "[VPN] route [-n add -host 203.0.113.256 192.168.1.1]: invalid IPv4 "
                      "address \"203.0.113.256\" (continuing)"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "[VPN] route [-n add -host 8.8.8.8 192.168.1.1]: exit status 1 (continuing)"),
            log.end());
  EXPECT_NE(
      std::find(log.begin(), log.end(),
                "[VPN] route [-n add -inet6 -net ::/1 ::1 -reject]: exit status 1 (continuing)"),
      log.end());
  EXPECT_EQ(log.back(), "[VPN] Routes configured");
  // Every add except the invalid server route still ran, in order, so a failure does not stop the
  // sequence.
  EXPECT_EQ(callsStartingWith("route -n add"), (Lines(kRouteAdds.begin() + 1, kRouteAdds.end())));

  disconnect(*client_);
  // The invalid address never reaches route, not even for its deletion.
  Lines deletes = callsStartingWith("route -n delete");
  // Seven deletes minus the one for the invalid host route.
  EXPECT_EQ(deletes.size(), 6u);
  EXPECT_EQ(std::count(deletes.begin(), deletes.end(), "route -n delete -host 203.0.113.256"), 0);
  expectNothingLeft();
}

/// One step of the bring-up made to fail, and the text the clients must see.
struct FailingStep {
  std::string name;
  // breakIt plants the fault before the daemon starts. error builds the expected message, which
  // needs the daemon directory for its paths.
  std::function<void(const DaemonDir&, const SimDir&)> breakIt;
  std::function<std::string(const DaemonDir&)> error;
};

// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const FailingStep& step, std::ostream* out) {
  *out << step.name;
}

class FailingStepTest : public TunnelTest, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(FailingStepTest, EndsTheBringUpWithItsWrappedError) {
  GetParam().breakIt(dir_, sim_);
  startDaemon();
  Client other;
  // A second, idle client shows that state events reach every registered client, not only the
  // requester.
  other.waitUntilRegistered();

  Exchange up = connect(unusedServerConfig());
  std::string error = GetParam().error(dir_);
  EXPECT_EQ(up.response.value("success", true), false);
  EXPECT_EQ(up.response.value("error", ""), error);
  EXPECT_EQ(up.response.value("vpn_state", ""), "disconnected");
  // A failed bring-up goes straight from connecting to disconnected, with the wrapped error as the
  // last event's reason.
  EXPECT_EQ(up.states(), (Lines{"connecting", "disconnected"}));
  ASSERT_EQ(up.events.size(), 2u);
  EXPECT_EQ(up.events[1].value("reason", ""), error);
  EXPECT_EQ(statesOf(readEvents(other, 2, 5s)), (Lines{"connecting", "disconnected"}));

  // Each step fails before any route is added, so nothing needs deleting.
  EXPECT_EQ(callsStartingWith("route -n add"), Lines{});
  expectNothingLeft();
  EXPECT_EQ(status(), "disconnected");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailingStepTest,
    ::testing::Values(
        FailingStep{"WriteConfig",
                    [](const DaemonDir& dir, const SimDir&) {
                      // A directory with contents in the config's place makes the final rename
                      // fail.
                      std::filesystem::create_directories(dir.dir() + "/ss-config.yaml/in-the-way");
                    },
                    [](const DaemonDir& dir) {
                      return "write config: rename " + dir.dir() +
                             "/ss-config.yaml: Is a directory";
                    }},
        FailingStep{"StartCore",
                    [](const DaemonDir& dir, const SimDir&) {
                      // Removing the core program makes its start fail with ENOENT, prefixed by
                      // the step name.
                      std::filesystem::remove(dir.dir() + "/ssconnection");
                    },
                    [](const DaemonDir& dir) {
                      return "start ssconnection: " + dir.dir() +
                             "/ssconnection: No such file or directory";
                    }},
        FailingStep{
            "SocksPort",
            [](const DaemonDir&, const SimDir& sim) { sim.setSwitch("ssconnection-no-port"); },
            [](const DaemonDir&) {
              // The wait limits are part of the expected text: 20 s for the port and 15 s for the
              // interface.
              return std::string("socks port: port 10809 not ready after 20s");
            }},
        FailingStep{"StartForwarder",
                    [](const DaemonDir& dir, const SimDir&) {
                      std::filesystem::remove(dir.dir() + "/tun2socks");
                    },
                    [](const DaemonDir& dir) {
                      return "start tun2socks: " + dir.dir() +
                             "/tun2socks: No such file or directory";
                    }},
        FailingStep{
            "TunInterface",
            [](const DaemonDir&, const SimDir& sim) { sim.setSwitch("tun2socks-no-device"); },
            [](const DaemonDir&) {
              return std::string("tun interface: TUN interface utun98 not ready after 15s");
            }},
        FailingStep{"SetTunIp",
                    [](const DaemonDir&, const SimDir& sim) { sim.setSwitch("fail-ifconfig-set"); },
                    [](const DaemonDir&) { return std::string("set tun ip: exit status 1"); }}),
    [](const auto& info) { return info.param.name; });

/// A child killed from outside, by the name pkill finds it under.
class BrokenChildTest : public TunnelTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(BrokenChildTest, IsFoundAtTheNextHealthTick) {
  startDaemon();
  ASSERT_EQ(connect(unusedServerConfig()).response.value("success", false), true);

  // The child is killed from outside the daemon, so only the health check can notice it, at the
  // next tick.
  runCmd("pkill", {"-KILL", "-f", GetParam()});
  // The first tick comes 15 seconds after the tunnel came up.
  std::vector<json> events = readEvents(*client_, 2, 20s);
  EXPECT_EQ(statesOf(events), (Lines{"disconnecting", "disconnected"}));
  // A tear-down started by the health check carries no reason either.
  for (const auto& event : events) EXPECT_FALSE(event.contains("reason")) << event;
  EXPECT_EQ(vpnLog().back(), "[VPN] Health check failed, disconnecting");
  EXPECT_EQ(callsStartingWith("route -n delete"), kRouteDeletes);
  expectNothingLeft();
  EXPECT_EQ(status(), "disconnected");
}

INSTANTIATE_TEST_SUITE_P(Children, BrokenChildTest, ::testing::Values("ssconnection", "tun2socks"),
                         [](const auto& info) {
                           return info.param == "ssconnection" ? "Core" : "Forwarder";
                         });

/// Where the bring-up is held up when the disconnect arrives.
class OvertakenBringUpTest : public TunnelTest,
                             public ::testing::WithParamInterface<std::string> {};

TEST_P(OvertakenBringUpTest, EndsWithoutRoutesAndWithOnlyTheDisconnectEvents) {
  sim_.setSwitch(GetParam());
  startDaemon();
  Client other;
  other.waitUntilRegistered();
  sendConnect(*client_, unusedServerConfig());
  // Waiting for the start line lands the disconnect while the bring-up is held in the port wait or
  // the device wait.
  std::string awaited = GetParam() == "ssconnection-no-port" ? "[VPN] ssconnection started"
                                                             : "[VPN] tun2socks started";
  ASSERT_TRUE(dir_.waitForLog(awaited));

  // The disconnect comes from the other client, so both clients' event streams are checked.
  Exchange down = disconnect(other);
  EXPECT_EQ(down.response.value("success", false), true);
  // The other client was registered before the connect, so it saw connecting ahead of the
  // tear-down events.
  EXPECT_EQ(down.states(), (Lines{"connecting", "disconnecting", "disconnected"}));

  Exchange up = readUntilResponse(*client_, 10s);
  EXPECT_EQ(up.states(), (Lines{"connecting", "disconnecting", "disconnected"}));
  EXPECT_EQ(up.response.value("success", true), false);
  // The overtaken connect is answered only after the tear-down, with a fixed cancellation error
  // and no reason on its events.
  EXPECT_EQ(up.response.value("error", ""), "cancelled by disconnect");
  EXPECT_EQ(up.response.value("vpn_state", ""), "disconnected");
  for (const auto& event : up.events) EXPECT_FALSE(event.contains("reason")) << event;

  EXPECT_EQ(callsStartingWith("route -n add"), Lines{});
  expectNothingLeft();
  EXPECT_EQ(status(), "disconnected");
  EXPECT_TRUE(client_->silentFor(1s)) << "no late event from the overtaken bring-up";
}

INSTANTIATE_TEST_SUITE_P(Waits, OvertakenBringUpTest,
                         ::testing::Values("ssconnection-no-port", "tun2socks-no-device"),
                         [](const auto& info) {
                           return info.param == "ssconnection-no-port" ? "WaitingForPort"
                                                                       : "WaitingForDevice";
                         });

TEST_F(TunnelTest, TerminationDuringBringUpLeavesNothing) {
  sim_.setSwitch("ssconnection-no-port");
  startDaemon();
  sendConnect(*client_, unusedServerConfig());
  ASSERT_TRUE(dir_.waitForLog("[VPN] ssconnection started"));

  // SIGTERM during the port wait still tears down the half-built tunnel and announces it before a
  // clean exit.
  daemon_->signal(SIGTERM);
  EXPECT_EQ(statesOf(readEvents(*client_, 3, 10s)),
            (Lines{"connecting", "disconnecting", "disconnected"}));
  EXPECT_EQ(daemon_->waitForExit(), 0);
  EXPECT_FALSE(isProcessRunning("ssconnection"));
  EXPECT_FALSE(isProcessRunning("tun2socks"));
}

TEST_F(TunnelTest, ANewDaemonTakesDownWhatAKilledOneLeftBehind) {
  startDaemon();
  ASSERT_EQ(connect(unusedServerConfig()).response.value("success", false), true);
  // SIGKILL leaves the routes, the record and both children in place for the next daemon to find.
  daemon_->signal(SIGKILL);
  ASSERT_TRUE(daemon_->waitForExit());
  ASSERT_EQ(sim_.routes(), kAllRoutes);
  ASSERT_TRUE(isProcessRunning("ssconnection"));
  ASSERT_TRUE(isProcessRunning("tun2socks"));

  startDaemon();
  // Cleanup happens at startup: the routes are already gone once the new daemon listens.
  EXPECT_EQ(sim_.routes(), Lines{});
  // They were asked to end (not our children any more, so not waited for by the daemon).
  EXPECT_TRUE(goneWithin("ssconnection", kPatience));
  EXPECT_TRUE(goneWithin("tun2socks", kPatience));
  EXPECT_FALSE(std::filesystem::exists(recordPath()));
  Lines log = vpnLog();
  // The record's values are logged exactly once, then the record is removed.
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "[VPN] Removed a tunnel left by an earlier run: server_ip=203.0.113.10 "
                       "gateway=192.168.1.1"),
            1);
  EXPECT_EQ(status(), "disconnected");

  // After the cleanup, a fresh bring-up works as usual.
  Exchange up = connect(unusedServerConfig());
  EXPECT_EQ(up.states(), (Lines{"connecting", "connected"}));
  EXPECT_EQ(sim_.routes(), kAllRoutes);
}

TEST_F(TunnelTest, AnUnreadableRecordStillTakesDownTheRoutesEveryTunnelAdds) {
  // Three unreadable records: truncated JSON, a symbolic link to another file, and a file owned by
  // another uid. These are the kinds the private-file read refuses.
  const std::function<void(const std::string& record, const std::string& victim)> plants[] = {
      [](auto& record, auto&) { std::ofstream(record) << R"({"server_ip":"203.0.1)"; },
      [](auto& record, auto& victim) { std::filesystem::create_symlink(victim, record); },
      [](auto& record, auto&) {
        std::ofstream(record) << R"({"server_ip":"203.0.113.10","gateway":"192.168.1.1"})";
        ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0);
      },
  };
  std::string victim = dir_.root() + "/victim";
  const std::string kVictimText = R"({"server_ip":"203.0.113.10","gateway":"192.168.1.1"})";
  for (std::size_t i = 0; i < std::size(plants); ++i) {
    SCOPED_TRACE(i);
    std::filesystem::create_directories(sim_.path() + "/routes");
    // Every route file is planted, as if a tunnel had been up.
    for (const auto& route : kAllRoutes) std::ofstream(sim_.path() + "/routes/" + route) << "x\n";
    std::ofstream(victim) << kVictimText;
    plants[i](recordPath(), victim);

    startDaemon();
    // The server's own route is the one thing only a readable record could name.
    EXPECT_EQ(sim_.routes(), Lines{"host-203.0.113.10"});
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(recordPath())));
    // The symbolic link was removed, not followed: its target keeps its text.
    EXPECT_EQ(readFile(victim), kVictimText);
    EXPECT_TRUE(
        dir_.waitForLog("[VPN] Removed a tunnel left by an earlier run; its record was "
                        "unreadable, so the route to its server was not removed"));
    // Destroying this case's daemon and removing its log lets the next case's waitForLog see only
    // its own run.
    daemon_.reset();
    std::filesystem::remove(dir_.dir() + "/tarnwick-daemon.log");
  }
}

TEST_F(TunnelTest, AFloodThatTakesEveryDescriptorDoesNotTakeTheTunnelDown) {
  startDaemon();
  ASSERT_EQ(connect(unusedServerConfig()).response.value("success", false), true);
  // The daemon gets 32 descriptors, set from outside after the tunnel is up, so the 64 clients
  // below exhaust them.
  rlimit limit{32, 32};
  ASSERT_EQ(::prlimit(daemon_->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  {
    std::vector<std::unique_ptr<Client>> flood;
    for (int i = 0; i < 64; ++i) flood.push_back(std::make_unique<Client>());
    // Running out of descriptors is logged and paused on; the daemon keeps running.
    ASSERT_TRUE(dir_.waitForLog("Too many open files (pausing)"));
    // The next health check cannot run pgrep; it must not count that against the tunnel.
    EXPECT_TRUE(dir_.waitForLog("[VPN] Health check skipped: cannot run pgrep", 30s));
  }
  // The flood's clients close at the end of the block, so descriptors come back and the status
  // probe can connect to a tunnel that stayed up.
  EXPECT_EQ(status(), "connected");
  Lines log = vpnLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "[VPN] Health check failed, disconnecting"), 0);
}

TEST_F(TunnelTest, TerminationRefusesEveryConnectThatComesAfterIt) {
  startDaemon();
  ASSERT_EQ(connect(unusedServerConfig()).response.value("success", false), true);

  // Another client asks to connect again and again, each time its answer has come, until
  // the daemon is gone: no bring-up may start behind the shutdown's tear-down.
  std::atomic<int> answers = 0;
  Lines refusals;
  // refusals is written only by this thread and read after join. answers is atomic because the
  // main thread polls it meanwhile.
  std::thread insistent([&] {
    Client other;
    try {
      for (;;) {
        sendConnect(other, unusedServerConfig());
        std::optional<std::string> line;
        // Skips events until a line holding a response. An empty readLine ends the thread.
        while ((line = other.readLine(30s)) && line->find("\"response\"") == std::string::npos) {
        }
        if (!line) return;
        refusals.push_back(json::parse(*line).value("error", "none"));
        ++answers;
      }
    } catch (const std::runtime_error&) {
      // the daemon has gone
    }
  });
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The signal is sent only after at least one answer, so the first refusal came while the tunnel
  // was up.
  while (answers == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  daemon_->signal(SIGTERM);
  EXPECT_EQ(daemon_->waitForExit(30s), 0);
  insistent.join();
  // The first answer meets a live tunnel. Later ones may meet the tear-down or the shutdown
  // itself.
  EXPECT_EQ(refusals.front(), "already connected");
  for (const auto& refusal : refusals)
    EXPECT_TRUE(refusal == "already connected" || refusal == "already disconnecting" ||
                refusal == "shutting down")
        << refusal;
  EXPECT_EQ(sim_.routes(), Lines{});
  EXPECT_FALSE(isProcessRunning("ssconnection"));
  EXPECT_FALSE(isProcessRunning("tun2socks"));
}

TEST_F(TunnelTest, TerminationDuringATearDownWaitsForIt) {
  startDaemon();
  ASSERT_EQ(connect(unusedServerConfig()).response.value("success", false), true);

  client_->send(R"({"type":"disconnect","id":"d1"})"
                "\n");
  // Waiting for disconnecting makes the signal land in the middle of the tear-down.
  EXPECT_EQ(statesOf(readEvents(*client_, 1, 10s)), Lines{"disconnecting"});
  // The signal finds the tear-down under way; shutdown must not cut it short.
  daemon_->signal(SIGTERM);
  EXPECT_EQ(daemon_->waitForExit(), 0);
  EXPECT_EQ(sim_.routes(), Lines{});
  // The full delete list shows every step of the tear-down still ran.
  EXPECT_EQ(callsStartingWith("route -n delete"), kRouteDeletes);
  EXPECT_FALSE(isProcessRunning("ssconnection"));
  EXPECT_FALSE(isProcessRunning("tun2socks"));
}

}  // namespace
}  // namespace tarnwick::testing

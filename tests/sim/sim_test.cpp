// The stand-ins themselves, where a fault in them would make daemon tests lie.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim_kit.h"

namespace tarnwick::sim {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Turns a Status into plain text for comparisons: an empty one becomes "ok", and an exit code of 1
// becomes "exit status 1".
std::string text(const Status& status) {
  return status ? status->message() : "ok";
}

class StandInTest : public ::testing::Test {
 protected:
  // Runs before each test, with each test's own SimDir, so commands find the simulated programs
  // and log into this test's directory.
  void SetUp() override { useSimulatedSystem(sim_); }

  CommandResult route(const std::vector<std::string>& args) { return runCmdOutput("route", args); }

  ChildProcess startForwarder() {
    // These arguments must match the call line that DeviceExistsExactlyWhileTheForwarderRuns looks
    // for.
    StartResult started = startProcess(kTun2socks,
                                       {"-device", "utun98", "-proxy", "socks5://127.0.0.1:10809",
                                        "-loglevel", "error", "-mtu", "1400"},
                                       sim_.path());
    EXPECT_TRUE(started.child) << text(started.error);
    return std::move(*started.child);
  }

  SimDir sim_;
};

TEST_F(StandInTest, RouteTableBehavesLikeTheKernelOne) {
  struct Step {
    std::vector<std::string> args;
    std::string status;
    std::string output;
  };
  // Each step gives the expected status and output: a second add of the same host fails with "File
  // exists" and exit 1, deleting an absent host exits 1, an empty host exits 68, -blackhole exits
  // 64, and an IPv4 gateway for ::/1 exits 68.
  const Step steps[] = {
      {{"-n", "add", "-host", "203.0.113.10", "192.168.1.1"},
       "ok",
       "add host 203.0.113.10: gateway 192.168.1.1\n"},
      {{"-n", "add", "-host", "203.0.113.10", "192.168.1.1"},
       "exit status 1",
       "add host 203.0.113.10: gateway 192.168.1.1: File exists\n"},
      {{"-n", "add", "-net", "0.0.0.0/1", "198.18.0.1"},
       "ok",
       "add net 0.0.0.0: gateway 198.18.0.1\n"},
      {{"-n", "delete", "-host", "8.8.8.8"},
       "exit status 1",
       "delete host 8.8.8.8: not in table\n"},
      {{"-n", "delete", "-host", "203.0.113.10"}, "ok", "delete host 203.0.113.10\n"},
      {{"-n", "add", "-host", "", "192.168.1.1"}, "exit status 68", ""},
      {{"-n", "add", "-inet6", "-net", "::/1", "::1", "-reject"},
       "ok",
       "add net ::/1: gateway ::1\n"},
      {{"-n", "add", "-inet6", "-net", "8000::/1", "::1", "-reject"},
       "ok",
       "add net 8000::/1: gateway ::1\n"},
      {{"-n", "delete", "-inet6", "-net", "8000::/1"}, "ok", "delete net 8000::/1\n"},
      {{"-n", "add", "-inet6", "-net", "::/1", "::1", "-blackhole"}, "exit status 64", ""},
      {{"-n", "add", "-net", "::/1", "198.18.0.1"}, "exit status 68", ""},
  };
  for (const auto& step : steps) {
    CommandResult result = route(step.args);
    EXPECT_EQ(text(result.error), step.status) << step.args[1] << " " << step.args[3];
    EXPECT_EQ(result.output, step.output);
  }
  // Four adds succeeded and two were deleted, leaving these two entries; a "/" in the prefix
  // becomes "_" in the entry name.
  EXPECT_EQ(sim_.routes(), (Lines{"inet6-net-::_1", "net-0.0.0.0_1"}));
  EXPECT_EQ(sim_.calls().front(), "route -n add -host 203.0.113.10 192.168.1.1");
  // Failed calls are logged too, so the log has exactly one line per step.
  EXPECT_EQ(sim_.calls().size(), std::size(steps));

  sim_.setSwitch("fail-route-add-host-8.8.8.8");
  EXPECT_EQ(text(route({"-n", "add", "-host", "8.8.8.8", "192.168.1.1"}).error), "exit status 1");
  EXPECT_EQ(sim_.routes(), (Lines{"inet6-net-::_1", "net-0.0.0.0_1"}));
}

TEST_F(StandInTest, DeviceExistsExactlyWhileTheForwarderRuns) {
  // No device exists before the forwarder starts.
  EXPECT_EQ(text(runCmd("ifconfig", {"utun98"})), "exit status 1");

  ChildProcess forwarder = startForwarder();
  ASSERT_EQ(text(waitForTunInterface("utun98", 5s)), "ok");
  EXPECT_EQ(runCmdOutput("ifconfig", {"utun98"}).output,
            "utun98: flags=8051<UP,POINTOPOINT,RUNNING,MULTICAST> mtu 1400\n");
  EXPECT_EQ(text(runCmd("ifconfig",
                        {"utun98", "198.18.0.1", "198.18.0.1", "netmask", "255.255.0.0", "up"})),
            "ok");
  // After the address is set, ifconfig also lists it, with the netmask printed in hex.
  EXPECT_EQ(runCmdOutput("ifconfig", {"utun98"}).output,
            "utun98: flags=8051<UP,POINTOPOINT,RUNNING,MULTICAST> mtu 1400\n"
            "\tinet 198.18.0.1 --> 198.18.0.1 netmask 0xffff0000\n");

  // Gone with SIGKILL already, before anyone has collected the dead forwarder.
  ::kill(forwarder.pid(), SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // runCmd gives an empty Status on success, so this polls while the device is still reported, for
  // at most 5 seconds.
  while (!runCmd("ifconfig", {"utun98"}) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(text(runCmd("ifconfig", {"utun98"})), "exit status 1");
  EXPECT_NE(std::find(sim_.calls().begin(), sim_.calls().end(),
                      "tun2socks -device utun98 -proxy socks5://127.0.0.1:10809 -loglevel "
                      "error -mtu 1400"),
            sim_.calls().end());
}

TEST_F(StandInTest, SwitchesBreakDeviceAndAddress) {
  // With this switch the forwarder keeps running but never creates the device, so the wait reports
  // a timeout rather than an early exit.
  sim_.setSwitch("tun2socks-no-device");
  ChildProcess forwarder = startForwarder();
  EXPECT_EQ(text(waitForTunInterface("utun98", 1s)), "TUN interface utun98 not ready after 1s");
  EXPECT_FALSE(forwarder.hasEnded());
  forwarder.kill();

  // The no-device switch is removed so the next forwarder creates the device; the new switch then
  // makes address assignment fail with exit 1.
  std::remove((sim_.path() + "/tun2socks-no-device").c_str());
  sim_.setSwitch("fail-ifconfig-set");
  forwarder = startForwarder();
  ASSERT_EQ(text(waitForTunInterface("utun98", 5s)), "ok");
  EXPECT_EQ(text(runCmd("ifconfig",
                        {"utun98", "198.18.0.1", "198.18.0.1", "netmask", "255.255.0.0", "up"})),
            "exit status 1");
}

class CoreStandInTest : public StandInTest {
 protected:
  /// Writes the core's configuration with `password` given as a YAML scalar.
  void writeConfig(int mixedPort, int serverPort, const std::string& passwordScalar) {
    // The password is written exactly as given, so the caller decides the quoting and escapes of
    // the YAML scalar.
    std::ofstream(sim_.path() + "/ss-config.yaml")
        << "mixed-port: " << mixedPort << "\nallow-lan: false\nmode: global\n"
        << "log-level: error\n\nproxies:\n  - name: tarnwick\n    type: ss\n"
        << "    server: \"127.0.0.1\"\n    port: " << serverPort
        << "\n    cipher: \"aes-256-gcm\"\n    password: " << passwordScalar << "\n";
  }

  ChildProcess startCore() {
    StartResult started = startProcess(kSsconnection, {"-d", sim_.path()}, sim_.path());
    EXPECT_TRUE(started.child) << text(started.error);
    return std::move(*started.child);
  }
};

TEST_F(CoreStandInTest, RelaysThroughShadowsocksAndTakesItsRelayDownWithIt) {
  // The password holds a quote, a backslash, a tab and non-ASCII UTF-8 bytes, so both YAML
  // escaping and JSON output are exercised.
  const std::string password = "p\"a\\s\ts-\xc3\xa9\xe6\x97\xa5";
  ShadowsocksServer server(sim_, password);
  HttpServer web("hello through the tunnel");
  int mixedPort = freePort();
  // The escapes in this double-quoted scalar must decode to the same string as password, which is
  // checked through the recorded JSON below.
  writeConfig(mixedPort, server.port(), R"("p\"a\\s\ts-\u00e9日")");

  ChildProcess core = startCore();
  ASSERT_TRUE(waitForListener(mixedPort));
  // The configured proxy points at the ss-server, so the body arrives only if the SOCKS request is
  // relayed through it.
  CommandResult fetched = fetchThroughSocks(mixedPort, web.port());
  EXPECT_EQ(text(fetched.error), "ok");
  EXPECT_EQ(fetched.output, "hello through the tunnel");
  EXPECT_EQ(nlohmann::json::parse(sim_.read("ssconnection-read.json"))["password"], password);
  EXPECT_TRUE(isProcessRunning("ssconnection"));

  // The relay dies with the core: its listener closes. (It is reparented to this test,
  // PID 1 of the namespace, which does not collect it, so pgrep would still list it.)
  core.kill();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // waitForPort gives an empty Status while something still accepts, so this loops until the
  // listener closes or 5 seconds pass.
  while (waitForPort(mixedPort, 1s) == std::nullopt && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(waitForPort(mixedPort, 1s));
}

TEST_F(CoreStandInTest, SwitchesKeepThePortClosedOrEndTheCore) {
  int mixedPort = freePort();
  // No process listens on the second free port, but the core should never try to reach it.
  writeConfig(mixedPort, freePort(), "\"secret\"");
  // The no-port switch keeps the listener closed, and the exit-after switch makes the core end
  // without being killed.
  sim_.setSwitch("ssconnection-no-port");
  sim_.setSwitch("ssconnection-exit-after", "1");
  ChildProcess core = startCore();
  EXPECT_EQ(text(waitForPort(mixedPort, 1s)),
            "port " + std::to_string(mixedPort) + " not ready after 1s");
  // An "ok" result means the core ended with a clean exit.
  EXPECT_EQ(text(core.wait()), "ok");
}

}  // namespace
}  // namespace tarnwick::sim

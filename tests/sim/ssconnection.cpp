// Stand-in for the proxy core, used by the daemon's tests.
//
//   ssconnection -d DIR
//
// Reads DIR/ss-config.yaml as a Clash-format core would, writes what it understood to
// $TARNWICK_SIM_DIR/ssconnection-read.json (so tests can check the file round-trips),
// and serves SOCKS5 on 127.0.0.1:<mixed-port> through the file's Shadowsocks server by
// running the real Shadowsocks client ss-local as its child. ss-local dies with it,
// also when it is killed by SIGKILL. ss-local's command line names only its own
// configuration file, so `pgrep -f ssconnection` finds this program alone.
//
// Switches (files in $TARNWICK_SIM_DIR):
//   ssconnection-no-port     never open the port
//   ssconnection-exit-after  holds N: end by itself after N seconds

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "stand_in.h"

using tarnwick::sim::StandIn;

namespace {

struct CoreConfig {
  int mixedPort = 0;
  std::string server;
  int port = 0;
  std::string cipher;
  std::string password;
};

CoreConfig readConfig(const std::string& file) {
  YAML::Node root = YAML::LoadFile(file);
  YAML::Node proxy = root["proxies"][0];
  return {root["mixed-port"].as<int>(), proxy["server"].as<std::string>(), proxy["port"].as<int>(),
          proxy["cipher"].as<std::string>(), proxy["password"].as<std::string>()};
}

bool writeFile(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(fd) == 0 && ok;
}

std::string toJson(const CoreConfig& config, bool forSsLocal) {
  nlohmann::json json;
  if (forSsLocal) {
    json = {{"server", config.server},
            {"server_port", config.port},
            {"local_address", "127.0.0.1"},
            {"local_port", config.mixedPort},
            {"password", config.password},
            {"method", config.cipher},
            {"timeout", 60}};
  } else {
    json = {{"mixed-port", config.mixedPort},
            {"server", config.server},
            {"port", config.port},
            {"cipher", config.cipher},
            {"password", config.password}};
  }
  return json.dump();
}

pid_t startSsLocal(const std::string& configPath) {
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);  // the parent died before prctl took effect
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execlp("ss-local", "ss-local", "-c", configPath.c_str(), static_cast<char*>(nullptr));
  std::perror("ssconnection: ss-local");
  ::_exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  StandIn standIn(argc, argv);
  StandIn::holdSignals();
  if (argc != 3 || std::string(argv[1]) != "-d") {
    std::fprintf(stderr, "usage: ssconnection -d DIR\n");
    return 2;
  }

  CoreConfig config;
  try {
    config = readConfig(std::string(argv[2]) + "/ss-config.yaml");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ssconnection: %s\n", e.what());
    return 1;
  }
  if (!writeFile(standIn.path("ssconnection-read.json"), toJson(config, false))) return 1;

  if (int seconds = standIn.switchValue("ssconnection-exit-after")) ::alarm(seconds);
  pid_t relay = -1;
  if (!standIn.switchOn("ssconnection-no-port")) {
    std::string relayConfig = standIn.path("ss-local.json");
    if (!writeFile(relayConfig, toJson(config, true))) return 1;
    relay = startSsLocal(relayConfig);
  }

  int sig = StandIn::waitForSignal();
  if (relay > 0) {
    if (sig != SIGCHLD) ::kill(relay, SIGKILL);
    ::waitpid(relay, nullptr, 0);
  }
  return sig == SIGCHLD ? 1 : 0;
}

#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace tarnwick::sim {

/// Where the build put the stand-ins: a directory holding only `ifconfig` and `route`
/// (to go first on PATH), and the two outside programs the daemon starts.
inline constexpr const char* kSimBinDir = TARNWICK_SIM_BIN_DIR;
/// A directory holding only `osascript` and `launchctl`, for the app's installer.
inline constexpr const char* kLaunchdBinDir = TARNWICK_SIM_LAUNCHD_BIN_DIR;
inline constexpr const char* kSsconnection = TARNWICK_SIM_SSCONNECTION;
inline constexpr const char* kTun2socks = TARNWICK_SIM_TUN2SOCKS;

/// A fresh state directory for the stand-ins, removed again at the end.
class SimDir {
 public:
  SimDir();
  ~SimDir();
  SimDir(const SimDir&) = delete;
  SimDir& operator=(const SimDir&) = delete;

  const std::string& path() const { return path_; }
  /// The environment entry that points the stand-ins here.
  std::string env() const { return "TARNWICK_SIM_DIR=" + path_; }

  void setSwitch(const std::string& name, const std::string& content = "") const;
  std::string read(const std::string& name) const;
  /// Every recorded call, one "program arg arg..." line each, oldest first.
  std::vector<std::string> calls() const;
  /// The routing table, one "host-1.2.3.4" / "net-0.0.0.0_1" entry each, sorted.
  std::vector<std::string> routes() const;

 private:
  std::string path_;
};

/// Puts the stand-ins' bin directory first on this process's PATH (inherited by the
/// daemons it starts) and points TARNWICK_SIM_DIR at `dir`.
void useSimulatedSystem(const SimDir& dir);

/// A free TCP port on loopback (free at the moment of asking).
int freePort();

/// Waits up to `limitSeconds` for 127.0.0.1:`port` to accept.
bool waitForListener(int port, int limitSeconds = 10);

/// A real Shadowsocks server (ss-server) on 127.0.0.1, stopped when the object goes.
class ShadowsocksServer {
 public:
  ShadowsocksServer(const SimDir& dir, const std::string& password,
                    const std::string& cipher = "aes-256-gcm");
  int port() const { return port_; }

 private:
  int port_;
  std::optional<ChildProcess> process_;
};

/// An HTTP server on 127.0.0.1 that answers every request with `body`.
class HttpServer {
 public:
  explicit HttpServer(std::string body);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  int port() const { return port_; }

 private:
  void serve();

  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

/// GET http://127.0.0.1:`httpPort`/ through the SOCKS5 proxy at 127.0.0.1:`socksPort`;
/// the body, or the failure of curl.
CommandResult fetchThroughSocks(int socksPort, int httpPort);

}  // namespace tarnwick::sim

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "error.h"
#include "process.h"
#include "protocol.h"

namespace tarnwick {

class ClientManager;
class StopSignal;

/// True for an IPv4 address in dotted-quad form: four decimal groups 0-255, no leading
/// zeros. Only such addresses are handed to route.
bool isDottedQuad(std::string_view text);

/// Owns the tunnel: its state, when it came up, the addresses it was built with, the
/// child programs and the health monitor. Every state change is broadcast to all
/// clients. The lock guards field access only; it is never held across a command, a
/// wait or a broadcast, so "status" is answered at once while a bring-up runs.
class VpnManager {
 public:
  static constexpr const char* kDisconnected = "disconnected";
  static constexpr const char* kConnecting = "connecting";
  static constexpr const char* kConnected = "connected";
  static constexpr const char* kDisconnecting = "disconnecting";

  VpnManager(std::string binDir, ClientManager& clients);
  /// Stops a running health monitor and waits for its thread.
  ~VpnManager();
  VpnManager(const VpnManager&) = delete;
  VpnManager& operator=(const VpnManager&) = delete;

  std::string State();
  /// Whole seconds since the tunnel came up, 0 unless connected.
  std::int64_t Duration();

  Status Connect(const ProxyConfig& config, const std::string& serverIP,
                 const std::string& gateway);
  /// Returns once the tear-down it started has finished, or at once if there is none.
  void Disconnect();

  /// Takes down what a tunnel of an earlier process left behind, as its record in the
  /// daemon directory says: that process ended without its tear-down. Called at start,
  /// once the control port is ours and before any client is served.
  void RemoveLeftoverTunnel();

  /// Ends the tunnel for the process's exit: every later Connect is refused with
  /// "shutting down", the tunnel is torn down, and a bring-up or tear-down that another
  /// thread is running is waited for, so that nothing is left behind.
  void Shutdown();

 private:
  Status doConnect(const ProxyConfig& config, const std::string& serverIP,
                   const std::string& gateway);
  /// True once a disconnect has overtaken the bring-up in progress.
  bool overtaken();
  Status startChild(const std::string& program, const std::vector<std::string>& args,
                    std::optional<ChildProcess>& slot);
  Status addRoutes(const std::string& serverIP, const std::string& gateway);
  void cleanup();
  std::string recordPath() const;
  void deleteRoutes(const std::string& serverIP);
  void killChild(std::optional<ChildProcess>& slot);
  void startHealthCheck(std::shared_ptr<StopSignal> quit);
  void monitorHealth(const std::shared_ptr<StopSignal>& quit);
  bool isHealthy();
  void broadcastState(const std::string& state, const std::string& reason = {});
  void endRun();
  void waitForIdle();

  std::mutex mu_;
  std::string state_ = kDisconnected;
  std::optional<std::chrono::steady_clock::time_point> startAt_;
  std::string serverIP_;
  std::string gateway_;
  std::optional<ChildProcess> ssCmd_;
  std::optional<ChildProcess> tun2socksCmd_;
  std::shared_ptr<StopSignal> healthQuit_;
  std::thread healthThread_;
  const std::string binDir_;
  ClientManager& clients_;

  // A disconnect that overtakes a bring-up waits until the bring-up has stopped, then
  // tears down what it built; the bring-up waits until that tear-down has been
  // reported, so its requester's response comes after the events.
  bool bringUpRunning_ = false;
  bool overtakeDone_ = false;
  std::condition_variable changed_;

  // Bring-ups and tear-downs in progress, for Shutdown.
  int runs_ = 0;
  std::condition_variable idle_;
  bool shuttingDown_ = false;
};

}  // namespace tarnwick

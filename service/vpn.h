#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "error.h"
#include "protocol.h"

namespace tarnwick {

class ClientManager;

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

  std::string State();
  /// Whole seconds since the tunnel came up, 0 unless connected.
  std::int64_t Duration();

  Status Connect(const ProxyConfig& config, const std::string& serverIP,
                 const std::string& gateway);
  /// Returns once the tear-down it started has finished, or at once if there is none.
  void Disconnect();

  /// Blocks until no bring-up and no tear-down is running, so that a shutdown leaves
  /// nothing behind even when another thread was already tearing the tunnel down.
  void WaitForIdle();

 private:
  Status doConnect(const ProxyConfig& config, const std::string& serverIP,
                   const std::string& gateway);
  void cleanup();
  void startHealthCheck();
  void broadcastState(const std::string& state, const std::string& reason = {});
  void setState(const char* state);
  void endRun();

  std::mutex mu_;
  std::string state_ = kDisconnected;
  std::optional<std::chrono::steady_clock::time_point> startAt_;
  std::string serverIP_;
  std::string gateway_;
  const std::string binDir_;
  ClientManager& clients_;

  // Bring-ups and tear-downs in progress, for WaitForIdle.
  int runs_ = 0;
  std::condition_variable idle_;
};

}  // namespace tarnwick

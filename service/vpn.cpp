#include "vpn.h"

#include <thread>

#include "server.h"

namespace tarnwick {

VpnManager::VpnManager(std::string binDir, ClientManager& clients)
    : binDir_(std::move(binDir)), clients_(clients) {}

std::string VpnManager::State() {
  std::lock_guard lock(mu_);
  return state_;
}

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
    if (state_ != kDisconnected) return Error("already " + state_);
    state_ = kConnecting;
    serverIP_ = serverIP;
    gateway_ = gateway;
    ++runs_;
  }
  broadcastState(kConnecting);

  Status failure = doConnect(config, serverIP, gateway);
  if (failure) {
    cleanup();
    setState(kDisconnected);
    broadcastState(kDisconnected, failure->message());
  } else {
    {
      std::lock_guard lock(mu_);
      state_ = kConnected;
      startAt_ = std::chrono::steady_clock::now();
    }
    broadcastState(kConnected);
    startHealthCheck();
  }
  endRun();
  return failure;
}

void VpnManager::Disconnect() {
  {
    std::lock_guard lock(mu_);
    if (state_ == kDisconnected || state_ == kDisconnecting) return;
    state_ = kDisconnecting;
    ++runs_;
  }
  broadcastState(kDisconnecting);
  cleanup();
  {
    std::lock_guard lock(mu_);
    state_ = kDisconnected;
    startAt_.reset();
  }
  broadcastState(kDisconnected);
  endRun();
}

void VpnManager::WaitForIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return runs_ == 0; });
}

void VpnManager::setState(const char* state) {
  std::lock_guard lock(mu_);
  state_ = state;
}

void VpnManager::endRun() {
  std::lock_guard lock(mu_);
  if (--runs_ == 0) idle_.notify_all();
}

void VpnManager::broadcastState(const std::string& state, const std::string& reason) {
  clients_.Broadcast({.vpnState = state, .duration = Duration(), .reason = reason});
}

// The tunnel steps proper are not built yet: the bring-up only makes its fixed pause,
// and there is nothing to tear down or watch.
Status VpnManager::doConnect(const ProxyConfig&, const std::string&, const std::string&) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return std::nullopt;
}

void VpnManager::cleanup() {}

void VpnManager::startHealthCheck() {}

}  // namespace tarnwick

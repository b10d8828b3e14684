#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "error.h"
#include "protocol.h"

namespace tarnwick {

class Connection;
class VpnManager;

/// The set of open control connections, so that state events reach all of them.
class ClientManager {
 public:
  /// At most this many clients at once, so that a flood of connections cannot take the
  /// descriptors the tunnel's own commands need.
  static constexpr std::size_t kMaxClients = 128;
  /// How long one broadcast may take in all, however many clients are stuck.
  static constexpr std::chrono::milliseconds kRoundLimit{5000};

  explicit ClientManager(std::chrono::milliseconds roundLimit = kRoundLimit)
      : roundLimit_(roundLimit) {}

  /// Puts the connection into the set; false, leaving it out, when the set is full.
  bool Add(const std::shared_ptr<Connection>& conn);
  void Remove(const std::shared_ptr<Connection>& conn);

  /// Sends one event to every client. Holding the lock for the whole round keeps two
  /// broadcasts from interleaving; a failed write leaves its client in the set. Clients
  /// that do not take the event before the round's time is up are cut off.
  void Broadcast(const StateEvent& event);

 private:
  const std::chrono::milliseconds roundLimit_;
  std::mutex mu_;
  std::set<std::shared_ptr<Connection>> clients_;
};

/// Accepts control connections on 127.0.0.1:23581 and serves each on its own thread.
/// Like the objects it refers to, it lives until the process ends: its threads are
/// never joined.
class Server {
 public:
  static constexpr const char* kAddress = "127.0.0.1:23581";

  Server(VpnManager& vpn, ClientManager& clients);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Listens, runs `beforeServing` (connections wait in the queue meanwhile), then
  /// serves on a thread of its own.
  Status Start(const std::function<void()>& beforeServing = {});
  /// Closes the listener; the accept loop ends with an accept error.
  void Stop();

 private:
  void acceptLoop();
  /// True once Stop has been called, waiting up to `timeoutMs` for it.
  bool stopRequested(int timeoutMs);
  void serve(int fd, const std::string& peer);
  void handleClient(std::shared_ptr<Connection> conn);
  void handleRequest(const std::shared_ptr<Connection>& conn, const Request& req);
  void sendResponse(Connection& conn, const Response& response);

  VpnManager& vpn_;
  ClientManager& clients_;
  int listener_ = -1;
  // Stop wakes the accept loop through this pipe: closing a socket does not portably
  // interrupt a thread blocked in accept.
  int stopPipe_[2] = {-1, -1};
  // Connections turned away since the set was last below the limit: logged once per
  // episode, not once each.
  std::size_t refused_ = 0;
};

}  // namespace tarnwick

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "server.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

/// A client of the registry on one end of a socket pair; the test holds the other end.
struct Peer {
  Peer() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    conn = std::make_shared<Connection>(fds[0], "peer");
    far = fds[1];
  }
  ~Peer() { ::close(far); }

  /// Fills the connection until the peer would have to read before it takes more.
  void stopReading() {
    std::string chunk(65536, 'x');
    while (::send(conn->fd(), chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
    }
  }

  std::string received() {
    char buffer[256];
    ssize_t n = ::recv(far, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

  std::shared_ptr<Connection> conn;
  int far;
};

TEST(ClientManager, BoundsABroadcastRoundAsAWholeAndStillReachesEveryReadingClient) {
  constexpr auto kRound = 1s;
  ClientManager clients(kRound);
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 6; ++i) {
    peers.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(clients.Add(peers.back()->conn));
  }
  for (int i = 0; i < 4; ++i) peers[static_cast<size_t>(i)]->stopReading();

  auto start = std::chrono::steady_clock::now();
  clients.Broadcast({.vpnState = "disconnecting"});
  auto took = std::chrono::steady_clock::now() - start;

  // Four stuck clients given a round each would take four rounds.
  EXPECT_LT(took, 3 * kRound);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(peers[static_cast<size_t>(i)]->conn->isShutDown());
  for (int i = 4; i < 6; ++i) {
    EXPECT_EQ(peers[static_cast<size_t>(i)]->received(),
              "{\"type\":\"stateChanged\",\"vpn_state\":\"disconnecting\"}\n");
    EXPECT_FALSE(peers[static_cast<size_t>(i)]->conn->isShutDown());
  }
}

TEST(ClientManager, TurnsAwayClientsBeyondTheLimitUntilOneLeaves) {
  ClientManager clients;
  std::vector<std::unique_ptr<Peer>> peers;
  for (size_t i = 0; i < ClientManager::kMaxClients; ++i) {
    peers.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(clients.Add(peers.back()->conn));
  }
  Peer extra;
  EXPECT_FALSE(clients.Add(extra.conn));
  clients.Remove(peers.front()->conn);
  EXPECT_TRUE(clients.Add(extra.conn));
}

}  // namespace
}  // namespace tarnwick

/*
 * Serves the control protocol: a loopback listener hands each accepted socket to a thread of its
 * own, which reads lines, drops the connection at an HTTP-looking line, decodes requests and
 * answers them. Ping and status are answered on the reading thread, while connect and disconnect
 * call VpnManager from worker threads so that reading can go on. ClientManager holds the open
 * connections under one mutex, both to cap their number and so that state events reach each of
 * them. Stop has effect only after Start has succeeded, since it wakes the accept loop through the
 * pipe Start creates.
 */
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "connection.h"
#include "log.h"
#include "process.h"
#include "vpn.h"

namespace tarnwick {
namespace {

// Must stay equal to the port written in Server::kAddress, which is the text used in logs and
// errors.
constexpr std::uint16_t kPort = 23581;
// How long accepting pauses while the process is short of descriptors or memory.
constexpr int kShortagePauseMs = 100;

/// Runs `work` on a thread of its own; fails when the system has no thread to give.
template <typename Work>
Status startWorker(Work& work) {
  // std::thread takes its own copy of `work`, so on failure the caller's object is untouched and
  // can still be run inline, as the disconnect branch does.
  try {
    std::thread(work).detach();
    return std::nullopt;
  } catch (const std::system_error& e) {
    return Error("start worker: " + e.code().message());
  }
}

std::string peerName(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// Reads errno when called, so callers build the error before a cleanup call such as close can
// overwrite it.
Error systemError(const char* operation) {
  return Error(std::string(operation) + ": " + std::strerror(errno));
}

}  // namespace

bool ClientManager::Add(const std::shared_ptr<Connection>& conn) {
  std::lock_guard lock(mu_);
  if (clients_.size() >= kMaxClients) return false;
  clients_.insert(conn);
  return true;
}

void ClientManager::Remove(const std::shared_ptr<Connection>& conn) {
  std::lock_guard lock(mu_);
  clients_.erase(conn);
}

// The event is encoded before the lock is taken, so Add and Remove do not also wait for that. With
// a 5000 ms limit, a first client that blocks the whole round leaves each later one 50 ms, because
// the max picks the per-client grace once roundEnd has passed.
void ClientManager::Broadcast(const StateEvent& event) {
  std::string line = encodeLine(event);
  std::lock_guard lock(mu_);
  // One deadline for the whole round, so stuck clients cannot add up their limits and
  // hold a tear-down past the time launchd allows for an exit. Each client still gets
  // a moment for its write turn, which another thread's answer may hold briefly.
  constexpr auto kTurnGrace = std::chrono::milliseconds(50);
  auto roundEnd = std::chrono::steady_clock::now() + roundLimit_;
  for (const auto& conn : clients_)
    conn->write(line, std::max(roundEnd, std::chrono::steady_clock::now() + kTurnGrace));
}

Server::Server(VpnManager& vpn, ClientManager& clients) : vpn_(vpn), clients_(clients) {}

// listener_ is set only after bind, listen and the stop pipe all succeed, so after a failed Start,
// Stop does nothing and there is no listener to close.
Status Server::Start(const std::function<void()>& beforeServing) {
  auto fail = [](const Error& cause) { return cause.wrap(std::string("listen ") + kAddress); };
  int fd = openStreamSocket();
  if (fd < 0) return fail(systemError("socket"));
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    Error cause = systemError("bind");
    ::close(fd);
    return fail(cause);
  }
  if (::listen(fd, SOMAXCONN) < 0 || !makePipe(stopPipe_)) {
    Error cause = systemError("listen");
    ::close(fd);
    return fail(cause);
  }
  listener_ = fd;
  logLine(std::string("[Server] Listening on ") + kAddress);
  if (beforeServing) beforeServing();
  std::thread(&Server::acceptLoop, this).detach();
  return std::nullopt;
}

// The byte is never read back, so the pipe stays readable and every later poll of it, here or in
// stopRequested, sees the stop.
void Server::Stop() {
  if (listener_ < 0) return;
  char wake = 1;
  (void)::write(stopPipe_[1], &wake, 1);
}

bool Server::stopRequested(int timeoutMs) {
  pollfd wake{stopPipe_[0], POLLIN, 0};
  return ::poll(&wake, 1, timeoutMs) > 0;
}

// poll reports the listener readable while a connection waits in the queue, so during a descriptor
// shortage the pause below keeps the loop from spinning. starved makes the shortage log once per
// episode and the recovery log once after it.
void Server::acceptLoop() {
  bool starved = false;
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      logLine(std::string("[Server] Accept error: ") + systemError("poll").message());
      return;
    }
    // Only a quiet stop pipe lets the wake count as the listener's; a stop, including one seen
    // during a shortage pause, falls through to closing the listener.
    if (fds[1].revents == 0) {
      sockaddr_in address{};
      socklen_t length = sizeof address;
      int fd = acceptConnection(listener_, reinterpret_cast<sockaddr*>(&address), &length);
      if (fd >= 0) {
        if (std::exchange(starved, false)) logLine("[Server] Accepting connections again");
        configureSocket(fd);
        serve(fd, peerName(address));
        continue;
      }
      // A connection reset before we took it is no reason to stop accepting.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      // Short of descriptors or memory: accepting goes on once they are free again.
      if (!isResourceShortage(errno)) {
        logLine(std::string("[Server] Accept error: ") + systemError("accept").message());
        return;
      }
      if (!std::exchange(starved, true))
        logLine(std::string("[Server] Accept error: ") + systemError("accept").message() +
                " (pausing)");
      if (!stopRequested(kShortagePauseMs)) continue;
    }
    ::close(listener_);
    logLine("[Server] Accept error: listener closed");
    return;
  }
}

// refused_ is read and written only on the accept thread, so it needs no lock; the first refusal
// of an episode is logged, and the next accepted client logs the count.
void Server::serve(int fd, const std::string& peer) {
  auto conn = std::make_shared<Connection>(fd, peer);
  if (!clients_.Add(conn)) {
    if (refused_++ == 0)
      logLine("[Server] Too many clients (" + std::to_string(ClientManager::kMaxClients) +
              "), closing " + peer + " and any more until one leaves");
    return;  // closed as the last holder lets go
  }
  if (refused_ > 0) {
    logLine("[Server] Closed " + std::to_string(std::exchange(refused_, 0)) +
            " connections while at the client limit");
  }
  logLine("[Server] Client connected: " + peer);
  try {
    std::thread(&Server::handleClient, this, conn).detach();
  } catch (const std::system_error& e) {
    clients_.Remove(conn);
    logLine("[Server] Cannot serve " + peer + ": " + e.code().message());
  }
}

// The loop ends at end of input or a read error, at the first HTTP-looking line, or once the
// connection is shut down. Removing it from the set before shutdown keeps later broadcasts from
// writing to it.
void Server::handleClient(std::shared_ptr<Connection> conn) {
  LineReader reader(conn->fd());
  std::string line;
  // A client cut off for not reading gets no more answers to what it had sent.
  while (!conn->isShutDown() && reader.next(line) == LineReader::Result::kLine) {
    if (line.empty()) continue;
    if (looksLikeHttp(line)) {
      logLine("[Server] HTTP request from " + conn->peer() +
              " (possible cross-protocol attack), closing connection");
      break;
    }
    auto decoded = decodeRequest(line);
    if (auto* failure = std::get_if<DecodeError>(&decoded)) {
      sendResponse(*conn, {.id = failure->id, .error = "invalid json: " + failure->message});
    } else {
      handleRequest(conn, std::get<Request>(decoded));
    }
  }
  clients_.Remove(conn);
  conn->shutdown();
  logLine("[Server] Client disconnected: " + conn->peer());
}

// The connect worker copies req and holds conn, because the reading thread goes on to the next
// line while VpnManager::Connect runs; the answer is written from the worker when Connect returns.
void Server::handleRequest(const std::shared_ptr<Connection>& conn, const Request& req) {
  if (req.type == "ping") {
    sendResponse(*conn, {.id = req.id, .success = true});
  } else if (req.type == "status") {
    std::string state = vpn_.State();
    std::int64_t duration = vpn_.Duration();
    sendResponse(*conn, {.id = req.id, .success = true, .vpnState = state, .duration = duration});
  } else if (req.type == "connect") {
    logLine("[Server] Connect request: server_ip=" + req.serverIp + " gateway=" + req.gateway);
    auto work = [this, conn, req] {
      Status failure = vpn_.Connect(req.config, req.serverIp, req.gateway);
      sendResponse(*conn, {.id = req.id,
                           .success = !failure,
                           .error = failure ? failure->message() : "",
                           .vpnState = failure ? "disconnected" : "connected"});
    };
    if (Status failure = startWorker(work))
      sendResponse(*conn, {.id = req.id, .error = failure->message(), .vpnState = "disconnected"});
  } else if (req.type == "disconnect") {
    logLine("[Server] Disconnect request");
    auto work = [this, conn, id = req.id] {
      vpn_.Disconnect();
      sendResponse(*conn, {.id = id, .success = true, .vpnState = "disconnected"});
    };
    // Taking the tunnel down matters more than reading on at once.
    if (startWorker(work)) work();
  } else {
    sendResponse(*conn, {.id = req.id, .error = "unknown command: " + req.type});
  }
}

void Server::sendResponse(Connection& conn, const Response& response) {
  conn.write(encodeLine(response));
}

}  // namespace tarnwick
